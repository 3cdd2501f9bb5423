// The memory dumps against the in-process controller: the event EEPROM's
// text file block by block with its progress popup, stop button and failure
// paths, and the boot loader's flash and internal-EEPROM dump.

#include "service/memory_dump.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <tuple>

#include "link/configuration.hpp"
#include "monitor/panels.hpp"
#include "monitor/progress_popup.hpp"
#include "tech/tech_panel.hpp"
#include "tests/support/link_fixture.hpp"
#include "service/factory_test_output.hpp"
#include "service/firmware_loader.hpp"
#include "platform/system/clock.hpp"

using namespace testing_support;

namespace {

using Block = std::array<std::uint8_t, 32>;

// Splits text at newlines. Because getline drops each newline, a final "\n" adds no empty element,
// but blank lines inside the text stay as "" entries, which the flash dump's three separator lines
// rely on.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Every byte gets the same value; a block of 0xFF is printed as an unused event, with no decoded
// lines.
Block Filled(std::uint8_t value) {
    Block b;
    b.fill(value);
    return b;
}

// An event: 14 March 2015, time word 16384, charge 87 %, load 12.34 A,
// battery 25.60 V and 1.50 A, temperatures 25 26 27 24 24 200.
Block SampleEvent() {
    // Each word is stored low byte first. The date word puts 14 at bit 11, 3 at bit 7 and 15 in
    // the low bits (28672 + 384 + 15 = 29071), which the expected line shows as 3/14/2015. Words
    // 2560, 150 and 1234 appear as 25.60, 1.50 and 12.34, and the six temperature bytes sit at
    // offsets 14 to 19.
    Block b{};
    // Writes v as two bytes, low byte at the lower offset; only values below 65536 survive the
    // high-byte shift.
    auto word = [&](std::size_t at, unsigned v) {
        b[at] = static_cast<std::uint8_t>(v & 0xFF);
        b[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    word(0, 16384);
    word(2, (14u << 11) | (3u << 7) | 15u);
    word(4, 0x1000);
    word(12, 87);
    const std::uint8_t temps[] = {25, 26, 27, 24, 24, 200};
    std::copy(std::begin(temps), std::end(temps), b.begin() + 14);
    word(24, 2560);
    word(26, 150);
    word(28, 1234);
    return b;
}

// Sets the data logger's toggle to 1 and then clears the recorded writes, so toggleTouched sees
// only writes made by the dump itself.
class MemoryDumpTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        TechPanel.store(ui::LoadPanel(0, kTechFile, PANEL));
        ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON_52, 1);
        screen->clearWrites();
    }
    // The emulator hands out its state only inside modify, so blocks are seeded through it before
    // a dump reads them.
    void setBlock(std::size_t n, const Block& b) {
        emulator->modify([&](sim::ControllerState& s) { s.eepromBlocks[n] = b; });
    }
    // Queues answer 1 with the dump path, so the next file dialog returns that file.
    void chooseFile() { screen->answer(ui::Answer{1, path()}); }
    void dumpEeprom() {
        chooseFile();
        Upload_EEPROM_Callback(TechPanel.load(), SYSTEM_SETUP_EEPROM, TechPanel.load());
    }
    std::string path() const { return dir.path() + "/dump.txt"; }
    std::vector<std::string> file() const { return Lines(ReadFile(path())); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& m : screen->messages()) out.push_back(m.title + "|" + m.text);
        return out;
    }
    // 0xB3 is the block-read command, as the last request frame of a full dump shows, so this
    // counts the event blocks requested.
    int blockReads() const {
        const auto c = commandsSeen();
        return static_cast<int>(std::count(c.begin(), c.end(), 0xB3));
    }
    bool toggleTouched() const {
        for (const auto& w : screen->writes())
            if (w.control == PANEL_TOGGLEBUTTON_52) return true;
        return false;
    }
    // Runs hook at the k-th look for a stop (the look before block k - 1).
    void atPass(int k, std::function<void()> hook) {
        screen->onProcessEvents([this, k, hook] {
            if (++passes == k) hook();
        });
    }
    int passes = 0;
};

