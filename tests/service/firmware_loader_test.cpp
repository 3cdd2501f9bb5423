// The firmware loader: the Intel HEX reader, the "Boot Loader" panel's
// controls, and the erase-write-verify sequence against the emulated boot
// loader on a virtual clock.

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <functional>
#include <set>

#include "link/bootloader.hpp"
#include "service/firmware_loader.hpp"
#include "monitor/panels.hpp"
#include "tech/tech_panel.hpp"
#include "tests/support/intel_hex.hpp"
#include "tests/support/link_fixture.hpp"

namespace {

using testing_support::LinkTest;

// Forwards to the shared HexRecord builder so each case reads as type, address and data bytes;
// `lower` is passed through, and the first valid-file case sets it to get a lower-case record.
std::string Record(int type, int address, const std::vector<int>& data, bool lower = false) {
    return testing_support::HexRecord(type, address, data, lower);
}
// The end-of-file record text. Most cases end with it, and the refusal cases omit or cut it to be
// refused.
const std::string kEof = testing_support::kHexEnd;

// Gives `count` bytes counting up from `first`, each masked to one byte so the run wraps.
// Sequence(0xF0, 16) is f0..ff, and Sequence(0, 255) is 00..fe.
std::vector<int> Sequence(int first, int count) {
    std::vector<int> out;
    for (int i = 0; i < count; ++i) out.push_back((first + i) & 0xFF);
    return out;
}

// 16-byte records from `from` up to, not including, `to`; byte = low address bits mixed.
std::string DataRecords(int from, int to) {
    std::string text;
    // Each record's first byte is (a * 7 + (a >> 8)) & 0xFF, so records differ from one another.
    // At a = 0x100 that is 0x701 masked to 0x01. The loop steps 16 while a < to, so DataRecords(0,
    // 0x10000) gives 4096 records ending at ffff.
    for (int a = from; a < to; a += 16) text += Record(0x00, a, Sequence(a * 7 + (a >> 8), 16));
    return text;
}

// `four` chooses four digits over two, and only that many are read. So "12345" gives 0x1234 and
// "FFFF" read as two digits gives 0xFF. A bad or missing digit returns 1 and leaves the value
// untouched.
TEST(HexReaderTest, GetHexByteReadsTwoOrFourDigitsOfEitherCase) {
    const struct {
        const char* text;
        int four;
        int result;
        int value;  // -1: left as it was
    } cases[] = {
        {"1A", 0, 0, 0x1A},   {"ff", 0, 0, 0xFF},     {"1A2b", 1, 0, 0x1A2B}, {"12345", 1, 0, 0x1234},
        {"FFFF", 0, 0, 0xFF}, {"1G", 0, 1, -1},       {"G1", 0, 1, -1},       {"1", 0, 1, -1},
        {"12 4", 1, 1, -1},   {":1", 0, 1, -1},
    };
    for (const auto& c : cases) {
        // Seeded with -1 so a failing call that never writes the value is seen as such.
        int value = -1;
        EXPECT_EQ(get_hex_byte(c.text, value, c.four), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// Worked addresses. A linear record 0x0001 sets the upper 16 bits, so 0x0DF0 lands at 0x10DF0 and
// the last byte is 0x10DFF. A segment record 0x1000 adds 0x1000 * 16, giving 0x10D00. The 255-byte
// record's substr keeps ':' plus 2 * (1 + 2 + 1 + 255 + 1) digits, which drops the record's own
// line end. An empty data record still gets a listing line, and nothing after the end record is
// read.
TEST(HexReaderTest, TakesValidFilesWithShortOutOfOrderAndExtendedRecords) {
    const struct {
        const char* name;
        std::string text;
        std::vector<std::pair<int, std::vector<int>>> bytes;  // address, bytes expected there
        // The address of the highest byte any data record wrote, which is not the last record's
        // address.
        int end;
        // An empty listing means the listing is not checked for that case.
        std::string listing;
    } cases[] = {
        {"short records, out of order, lower case",
         Record(0, 0x0100, {0xDE, 0xAD, 0xBE, 0xEF}, true) + Record(0, 0x0010, {0x11, 0x22}) + kEof,
         {{0x0100, {0xDE, 0xAD, 0xBE, 0xEF}}, {0x0010, {0x11, 0x22}}, {0x00FF, {0xFF}}, {0x0012, {0xFF}}},
         0x0103,
         "00100  de ad be ef \n\r00010  11 22 \n\r"},
        {"extended linear address up to the image's last byte",
         Record(0, 0x2000, {1}) + Record(0x04, 0, {0x00, 0x01}) + Record(0, 0x0DF0, Sequence(0xF0, 16)) +
             Record(0x04, 0, {0x00, 0x00}) + Record(0, 0x0000, {9}) + kEof,
         {{0x10DF0, Sequence(0xF0, 16)}, {0x2000, {1}}, {0x0000, {9}}},
         0x10DFF,
         "02000  01 \n\r10df0  f0 f1 f2 f3 f4 f5 f6 f7 f8 f9 fa fb fc fd fe ff \n\r00000  09 \n\r"},
        {"extended segment address",
         Record(0x02, 0, {0x10, 0x00}) + Record(0, 0x0D00, {0xAB, 0xCD}) + kEof,
         {{0x10D00, {0xAB, 0xCD}}},
         0x10D01,
         "10d00  ab cd \n\r"},
        {"start addresses and an empty data record are taken, nothing after the end is read",
         Record(0x03, 0, {0, 0, 0x12, 0x34}) + Record(0x05, 0, {0, 0, 0, 0}) + Record(0, 0x0040, {}) +
             Record(0, 0x0050, {0x0F, 0x04, 0x05}) + kEof + "garbage after the end\n",
         {{0x0050, {0x0F, 0x04, 0x05}}},
         0x0052,
         "00040  \n\r00050  0f 04 05 \n\r"},
        {"255-byte record, lines ending in a bare line feed",
         ":020000040000FA\n" + Record(0, 0x1000, Sequence(0, 255)).substr(0, 2 * 260 + 1) + "\n" + ":00000001FF",
         {{0x1000, Sequence(0, 255)}},
         0x10FE,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The reader takes the whole file text at once and reports success, the failing line and
        // the reason in the result, not by throwing.
        const HexImage hex = ParseHexFile(c.text);
        ASSERT_TRUE(hex.ok) << hex.line << " " << hex.reason;
        // A successful read always gives a full-size image. The cases also expect untouched bytes,
        // such as 00ff and 0012 in the first case, to read 0xFF.
        ASSERT_EQ(hex.image.size(), static_cast<std::size_t>(kCodeBufferSize));
        for (const auto& [address, bytes] : c.bytes)
            for (std::size_t i = 0; i < bytes.size(); ++i)
                EXPECT_EQ(hex.image[static_cast<std::size_t>(address) + i], bytes[i]) << std::hex << address + i;
        EXPECT_EQ(hex.endAddress, c.end);
        // The 255-byte case leaves its listing unchecked.
        if (!c.listing.empty()) {
            EXPECT_EQ(hex.listing, c.listing);
        }
    }
}

// Data records at 200000 (ID), 300000 (configuration) and f00000 (EEPROM) are skipped, not
// refused. Each record becomes its own inclusive range: 14 bytes at 300000 give 300000-30000d. Two
// adjacent records at f00010 and f0fff0 stay two ranges.
TEST(HexReaderTest, PassesOverRecordsAtOrAboveTheNonProgramSpacesAndListsThem) {
    const struct {
        const char* name;
        std::string text;
        // First and last address of each skipped record, both inclusive, in file order.
        std::vector<std::pair<long long, long long>> skipped;
    } cases[] = {
        {"configuration words at 300000",
         Record(0x04, 0, {0x00, 0x30}) + Record(0, 0x0000, Sequence(1, 14)) + Record(0x04, 0, {0, 0}) +
             Record(0, 0x0100, {7}) + kEof,
         {{0x300000, 0x30000D}}},
        {"ID locations at the space's first byte, data EEPROM at f00000",
         Record(0, 0x0100, {7}) + Record(0x04, 0, {0x00, 0x20}) + Record(0, 0x0000, Sequence(0, 8)) +
             Record(0x04, 0, {0x00, 0xF0}) + Record(0, 0x0010, Sequence(0, 16)) + Record(0, 0xFFF0, Sequence(0, 16)) +
             kEof,
         {{0x200000, 0x200007}, {0xF00010, 0xF0001F}, {0xF0FFF0, 0xF0FFFF}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HexImage hex = ParseHexFile(c.text);
        ASSERT_TRUE(hex.ok) << hex.line << " " << hex.reason;
        std::vector<std::pair<long long, long long>> skipped;
        for (const HexRange& r : hex.skipped) skipped.emplace_back(r.first, r.last);
        EXPECT_EQ(skipped, c.skipped);
        // Nothing of theirs reaches the image.
        EXPECT_EQ(hex.image[0x0100], 7);
        EXPECT_EQ(hex.endAddress, 0x0100);
        // Only the one program byte differs from 0xFF, so the count of 0xFF bytes is the image
        // size minus one.
        EXPECT_EQ(std::count(hex.image.begin(), hex.image.end(), 0xFF), kCodeBufferSize - 1);
        // The reader's listing holds program records only. The skipped ranges reach the panel's
        // log separately, as the loader test further down shows.
        EXPECT_EQ(hex.listing, "00100  07 \n\r");
    }
}

TEST(HexReaderTest, TakesEveryLineEndAndTrailingBlanks) {
    // Four records that each end in a two-character line end; the loops below cut those two
    // characters and put the case's ending in their place.
    const std::string lines[] = {Record(0x04, 0, {0, 0}), Record(0, 0x0020, {0xAA, 0xBB}), Record(0, 0x0030, {0xCC}),
                                 kEof};
    const struct {
        const char* name;
        const char* end;
    } cases[] = {
        {"CR LF", "\r\n"}, {"LF", "\n"}, {"CR", "\r"}, {"blanks then CR LF", "  \r\n"},
        {"a tab and a blank then LF", "\t \n"}, {"blanks then CR", " \r"}, {"LF CR, a blank line between", "\n\r"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // substr(0, size - 2) removes the record's own two-character line end before appending the
        // case's ending.
        for (const std::string& line : lines) text += line.substr(0, line.size() - 2) + c.end;
        const HexImage hex = ParseHexFile(text);
        ASSERT_TRUE(hex.ok) << hex.line << " " << hex.reason;
        EXPECT_EQ(hex.image[0x20], 0xAA);
        EXPECT_EQ(hex.image[0x30], 0xCC);
        EXPECT_EQ(hex.endAddress, 0x30);
    }
    // Lines keep their numbers whatever ends them: the bad checksum is on line 3.
    for (const char* end : {"\r\n", "\n", "\r", " \r\n"}) {
        SCOPED_TRACE(end);
        std::string text;
        for (const std::string& line : {lines[0], lines[1], std::string(":0100300000CE\r\n"), lines[3]})
            text += line.substr(0, line.size() - 2) + end;
        const HexImage hex = ParseHexFile(text);
        EXPECT_FALSE(hex.ok);
        EXPECT_EQ(hex.line, 3);
        EXPECT_EQ(hex.reason, "bad checksum");
    }
}

// One refused file: `line` is the line the reader must name, with 0 when the fault is the whole
// file (no end record, no data). `reason` only has to appear somewhere in the reason text.
struct Refusal {
    const char* name;
    std::string text;
    int line;
    const char* reason;
};

// Built once and shared, so the reader test and the panel's refusal test run the same cases.
// Worked addresses: 0x10000 + 0x0E00 = 10e00 is just above the 00000-10dff image, a record at
// 10df8 runs 16 bytes past the top, and segment 0xF000 * 16 = f0000. Data at 1ffff0 is refused
// even though it lies below the skipped spaces at 200000.
const std::vector<Refusal>& Refusals() {
    static const std::vector<Refusal> cases = {
        {"bad checksum", Record(0, 0, {1, 2}) + ":0200100003040F\r\n" + kEof, 2, "bad checksum"},
        {"bad character", ":02000000G1020B\r\n" + kEof, 1, "not a hex digit"},
        {"no record mark", Record(0, 0, {1}) + kEof.substr(1), 2, "does not start with ':'"},
        {"count does not match", ":0300000001020B\r\n" + kEof, 1, "does not match its byte count"},
        {"cut short", ":0000\r\n" + kEof, 1, "cut short"},
        {"odd digits", Record(0, 0, {1}).substr(0, 13) + "0\r\n" + kEof, 1, "cut short"},
        {"data above the image", Record(0x04, 0, {0, 1}) + Record(0, 0x0E00, {1}) + kEof, 2,
         "data at 10e00 lie outside 00000-10dff"},
        {"data across the image's top", Record(0x04, 0, {0, 1}) + Record(0, 0x0DF8, Sequence(0, 16)) + kEof, 2,
         "outside"},
        {"data in a far segment", Record(0, 0, {1}) + Record(0x04, 0, {0, 2}) + Record(0, 0, {1}) + kEof, 3,
         "outside"},
        {"data at the top below the non-program spaces",
         Record(0x04, 0, {0, 0x1F}) + Record(0, 0xFFF0, Sequence(0, 16)) + kEof, 2, "data at 1ffff0 lie outside"},
        {"data running into the non-program spaces", Record(0x04, 0, {0, 0x1F}) + Record(0, 0xFFFF, {1, 2}) + kEof,
         2, "data at 1fffff lie outside"},
        {"a segment address above the image", Record(0x02, 0, {0xF0, 0x00}) + Record(0, 0, {1, 2}) + kEof, 2,
         "data at f0000 lie outside"},
        {"only records outside the program flash",
         Record(0x04, 0, {0x00, 0x30}) + Record(0, 0, {1, 2}) + kEof, 0, "holds no data"},
        {"a blank before the record mark", " " + Record(0, 0, {1}) + kEof, 1, "does not start with ':'"},
        {"unknown record type", Record(0x06, 0, {1}) + kEof, 1, "unknown record type 06"},
        {"end record with data", Record(0, 0, {1}) + Record(0x01, 0, {1}), 2, "end-of-file record with data"},
        {"extended address of 3 bytes", Record(0x04, 0, {0, 0, 1}) + kEof, 1, "not 2 bytes"},
        {"no end record", Record(0, 0, {1}), 0, "no end-of-file record"},
        {"no data", Record(0, 0x40, {}) + kEof, 0, "holds no data"},
        {"empty file", "", 0, "no end-of-file record"},
    };
    return cases;
}

TEST(HexReaderTest, RefusesTheWholeFileNamingTheLineAndReason) {
    for (const Refusal& c : Refusals()) {
        SCOPED_TRACE(c.name);
        const HexImage hex = ParseHexFile(c.text);
        EXPECT_FALSE(hex.ok);
        EXPECT_EQ(hex.line, c.line);
        EXPECT_NE(hex.reason.find(c.reason), std::string::npos) << hex.reason;
        EXPECT_TRUE(hex.image.empty());
    }
}

// The panel open as the technician panel leaves it, the link held for it.
class FirmwareLoaderTest : public LinkTest {
protected:
    // The order matters. Callbacks must be registered before UpgradeFirm opens the panel, and the
    // warning's answer must be queued before the warning is shown. The logs, dialogs and writes
    // from opening are then cleared, so each test sees only its own traffic.
    void SetUp() override {
        LinkTest::SetUp();
        RegisterFirmwareLoaderCallbacks();
        screen->answer({1, {}});  // the warning, confirmed
        // Opens the loader panel; its handle then appears in PopupPanel.
        UpgradeFirm(0, "", 0);
        panel = PopupPanel.load();
        ASSERT_GT(panel, 0);
        // Halt_Flag 1 is the link held for the panel, as the class comment says; exiting must set
        // it back to 0.
        ASSERT_EQ(Halt_Flag.load(), 1);
        emulator->clearLog();
        screen->clearDialogs();
        screen->clearWrites();
    }
    using Callback = int (*)(int, std::string_view, int, int, int);
    // Fires a callback as a commit on the panel with no control name, as a button press would.
    void press(Callback callback) { callback(panel, "", ui::EVENT_COMMIT, 0, 0); }
    // Each call writes a new numbered file, so several loads in one test never overwrite one
    // another. Binary mode keeps the line ends exactly as the case built them. The temporary
    // stream is closed at the end of the statement, before the path is returned.
    std::string file(const std::string& text) {
        const std::string path = dir.path() + "/image" + std::to_string(++files) + ".hex";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // The file dialog that LoadHex opens takes the queued answer: 1 means confirmed, with the new
    // file's path.
    void load(const std::string& text) {
        screen->answer({1, file(text)});
        press(LoadHex);
    }
    // A dimmed attribute as last written; -1 when nothing wrote it.
    int dimmed(const char* control) {
        ui::CtrlValue v;
        // A nonzero result means the attribute was never set on that control, reported as -1. So
        // "never touched" can be told apart from "set to 0".
        if (ui::GetCtrlAttribute(panel, control, "ATTR_DIMMED", v) != 0) return -1;
        return std::get<int>(v);
    }
    std::string log() { return ui::GetCtrlText(panel, LODR_TEXTBOX); }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& m : screen->messages()) out.push_back(m.title);
        return out;
    }
    // Returns "title|text" of the newest message box, or "" when none was shown.
    std::string lastMessage() {
        const auto all = screen->messages();
        return all.empty() ? "" : all.back().title + "|" + all.back().text;
    }
    // ASSERT inside a void helper only leaves the helper; the calling test carries on even if the
    // boot loader was not entered.
    void enter() {
        press(BoothCallback);
        ASSERT_TRUE(emulator->inBootLoader());
    }
    // Reads the emulated boot loader's whole flash through its accessor.
    std::vector<std::uint8_t> flash() {
        return emulator->withBootLoader([](sim::BootLoader& b) { return b.flash(); });
    }
    int frameWrites() {
        return emulator->withBootLoader([](sim::BootLoader& b) { return b.counts().writes; });
    }
    // Whether "Upload Complete" came among the messages from the `from`th on.
    bool completed(std::size_t from = 0) {
        const auto t = titles();
        return std::find(t.begin() + static_cast<std::ptrdiff_t>(std::min(from, t.size())), t.end(),
                         "Upload Complete") != t.end();
    }

    int panel = 0;
    int files = 0;
};

TEST_F(FirmwareLoaderTest, ALoadedFileFillsTheImageListsItsRecordsAndMakesProgrammingOperable) {
    // Before any load the end address is -1, meaning an empty image.
    EXPECT_EQ(EndAddress, -1);
    load(Record(0, 0x0200, {0xAA, 0xBB}) + Record(0, 0x0100, {0x01}) + kEof);
    EXPECT_EQ(CodeBuffer[0x200], 0xAA);
    EXPECT_EQ(CodeBuffer[0x201], 0xBB);
    EXPECT_EQ(CodeBuffer[0x100], 0x01);
    EXPECT_EQ(CodeBuffer[0x202], 0xFF);
    // The records are out of order; the end is the highest byte written, 0x201, and not the last
    // record's address.
    EXPECT_EQ(EndAddress, 0x201);
    EXPECT_EQ(log(), "00200  aa bb \n\r00100  01 \n\r");
    EXPECT_EQ(dimmed(LODR_PROGFL), 0);
    ASSERT_EQ(screen->dialogs().size(), 1U);
    EXPECT_EQ(screen->dialogs()[0].title, "Select a Hex File");
    // The dialog must open in the test's program directory, with an empty name field and a *.hex
    // filter.
    EXPECT_EQ(screen->dialogs()[0].directory, dir.path()) << "the program directory, not the working folder";
    EXPECT_EQ(screen->dialogs()[0].text, "") << "no pattern in the name field";
    EXPECT_EQ(screen->dialogs()[0].filter, "*.hex");
}

// The panel log adds one line per skipped record after the listing. Listing lines end "\n\r" and
// skip lines end "\r\n". Adjacent EEPROM records at f00000 and f00010 still log as two lines. No
// message box is shown.
TEST_F(FirmwareLoaderTest, RecordsOutsideTheProgramFlashAreLoggedOneLineEachAsSkipped) {
    load(Record(0, 0x0100, {0x01}) + Record(0x04, 0, {0x00, 0x30}) + Record(0, 0x0000, Sequence(0, 14)) +
         Record(0x04, 0, {0x00, 0xF0}) + Record(0, 0x0000, Sequence(0, 16)) + Record(0, 0x0010, Sequence(0, 16)) +
         kEof);
    EXPECT_EQ(EndAddress, 0x100);
    EXPECT_EQ(log(), "00100  01 \n\r"
                     "300000-30000d not part of the program flash; skipped\r\n"
                     "f00000-f0000f not part of the program flash; skipped\r\n"
                     "f00010-f0001f not part of the program flash; skipped\r\n");
    EXPECT_EQ(dimmed(LODR_PROGFL), 0);
    EXPECT_TRUE(screen->messages().empty());
}

// The first refused load comes before any good one, so PROGFL has never been written and dimmed()
// gives -1.
TEST_F(FirmwareLoaderTest, ARefusedFileLeavesThePreviousImageAndSaysWhereAndWhy) {
    // Refused before any load: programming stays inoperable.
    load(Refusals()[0].text);
    EXPECT_EQ(dimmed(LODR_PROGFL), -1);
    EXPECT_EQ(EndAddress, -1);

    load(Record(0, 0x0300, {0x5A}) + kEof);
    // Snapshot of the image after a good load; each refusal below must leave it, the end address,
    // PROGFL and the log unchanged.
    const auto image = CodeBuffer;
    const std::string listed = log();
    for (const Refusal& c : Refusals()) {
        SCOPED_TRACE(c.name);
        load(c.text);
        const std::string where = c.line > 0 ? "Line " + std::to_string(c.line) + ": " : "";
        EXPECT_EQ(lastMessage().rfind("Load Hex File|" + where, 0), 0U) << lastMessage();
        EXPECT_NE(lastMessage().find(c.reason), std::string::npos) << lastMessage();
        EXPECT_NE(lastMessage().find("The file was not loaded."), std::string::npos);
        EXPECT_TRUE(CodeBuffer == image);
        EXPECT_EQ(EndAddress, 0x300);
        EXPECT_EQ(dimmed(LODR_PROGFL), 0);
        EXPECT_EQ(log(), listed);
    }
}

TEST_F(FirmwareLoaderTest, ACancelledOrUnreadableChoiceChangesNothing) {
    load(Record(0, 0x0300, {0x5A}) + kEof);
    // Answer 0 is a cancelled dialog. It must bring no message and no change; the missing file
    // then gives the open error as the last message.
    screen->answer({0, ""});
    press(LoadHex);
    screen->answer({1, dir.path() + "/missing.hex"});
    press(LoadHex);
    EXPECT_EQ(lastMessage(), "Open File| Cannot Open COMINFO.DAT File...\n");
    EXPECT_EQ(CodeBuffer[0x300], 0x5A);
    EXPECT_EQ(EndAddress, 0x300);
}

// The ring position picks the boot rate, boot_delay and the erase poll pause. Going through
// positions 0, 2 and 1 changes every value at each step.
TEST_F(FirmwareLoaderTest, TheRingSetsTheBootRateAndTheErasePause) {
    const struct {
        int position;
        int baud;
        double delay;
        double poll;
    } cases[] = {{0, 57600, 0.005, 1.0}, {2, 230400, 0.002, 0.05}, {1, 115200, 0.005, 0.1}};
    for (const auto& c : cases) {
        ui::SetCtrlVal(panel, LODR_BDRATE, c.position);
        press(BaudCallback);
        EXPECT_EQ(Boot_baud.load(), c.baud);
        EXPECT_EQ(boot_delay.load(), c.delay);
        EXPECT_EQ(BootPollPause(), c.poll);
    }
}

TEST_F(FirmwareLoaderTest, TheEntryShowsTheBootLoaderAndOpensTheNextSteps) {
    enter();
    EXPECT_EQ(ui::GetCtrlText(panel, LODR_FIRMV), "v1.03 ");
    EXPECT_EQ(ui::GetCtrlText(panel, LODR_BOOTST), " 1fc00 ");
    EXPECT_EQ(ui::GetCtrlText(panel, LODR_BOOTED), " 20000 ");
    for (const char* control : {LODR_BDRATE, LODR_APPL, LODR_FLASH, LODR_DUMPFL}) EXPECT_EQ(dimmed(control), 0);
    EXPECT_EQ(dimmed(LODR_PROGFL), -1);  // only a load opens it
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_BOOTLOADER);
    EXPECT_NE(log().find("Firmware v1.03 at address 1fc00 to 20000. \r\n"), std::string::npos) << log();
    EXPECT_NE(ui::GetCtrlText(panel, LODR_TXTMG).find("Firmware v1.03"), std::string::npos);
    EXPECT_TRUE(screen->messages().empty());
}

// With the controller unplugged the entry makes three tries. Each try does two SetBitMode calls,
// so 6 are counted.
TEST_F(FirmwareLoaderTest, ThreeFailedEntriesSayItAndChangeNoControl) {
    emulator->setPlugged(false);
    const double started = clock.delayedSeconds();
    press(BoothCallback);
    const double entry = clock.delayedSeconds() - started;
    int breaks = 0;
    for (const auto& call : backend->calls()) breaks += call == "SetBitMode";
    EXPECT_EQ(breaks, 2 * 3);
    EXPECT_EQ(lastMessage(), "Bootloader Mode| The system Didn't switch over into Bootleader Mode...\n");
    // The three version and address fields are each left as seven blanks, and the five controls
    // are never written.
    for (const char* field : {LODR_FIRMV, LODR_BOOTST, LODR_BOOTED})
        EXPECT_EQ(ui::GetCtrlText(panel, field), "       ");
    for (const char* control : {LODR_BDRATE, LODR_APPL, LODR_FLASH, LODR_PROGFL, LODR_DUMPFL})
        EXPECT_EQ(dimmed(control), -1);
    // Each try is followed by a second's wait.
    const double bare = clock.delayedSeconds();
    for (int i = 0; i < 3; ++i) SelectBootMode();
    EXPECT_NEAR(entry - (clock.delayedSeconds() - bare), 3 * 1.0, 1e-6);
}

// After the application starts, the boot loader is gone and all five boot-step controls are dimmed
// to 1.
TEST_F(FirmwareLoaderTest, TheApplicationStepStartsTheFirmwareAndClosesTheBootSteps) {
    enter();
    load(Record(0, 0, {1}) + kEof);
    press(ApplCallback);
    EXPECT_FALSE(emulator->inBootLoader());
    for (const char* control : {LODR_BDRATE, LODR_APPL, LODR_FLASH, LODR_PROGFL, LODR_DUMPFL})
        EXPECT_EQ(dimmed(control), 1) << control;
}

// Exit sends a single command byte, 0x90, to the controller. It then closes the panel, zeroes
// PopupPanel and releases the link.
TEST_F(FirmwareLoaderTest, ExitReadsTheVersionClosesThePanelAndFreesTheLink) {
    emulator->clearLog();
    press(LoaderReturnCallback);
    EXPECT_EQ(commandsSeen(), std::vector<std::uint8_t>{0x90});
    EXPECT_EQ(PopupPanel.load(), 0);
    EXPECT_FALSE(screen->isOpen(panel));
    EXPECT_EQ(Halt_Flag.load(), 0);
}

// No file was loaded, so EndAddress is still -1. Programming must send no byte and show no
// message.
TEST_F(FirmwareLoaderTest, AnEmptyImageIsNeverWritten) {
    enter();
    backend->clearCalls();
    press(ProgFashCallback);
    EXPECT_TRUE(backend->writes().empty());
    EXPECT_TRUE(screen->messages().empty());
}

// Worked frame count: the frames are 0xE00 bytes each (0x10A00 / 19). 18 frames reach only fc00,
// so the image ending at ffff needs 19, ending at 109ff, plus one boot-block write. The read-back
// is 16-bit, so only 00000-0ffff is verified, and the message says so.
TEST_F(FirmwareLoaderTest, A64KImageIsWrittenWithItsResetVectorAndBootBlockAndVerified) {
    load(DataRecords(0x0000, 0x10000) + kEof);
    ASSERT_EQ(EndAddress, 0xFFFF);
    enter();
    press(ProgFashCallback);
    EXPECT_EQ(lastMessage(),
              "Upload Complete|FLASH PROGRAMMING COMPLETE\n\nVerified 00000 to 0ffff.\n"
              "Written but not readable back: the boot block\nand 10000 to 109ff.\n\n"
              "Please Select Application button\nto activate the firmware");
    EXPECT_EQ(frameWrites(), 19 + 1);
    EXPECT_EQ(emulator->withBootLoader([](sim::BootLoader& b) { return b.counts().erases; }), 33);
    const auto written = flash();
    const std::vector<std::uint8_t> vector(written.begin(), written.begin() + 4);
    // The first four flash bytes are a fixed reset vector that replaces the file's bytes there.
    EXPECT_EQ(vector, (std::vector<std::uint8_t>{0x81, 0xEF, 0xFE, 0xF0}));
    // The image, the reset vector in it, and the last frame's 0xFF above 64 KiB.
    EXPECT_TRUE(std::equal(CodeBuffer.begin(), CodeBuffer.begin() + 19 * kImageFrameBytes, written.begin()));
    EXPECT_EQ(written[0x10000], 0xFF);
    EXPECT_EQ(written[0x109FF], 0xFF);
    // The boot block: 128 bytes at 1fc80, all 0xFF but the last four.
    std::vector<std::uint8_t> bootBlock(124, 0xFF);
    bootBlock.insert(bootBlock.end(), {0x16, 0xEF, 0x00, 0xF0});
    EXPECT_TRUE(std::equal(bootBlock.begin(), bootBlock.end(), written.begin() + 0x1FC80));
    // What the 16-bit read cannot reach is said, not claimed verified.
    EXPECT_NE(log().find("Verifying 00000 to 0ffff\r\nNot readable back: 10000 to 109ff\r\nVerified\r\n"),
              std::string::npos);
}

TEST_F(FirmwareLoaderTest, TheUpgradeShowsItsStepAndAddressAtLeastOnceASecond) {
    load(DataRecords(0x0000, 0x10000) + kEof);
    enter();
    // Each repaint that shows a new status line: when (on the program's clock) and what it said.
    std::vector<std::pair<double, std::string>> shown;
    screen->onProcessDraw([&] {
        const std::string status = ui::GetCtrlText(panel, LODR_TXTMG);
        // Only a change of status text is recorded, so a repaint showing the same line does not
        // count as progress.
        if (shown.empty() || shown.back().second != status) shown.emplace_back(sys::MonotonicSeconds(), status);
    });
    const double start = sys::MonotonicSeconds();
    press(ProgFashCallback);
    const double end = sys::MonotonicSeconds();
    screen->onProcessDraw(nullptr);
    ASSERT_FALSE(shown.empty());
    double last = start, longest = 0;
    for (const auto& [at, status] : shown) {
        longest = std::max(longest, at - last);
        last = at;
    }
    // The gap from the last change to the end of the run counts too, so a stalled tail is caught.
    longest = std::max(longest, end - last);
    EXPECT_LE(longest, 1.5) << "seconds without a new status line, over a run of " << end - start;
    const auto saw = [&](const char* step) {
        return std::any_of(shown.begin(), shown.end(), [&](const auto& s) { return s.second.find(step) != std::string::npos; });
    };
    EXPECT_TRUE(saw("Erasing Add"));
    EXPECT_TRUE(saw("Verifying Add"));
}

// The longest time, on the program's clock, that the window answered nothing
// (no draw-only pass, which is where a screen reader's calls are answered)
// while `step` held the user-interface thread.
double LongestSilence(ui::RecordingUi& screen, const std::function<void()>& step) {
    double last = sys::MonotonicSeconds(), longest = 0;
    screen.onProcessDraw([&] {
        const double now = sys::MonotonicSeconds();
        longest = std::max(longest, now - last);
        last = now;
    });
    step();
    screen.onProcessDraw(nullptr);
    return std::max(longest, sys::MonotonicSeconds() - last);
}

// A screen reader follows the loader's long steps: the window answers at
// least every quarter second while the upgrade holds it, and at least once a
// second through the entry, whose boot-loader handshake waits up to 0.8 s in
// one piece.
TEST_F(FirmwareLoaderTest, TheWindowAnswersAScreenReaderWhileTheLongStepsRun) {
    load(DataRecords(0x0000, 0x10000) + kEof);
    const struct {
        const char* step;
        Callback callback;
        double silentAtMost;  // seconds
    } steps[] = {{"Select Bootloader", BoothCallback, 1.0}, {"Program Flash", ProgFashCallback, 0.25}};
    for (const auto& s : steps) {
        SCOPED_TRACE(s.step);
        const double start = sys::MonotonicSeconds();
        EXPECT_LE(LongestSilence(*screen, [&] { press(s.callback); }), s.silentAtMost)
            << "seconds without an answer, over a run of " << sys::MonotonicSeconds() - start;
    }
    // Both steps together must still end in a completed upgrade.
    EXPECT_TRUE(completed());
}

// The bar beside the status line: each of erase, write and verify runs it from
// the start up to 100 %, in step with the address the status line names.
TEST_F(FirmwareLoaderTest, TheBarShowsHowFarEachStepHasGoneBesideTheAddressItNames) {
    load(DataRecords(0x0000, 0x10000) + kEof);  // nineteen frames
    enter();
    std::vector<std::pair<std::string, int>> shown;
    screen->onProcessDraw([&] {
        shown.emplace_back(ui::GetCtrlText(panel, LODR_TXTMG), ui::GetCtrlInt(panel, LODR_PROGRESS, -1));
    });
    press(ProgFashCallback);
    screen->onProcessDraw(nullptr);
    ASSERT_TRUE(completed());
    EXPECT_EQ(ui::GetCtrlInt(panel, LODR_PROGRESS, -1), 100);

    // A step starts where the bar falls back.
    std::vector<std::vector<std::pair<std::string, int>>> steps(1);
    for (const auto& s : shown) {
        // A new step starts whenever the bar reads lower than the previous draw. Erase, write and
        // verify each run up from the start, so the draws fall into three groups.
        if (!steps.back().empty() && s.second < steps.back().back().second) steps.emplace_back();
        steps.back().push_back(s);
    }
    ASSERT_EQ(steps.size(), 3u) << "erase, write, verify";
    for (const auto& step : steps) {
        std::set<int> between;
        for (const auto& [status, percent] : step)
            if (percent > 0 && percent < 100) between.insert(percent);
        // Each step must show at least two distinct values strictly between 0 and 100, so a bar
        // that jumps straight to the end fails.
        EXPECT_GE(between.size(), 2u) << step.front().first;
    }
    // Writing has 20 parts: the 19 image frames plus the boot block.
    const int frames = 19, parts = frames + 1;  // and the boot block
    const int verified = 0x10000;  // as far as the read-back reaches
    unsigned address = 0;
    int named = 0;
    for (const auto& [status, percent] : steps[0]) {
        if (std::sscanf(status.c_str(), " Erasing Add %x", &address) != 1) continue;
        ++named;
        // Erase counts down from kEraseTop, so the bar grows as the address falls. At half of
        // kEraseTop it shows 50.
        EXPECT_TRUE(percent == (kEraseTop - static_cast<int>(address)) * 100 / kEraseTop || percent == 100)
            << status << percent;
    }
    for (const auto& [status, percent] : steps[1]) {
        if (std::sscanf(status.c_str(), " Writting Address %x", &address) != 1) continue;
        ++named;
        // Named once the controller took the frame; the bar moves on as the next one goes out.
        const int part = address == 0x1FC80 ? frames : static_cast<int>(address) / kImageFrameBytes;
        EXPECT_TRUE(percent == part * 100 / parts || percent == (part + 1) * 100 / parts) << status << percent;
    }
    for (const auto& [status, percent] : steps[2]) {
        if (std::sscanf(status.c_str(), " Verifying Add %x", &address) != 1) continue;
        ++named;
        // Verify runs up to 0x10000, so the address 0x8000 shows 50.
        EXPECT_TRUE(percent == static_cast<int>(address) * 100 / verified || percent == 100) << status << percent;
    }
    EXPECT_GE(named, 9);
}

// Data up to the image's last address: the frame at 10a00 reaches past the
// image and goes out padded with 0xFF.
TEST_F(FirmwareLoaderTest, DataUpToTheImagesEndIsWrittenInAFrameThatReachesBeyondIt) {
    // Segment 0x1000 places 16 bytes at 10df0-10dff, the image's last byte. That is frame 19
    // (10a00-117ff), so there are 20 frames plus the boot block.
    load(Record(0x02, 0, {0x10, 0x00}) + Record(0x00, 0x0DF0, Sequence(1, 16)) + kEof);
    ASSERT_EQ(EndAddress, 0x10DFF);
    enter();
    press(ProgFashCallback);
    EXPECT_EQ(frameWrites(), 20 + 1);
    const auto written = flash();
    // CodeBuffer ends at 10e00, so this compares the file's last 16 bytes; past them the frame
    // must carry 0xFF up to 117ff.
    EXPECT_TRUE(std::equal(CodeBuffer.begin() + 0x10DF0, CodeBuffer.end(), written.begin() + 0x10DF0));
    EXPECT_EQ(written[0x10E00], 0xFF);
    EXPECT_EQ(written[0x117FF], 0xFF);
}

// The frame loop runs up to and including the frame that holds EndAddress.
TEST_F(FirmwareLoaderTest, AnImageEndingAtOrJustPastAFrameBoundaryGetsEveryFrameItTouches) {
    const struct {
        int last;  // the image's last address
        int frames;
    } cases[] = {{0x0000, 1}, {0x0DFF, 1}, {0x0E00, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        load(Record(0x00, c.last, {0x5A}) + kEof);
        ASSERT_EQ(EndAddress, c.last);
        enter();
        const int before = frameWrites();
        // Counts taken before each run, since the flash and messages carry over between
        // iterations.
        const std::size_t seen = screen->messages().size();
        press(ProgFashCallback);
        EXPECT_EQ(frameWrites() - before, c.frames + 1);  // and the boot block
        // At address 0 the reset vector stands in for the file's byte.
        EXPECT_EQ(flash()[static_cast<std::size_t>(c.last)], c.last == 0 ? 0x81 : 0x5A);
        EXPECT_TRUE(completed(seen));
    }
}

TEST_F(FirmwareLoaderTest, AWriteWithoutReplyIsSentAgainAfterAFreshSync) {
    const struct {
        int lost;
        bool completes;
    } cases[] = {{1, true}, {3, true}, {4, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lost);
        // Taken before this case's load, so completed(seen) ignores the earlier cases'
        // completions.
        const std::size_t seen = screen->messages().size();
        load(DataRecords(0x0000, 0x1000) + kEof);  // two frames
        enter();
        const int before = frameWrites();
        emulator->withBootLoader([&](sim::BootLoader& b) { b.loseWriteReplies(c.lost); });
        press(ProgFashCallback);
        EXPECT_EQ(completed(seen), c.completes);
        if (c.completes) {
            EXPECT_EQ(frameWrites() - before, 2 + 1 + c.lost);
            EXPECT_TRUE(std::equal(CodeBuffer.begin(), CodeBuffer.begin() + 0x1000, flash().begin()));
        } else {
            EXPECT_EQ(frameWrites() - before, 4);
            EXPECT_EQ(lastMessage(),
                      "Program Flash|The controller did not take the frame at address 00000 after 4 tries.\n"
                      "The firmware is not complete: program the flash again.\n");
        }
    }
}

TEST_F(FirmwareLoaderTest, ASyncNeverAnsweredStopsTheSequenceNamingTheFrame) {
    // 3000 ends at 2fff, in frame 3 (2a00-37ff), so four frames.
    load(DataRecords(0x0000, 0x3000) + kEof);  // four frames
    enter();
    // Once the first frame is in, the boot loader goes deaf.
    backend->setWriteObserver([&] {
        emulator->withBootLoader([](sim::BootLoader& b) {
            if (b.counts().writes == 1) b.failSyncs(1 << 20);
        });
    });
    press(ProgFashCallback);
    // Cleared, so the observer does not outlive the run and fire again on later writes.
    backend->setWriteObserver({});
    // The second frame never gets a write because its sync fails each time. The stop names that
    // frame, at 00e00, after four tries.
    EXPECT_EQ(frameWrites(), 1);
    EXPECT_FALSE(completed());
    EXPECT_NE(lastMessage().find("frame at address 00e00 after 4 tries"), std::string::npos) << lastMessage();
}

// Two frames of data end at 1bff (2 * 0xE00), which the verified message names. Application must
// be dimmed by the time the first byte of the erase is written. It is undimmed again only after a
// write that verifies; a verify error or a deaf boot loader leaves it dimmed.
TEST_F(FirmwareLoaderTest, SelectApplicationIsDimmedFromTheEraseUntilAWriteIsVerified) {
    const struct {
        const char* name;
        std::function<void()> spoil;
        int dimmedAfter;
        const char* message;
    } cases[] = {
        {"verified", [] {}, 0,
         "Upload Complete|FLASH PROGRAMMING COMPLETE\n\nVerified 00000 to 01bff.\n"
         "Written but not readable back: the boot block.\n\nPlease Select Application button\nto activate the firmware"},
        {"a byte differs", [&] { emulator->withBootLoader([](sim::BootLoader& b) { b.corruptFlash(0x0123); }); }, 1,
         "Verify Error|"},
        {"the boot loader goes deaf",
         [&] { emulator->withBootLoader([](sim::BootLoader& b) { b.failSyncs(1 << 20); }); }, 1, "Program Flash|"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(DataRecords(0x0000, 0x1000) + kEof);  // two frames
        enter();
        ASSERT_EQ(dimmed(LODR_APPL), 0);
        c.spoil();
        // What the technician could press while the erase goes out.
        std::vector<int> atErase;
        backend->setWriteObserver([&] {
            // Only the first backend write's state is kept: the moment the erase goes out.
            if (atErase.empty()) atErase.push_back(dimmed(LODR_APPL));
        });
        press(ProgFashCallback);
        backend->setWriteObserver({});
        EXPECT_EQ(atErase, std::vector<int>{1});
        EXPECT_EQ(dimmed(LODR_APPL), c.dimmedAfter);
        EXPECT_EQ(lastMessage().rfind(c.message, 0), 0U) << lastMessage();
        // Restores syncs so the next case can enter the boot loader.
        emulator->withBootLoader([](sim::BootLoader& b) { b.failSyncs(0); });
    }
}

TEST_F(FirmwareLoaderTest, AFlashByteThatDiffersIsNamedByTheVerify) {
    load(DataRecords(0x0000, 0x3000) + kEof);
    enter();
    emulator->withBootLoader([](sim::BootLoader& b) { b.corruptFlash(0x2345); });
    press(ProgFashCallback);
    EXPECT_FALSE(completed());
    char expected[120];
    // The corrupted byte reads back as the file's byte with every bit flipped, so the expected
    // text is built from CodeBuffer.
    std::snprintf(expected, sizeof expected, "Verify Error|The flash at address 02345 reads %02x where the file has %02x.",
                  CodeBuffer[0x2345] ^ 0xFF, CodeBuffer[0x2345]);
    EXPECT_EQ(lastMessage().rfind(expected, 0), 0U) << lastMessage();
}

// The read-back covers every written byte it can reach, the last read included.
TEST_F(FirmwareLoaderTest, AByteThatDiffersInTheLastReadIsNamedByTheVerify) {
    const struct {
        const char* name;
        int to;       // data records up to here
        int corrupt;  // within the last 16 bytes read back
    } cases[] = {
        {"the padded end of the last frame", 0x3000, 0x37FF},
        {"the top of the 16-bit read", 0x10000, 0xFFF0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        load(DataRecords(0x0000, c.to) + kEof);
        enter();
        emulator->withBootLoader([&](sim::BootLoader& b) { b.corruptFlash(c.corrupt); });
        const std::size_t seen = screen->messages().size();
        press(ProgFashCallback);
        EXPECT_FALSE(completed(seen));
        char expected[120];
        // %05x gives the five-digit address form the loader uses, as in 02345.
        std::snprintf(expected, sizeof expected, "Verify Error|The flash at address %05x reads %02x where the file has %02x.",
                      c.corrupt, CodeBuffer[static_cast<std::size_t>(c.corrupt)] ^ 0xFF,
                      CodeBuffer[static_cast<std::size_t>(c.corrupt)]);
        EXPECT_EQ(lastMessage().rfind(expected, 0), 0U) << lastMessage();
    }
}

}  // namespace