// The address is right-aligned in four columns, then each byte is right-aligned in three columns
// with no leading zero. So 0x05 prints as "  5" and 0x00 as "  0", and i * 17 fills bytes 3 to 15
// with 33 to FF.
TEST(MemoryDumpLines, HexLinesRightAlignAddressAndBytesWithBlanks) {
    std::array<std::uint8_t, 16> bytes{};
    for (int i = 0; i < 16; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 17);
    bytes[0] = 0x05;
    bytes[1] = 0xFF;
    bytes[2] = 0x00;
    const std::string tail = "  5 FF  0 33 44 55 66 77 88 99 AA BB CC DD EE FF\n";
    EXPECT_EQ(HexLine(0x0, bytes.data()), "   0  " + tail.substr(1));
    EXPECT_EQ(HexLine(0x10, bytes.data()), "  10  " + tail.substr(1));
    EXPECT_EQ(HexLine(0x7FF0, bytes.data()), "7FF0  " + tail.substr(1));
    EXPECT_EQ(ReadFailedLine(0x20), "  20  read failed\n");
    EXPECT_EQ(ReadFailedLine(0x7FF0), "7FF0  read failed\n");
}

// Block n starts at 0x10000 + 32 n, so block 7 is at 0x100E0. The second hex line has seven blanks
// where the address would be.
TEST(MemoryDumpLines, EmptyBlockHasItsNumberAndHexLinesOnly) {
    EXPECT_EQ(EepromBlockLines(7, Filled(0xFF)),
              "Event # 7\n"
              "100E0  FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n"
              "       FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF\n");
}

// Only the time column differs between the two firmware versions. iVersion_number is global, so it
// is put back to 0 afterwards for later tests.
TEST(MemoryDumpLines, UsedBlockIsDecodedByTheFirmwareVersion) {
    struct Case {
        int version;
        const char* time;
    };
    for (const Case& c : {Case{3050, " 9: 6: 8   "}, Case{3040, " 4:33: 4   "}}) {
        iVersion_number.store(c.version);
        const auto lines = Lines(EepromBlockLines(1, SampleEvent()));
        ASSERT_EQ(lines.size(), 6u) << c.version;
        EXPECT_EQ(lines[0], "Event # 1");
        EXPECT_EQ(lines[1],
                  "   Date        Time      charge      load   batt   batt    Tempc1 Tempc2 TempAC Temp1 Temp2 Temp3");
        EXPECT_EQ(lines[2], "                                      curr   volt   curr ");
        EXPECT_EQ(lines[3], std::string(" 3/14/2015   ") + c.time +
                                "    87%     12.34A 25.60rV  1.50A    25    26    27    24    24   200")
            << c.version;
        // The hex lines follow the decoded ones, at 0x10000 + 32 = 0x10020 for block 1.
        EXPECT_EQ(lines[4].substr(0, 7), "10020  ");
    }
    iVersion_number.store(0);
}

// Block 0 is the header, at 0x10000, and blocks 1 to 2015 are events. Block 1 is the only one
// decoded; every unused block falls back to the 0xFF pattern.
TEST_F(MemoryDumpTest, EepromDumpWritesEveryBlockWithHaltRaisedAndSaysDone) {
    iVersion_number.store(3050);
    setBlock(0, Filled(0x05));
    setBlock(1, SampleEvent());
    std::vector<int> haltDuringReads;
    screen->onProcessEvents([&] { haltDuringReads.push_back(Halt_Flag.load()); });
    dumpEeprom();

    const auto lines = file();
    // Header, 2016 x two hex lines, 2015 event numbers, three lines of the one used event.
    ASSERT_EQ(lines.size(), 2u + 2 * 2016 + 2015 + 3);
    EXPECT_EQ(lines[0], "EEPROM Data");
    EXPECT_EQ(lines[1], "EEPROM HEADER");
    EXPECT_EQ(lines[2], "10000   5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5");
    EXPECT_EQ(lines[3], "        5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5");
    EXPECT_EQ(lines[4], "Event # 1");
    EXPECT_EQ(lines[7].substr(0, 25), " 3/14/2015    9: 6: 8    ");
    EXPECT_EQ(lines[10], "Event # 2");
    EXPECT_EQ(lines[11].substr(0, 10), "10040  FF ");
    EXPECT_EQ(lines[lines.size() - 3], "Event # 2015");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 7), "1FBE0  ");

    EXPECT_EQ(blockReads(), 2016);
    // 0x07DF is 2015, the last block, in low-byte-first order.
    EXPECT_EQ(lastFrame(), RequestFrame({0xB3, 0xDF, 0x07, 0x00}));
    EXPECT_EQ(haltDuringReads, std::vector<int>(2016, 1));
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{"Done Message|Upload is complete\n"});
    // The slider's maximum is the block count, 2016, and its last position is the last block
    // index, 2015.
    int maximum = -1, lastSlide = -1;
    for (const auto& w : screen->writes()) {
        if (w.control == std::string(SLIDER_EVENTNUM) + ".ATTR_MAX_VALUE") maximum = std::get<int>(w.value);
        if (w.control == SLIDER_EVENTNUM) lastSlide = std::get<int>(w.value);
    }
    EXPECT_EQ(maximum, 2016);
    EXPECT_EQ(lastSlide, 2015);
    EXPECT_EQ(slideHandle.load(), 0);
    EXPECT_TRUE(screen->popups().empty());
    const auto dialog = screen->dialogs().front();
    EXPECT_EQ(dialog.title, "Enter A file Name");
    EXPECT_EQ(dialog.directory, dir.path()) << "the program directory, not the working folder";
    EXPECT_EQ(dialog.text, "Ser_947_" + SerialNumberBuf.get() + "_EEPROM.txt");
    EXPECT_EQ(dialog.filter, "*.txt");
}

// The stop is set at the fourth look, before block 3, so exactly blocks 0 to 2 are requested. Each
// gap between requests is one exchange plus 0.01 s on the fixture's clock; the 1e-6 tolerance only
// works because that clock is exact.
TEST_F(MemoryDumpTest, EepromDumpPausesAHundredthOfASecondBetweenBlocks) {
    // What one block read takes on its own.
    Block block{};
    const double start = clock.elapsedSeconds();
    ASSERT_EQ(Read_EEPROM_Block(0, block), COM_OK);
    const double exchange = clock.elapsedSeconds() - start;
    // Clears the log so only the dump's own requests are timed.
    emulator->clearLog();

    atPass(4, [] { giStopUpland.store(1); });
    dumpEeprom();
    const auto requests = emulator->requests();
    ASSERT_EQ(requests.size(), 3u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_NEAR(requests[i].time - requests[i - 1].time, exchange + 0.01, 1e-6) << i;
}

// The dump must clear a stop left over from before, or it would end at its first look.
TEST_F(MemoryDumpTest, StopDuringABlockEndsAfterItAndSaysDone) {
    giStopUpland.store(1);  // left from an earlier upload: no stop for this one
    // Confirmed while block 4 is read: seen at the look before block 5.
    atPass(6, [] { ExitSlideCallback(slideHandle.load(), "", ui::EVENT_COMMIT, 0, 0); });
    // Pass 6 is the look before block 5, so blocks 0 to 4 are read: 2 title lines, 5 × 2 hex lines
    // and 4 event numbers. The last line starts with blanks, so the file ends on a whole block.
    dumpEeprom();
    const auto lines = file();
    ASSERT_EQ(lines.size(), 2u + 5 * 2 + 4);
    EXPECT_EQ(lines.back().substr(0, 2), "  ");
    EXPECT_EQ(lines[lines.size() - 3], "Event # 4");
    EXPECT_EQ(blockReads(), 5);
    EXPECT_EQ(messages(), std::vector<std::string>{"Done Message|Upload is complete\n"});
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_TRUE(screen->popups().empty());
}

TEST_F(MemoryDumpTest, FailedBlockReadKeepsTheBlocksBeforeAndSaysNoDone) {
    // At pass 4, before block 3, every 0xB3 request goes unanswered. Blocks 0 to 2 stay in the
    // file, giving 2 + 3 × 2 + 2 lines.
    atPass(4, [this] { emulator->injectFault(sim::Fault::Silent, -1, 0, 0xB3); });
    dumpEeprom();
    const auto lines = file();
    ASSERT_EQ(lines.size(), 2u + 3 * 2 + 2);
    EXPECT_EQ(lines.back().substr(0, 2), "  ");
    EXPECT_EQ(messages(), std::vector<std::string>{"Error Message|Failed to read EEPROM\n"});
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(slideHandle.load(), 0);
    EXPECT_TRUE(screen->popups().empty());
}

TEST_F(MemoryDumpTest, AFileThatCannotTakeTheDumpIsReportedNotDone) {
    // Opening /dev/full succeeds but every write fails, so the failure shows up only while
    // writing. Only the first 40 characters are compared, which cover the title and the start of
    // the text.
    screen->answer(ui::Answer{1, "/dev/full"});
    Upload_EEPROM_Callback(TechPanel.load(), SYSTEM_SETUP_EEPROM, TechPanel.load());
    const auto texts = messages();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].substr(0, 40), "File Error|Unable to write the dump file");
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_TRUE(screen->popups().empty());
}

// The flash dump against the emulated boot loader, with its marks in the
// production test's box, else in the loader's log.
class FlashDumpTest : public MemoryDumpTest {
protected:
    // Marks the first and last 16 flash bytes with distinct patterns and fills the internal EEPROM
    // with 5, so both ends of the flash dump and the EEPROM part can be recognised.
    void SetUp() override {
        MemoryDumpTest::SetUp();
        emulator->lineBreak();
        FirmwareKind.store(FIRMWARE_BOOTLOADER);
        emulator->withBootLoader([](sim::BootLoader& boot) {
            std::array<std::uint8_t, 16> first{}, last{};
            for (int i = 0; i < 16; ++i) {
                first[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
                last[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(0xF0 + i);
            }
            boot.setFlash(0x0000, first);
            boot.setFlash(0x7FF0, last);
            boot.eeprom().fill(0x05);
        });
    }
    void dumpFlash() {
        chooseFile();
        // The flash callback takes no panel; it acts only on EVENT_COMMIT.
        Upload_Flash_Callback(0, "", ui::EVENT_COMMIT, 0, 0);
    }
    int count(std::uint8_t command) const {
        const auto c = commandsSeen();
        return static_cast<int>(std::count(c.begin(), c.end(), command));
    }
};

TEST_F(FlashDumpTest, DumpsFlashThenInternalEepromLineByLine) {
    diag_test.store(ui::LoadPanel(0, kDialogFile, DIAG_PANEL));
    dumpFlash();
    EXPECT_EQ(screen->dialogs().front().text, "Ser_947_" + SerialNumberBuf.get() + "_Flash.txt");
    const auto lines = file();
    // 0x8000 bytes of flash at 16 per line give 2048 lines. Then come three blank lines, a
    // heading, and 256 EEPROM bytes as 16 lines.
    ASSERT_EQ(lines.size(), 2048u + 3 + 1 + 16);
    EXPECT_EQ(lines[0], "   0   0  1  2  3  4  5  6  7  8  9  A  B  C  D  E  F");
    EXPECT_EQ(lines[1].substr(0, 6), "  10  ");
    EXPECT_EQ(lines[255].substr(0, 6), " FF0  ");
    EXPECT_EQ(lines[2047], "7FF0  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2048, lines.begin() + 2052),
              (std::vector<std::string>{"", "", "", "Internal EEPROM:"}));
    EXPECT_EQ(lines[2052], "   0   5  5  5  5  5  5  5  5  5  5  5  5  5  5  5  5");
    EXPECT_EQ(lines.back().substr(0, 6), "  F0  ");
    // Each line is one request, 0x40 for flash and 0x42 for the internal EEPROM. The last request
    // carries 0x10 and 00 F0, the address of the final EEPROM line.
    EXPECT_EQ(count(0x40), 2048);
    EXPECT_EQ(count(0x42), 16);
    EXPECT_EQ(lastFrame(), RequestFrame({0x42, 0x10, 0x00, 0xF0}));
    // With the production test panel loaded, completion is written into its box and no message
    // popup appears.
    EXPECT_TRUE(screen->messages().empty());
}

TEST_F(FlashDumpTest, MarksGoToTheProductionTestElseToTheLoaderLog) {
    struct Case {
        bool diag, loader;
        const char* box;
    };
    for (const Case& c : {Case{true, true, DIAG_PANEL_DIAG_BOX}, Case{false, true, LODR_TEXTBOX}}) {
        // Loads the diagnostic panel, the loader panel or both, so the case shows which box the
        // dump marks when both exist.
        diag_test.store(c.diag ? ui::LoadPanel(0, kDialogFile, DIAG_PANEL) : 0);
        PopupPanel.store(c.loader ? ui::LoadPanel(0, kTechFile, LODR) : 0);
        const int shown = c.diag ? diag_test.load() : PopupPanel.load();
        ui::SetCtrlVal(shown, c.box, "before\n");
        dumpFlash();
        // The marks are appended after whatever the box already held.
        EXPECT_EQ(ui::GetCtrlText(shown, c.box), "before\n********Upload is complete\nFlash dump written to " + path() + "\n")
            << c.box;
    }
}

// Half a minute with the user-interface thread held: in the loader panel the
// dump shows its step and address, and how far it has gone, at least once a
// second on the program's clock, and at its end which file it wrote. The
// window answers (a screen reader above all) at least every quarter second.
TEST_F(FlashDumpTest, ShowsItsStepAndAddressAtLeastOnceASecondAndNamesTheFileAtTheEnd) {
    const int panel = ui::LoadPanel(0, kTechFile, LODR);
    PopupPanel.store(panel);
    // The dump must replace this stale line before its first repaint, because any repaint showing
    // it would be recorded as a "Verifying" step.
    ui::SetCtrlVal(panel, LODR_TXTMG, " Verifying Add 0fff0\r\n");  // what an upgrade left there
    // Each repaint that shows a new status line, and the longest time without any pass.
    std::vector<std::tuple<double, std::string, int>> shown;
    double lastPass = sys::MonotonicSeconds(), silence = 0;
    // Runs on each repaint and records the longest wall-clock gap between repaints. A new entry,
    // with the progress value, is added only when the status line differs from the last one
    // recorded.
    screen->onProcessDraw([&] {
        const double now = sys::MonotonicSeconds();
        silence = std::max(silence, now - lastPass);
        lastPass = now;
        const std::string status = ui::GetCtrlText(panel, LODR_TXTMG);
        if (shown.empty() || std::get<1>(shown.back()) != status)
            shown.emplace_back(now, status, ui::GetCtrlInt(panel, LODR_PROGRESS, -1));
    });
    const double start = sys::MonotonicSeconds();
    dumpFlash();
    const double end = sys::MonotonicSeconds();
    // Removes the hook before shown, lastPass and silence go out of scope.
    screen->onProcessDraw(nullptr);
    // The gap after the final repaint counts too, so a dump that stops repainting near its end
    // still fails.
    EXPECT_LE(std::max(silence, end - lastPass), 0.25) << "seconds without an answer, over a run of " << end - start;
    ASSERT_GE(shown.size(), 3u) << end - start << " s";
    double last = start, longest = 0;
    int lastPercent = 0;
    for (const auto& [at, status, percent] : shown) {
        longest = std::max(longest, at - last);
        last = at;
        EXPECT_GE(percent, lastPercent) << status;
        lastPercent = percent;
    }
    // Allows 1.5 s of wall-clock time for the once-a-second status update.
    EXPECT_LE(std::max(longest, end - last), 1.5) << "seconds without a new status line, over a run of " << end - start;
    const auto saw = [&](const char* step) {
        return std::any_of(shown.begin(), shown.end(),
                           [&](const auto& s) { return std::get<1>(s).starts_with(step); });
    };
    EXPECT_TRUE(saw(" Dumping Flash Add "));
    EXPECT_FALSE(saw(" Verifying Add "));
    EXPECT_EQ(ui::GetCtrlText(panel, LODR_TXTMG), " Flash dump written to " + path() + "\r\n");
    EXPECT_EQ(ui::GetCtrlInt(panel, LODR_PROGRESS, -1), 100);
    EXPECT_TRUE(ui::GetCtrlText(panel, LODR_TEXTBOX).ends_with("Upload is complete\nFlash dump written to " + path() + "\n"));
    // The held thread still writes the whole file: 2048 + 3 + 1 + 16 lines.
    EXPECT_EQ(file().size(), 2068u);
}

TEST_F(FlashDumpTest, AFailedReadLeavesItsMarkInTheFile) {
    for (const std::uint8_t command : {0x40, 0x42}) {
        // Set again on each pass, so the second pass starts from the boot loader even if the first
        // changed it.
        FirmwareKind.store(FIRMWARE_BOOTLOADER);
        // Every attempt of the first read and of its two repeats.
        emulator->injectFault(sim::Fault::Silent, 9, 0, command);
        dumpFlash();
        const auto lines = file();
        ASSERT_EQ(lines.size(), 2068u) << int(command);
        // The first EEPROM line is number 2052, after 2048 flash lines, three blanks and the
        // heading.
        const std::size_t at = command == 0x40 ? 0 : 2052;
        EXPECT_EQ(lines[at], "   0  read failed");
        // The failed read takes the place of one line, so the line count stays 2068 and the next
        // line has the normal length.
        EXPECT_EQ(lines[at + 1].size(), lines[at + 2].size());  // the next read is whole again
        EXPECT_EQ(FirmwareKind.load(), FIRMWARE_BOOTLOADER);  // the boot loader still runs
    }
}

// What each dump does before it reads anything: wrong firmware, no file
// chosen, a file that cannot be opened. None of them reads, raises the halt
// or touches the data logger's toggle.
TEST_F(MemoryDumpTest, EndsBeforeReadingLeaveTheLinkAndTheLoggerAlone) {
    enum Dump { Eeprom, Flash };
    enum Choice { NotAsked, Cancel, Directory };
    struct Case {
        Dump dump;
        int firmware;
        Choice choice;
        const char* message;
    };
    const Case cases[] = {
        {Eeprom, FIRMWARE_BOOTLOADER, NotAsked, "Upload Event EEPROM|Application must be executing"},
        {Flash, FIRMWARE_APPLICATION, NotAsked, "Upload Flash|Bootloader must be executing"},
        {Flash, FIRMWARE_NO_LINK, NotAsked, "Upload Flash|Bootloader must be executing"},
        {Eeprom, FIRMWARE_APPLICATION, Cancel, nullptr},
        {Flash, FIRMWARE_BOOTLOADER, Cancel, nullptr},
        {Eeprom, FIRMWARE_APPLICATION, Directory, "Roreru-947|Uable to open the the logger file\n"},
        {Flash, FIRMWARE_BOOTLOADER, Directory, "Roreru-947| Uable to open the the logger file\n"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(row++);
        // A new recording backend for each row keeps dialogs, messages and writes from mixing
        // between cases.
        screen = std::make_shared<ui::RecordingUi>();
        ui::SetBackend(screen);
        emulator->clearLog();
        FirmwareKind.store(c.firmware);
        // Answer 0 cancels the file dialog, and a directory given as the file cannot be opened for
        // writing.
        if (c.choice == Cancel) screen->answer(ui::Answer{0, {}});
        if (c.choice == Directory) screen->answer(ui::Answer{1, dir.path()});
        std::vector<int> halts;
        // Any process-events call would mean the dump had started reading, so halts must stay
        // empty.
        screen->onProcessEvents([&] { halts.push_back(Halt_Flag.load()); });
        if (c.dump == Eeprom) Upload_EEPROM_Callback(TechPanel.load(), SYSTEM_SETUP_EEPROM, TechPanel.load());
        else Upload_Flash_Callback(0, "", ui::EVENT_COMMIT, 0, 0);

        const auto dialogs = screen->dialogs();
        const auto chooser = std::count_if(dialogs.begin(), dialogs.end(),
                                           [](const ui::Dialog& d) { return d.kind == ui::Dialog::Kind::FileSelect; });
        // The firmware check comes before the file dialog, so rows that fail it never show a
        // chooser.
        EXPECT_EQ(chooser, c.choice == NotAsked ? 0 : 1);
        EXPECT_EQ(messages(), c.message ? std::vector<std::string>{c.message} : std::vector<std::string>{});
        EXPECT_TRUE(emulator->requests().empty());
        EXPECT_FALSE(toggleTouched());
        EXPECT_TRUE(halts.empty());
        EXPECT_EQ(Halt_Flag.load(), 0);
    }
}

}  // namespace
