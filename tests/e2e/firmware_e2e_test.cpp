// End to end: a firmware upgrade through the "Boot Loader" panel of the real
// program (offscreen) against the emulated controller on a pseudo-terminal:
// entry by the break, loading a HEX file, erase, write and read-back, and the
// return to the application.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/intel_hex.hpp"
#include "tests/support/monitor_process.hpp"
#include "tests/support/sim_process.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::MonitorProcess;
using testing_support::SimProcess;
using testing_support::TempDir;
using namespace std::chrono_literals;

class FirmwareE2E : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.started());
        ASSERT_FALSE(sim.path().empty());
    }
    void TearDown() override {
        if (monitor) {
            EXPECT_FALSE(monitor->sanitizerReported()) << monitor->output();
        }
    }

    // The technician panel at level 2, "Upgrade Firmware" confirmed, the loader open.
    void openLoader() {
        monitor.emplace(MONITOR_PROGRAM, dir.path(), sim.path());
        ASSERT_TRUE(monitor->connect());
        ASSERT_TRUE(waitFor([&] { return monitor->value("KRV_863", "KRV_863_LED_156") != "<none>"; }));
        openLoaderPanel();
    }
    void openLoaderPanel() {
        ASSERT_TRUE(monitor->ok("press KRV_863 KRV_863_COMMANDBUTTON"));
        ASSERT_TRUE(waitFor([&] { return hasPanel("PASSW"); }));
        ASSERT_TRUE(monitor->ok("type PASSW PASSW_PASSWORD CARTEC 947"));
        ASSERT_TRUE(waitFor([&] { return hasPanel("PANEL"); }));
        ASSERT_TRUE(monitor->ok("answer 1"));  // the warning
        ASSERT_TRUE(monitor->ok("menu PANEL Upgrade Firmware"));
        ASSERT_TRUE(waitFor([&] { return hasPanel("LODR"); }));
    }
    void enterBootLoader() {
        ASSERT_TRUE(monitor->ok("press LODR LODR_BOOTH"));
        ASSERT_TRUE(waitFor([&] { return monitor->value("LODR", "LODR_FIRMV") == "v1.03 "; }, 30s));
        EXPECT_EQ(sim.control("boot").front(), "bootloader");
        EXPECT_EQ(monitor->value("LODR", "LODR_BOOTST"), " 1fc00 ");
        EXPECT_EQ(monitor->value("LODR", "LODR_BOOTED"), " 20000 ");
    }
    // The image's records, then `more` records before the end record.
    void load(const std::vector<std::uint8_t>& image, const std::string& more = {}) {
        const std::string path = dir.path() + "/firmware-" + std::to_string(image.size()) + ".hex";
        std::string text = testing_support::HexFile(image);
        text.insert(text.size() - testing_support::kHexEnd.size(), more);
        std::ofstream(path, std::ios::binary) << text;
        ASSERT_TRUE(monitor->ok("answer 1 " + path));
        ASSERT_TRUE(monitor->ok("press LODR LODR_FLASH"));
        ASSERT_TRUE(waitFor([&] { return monitor->ok("attr LODR LODR_PROGFL ATTR_DIMMED").value_or("") == "0"; }));
    }
    // Presses "Program Flash" and waits, on the emulator's side, for the
    // read-back of the 16 bytes at `lastRead`; then for the message box that
    // ends the step.
    // The status lines read from the panel while "Program Flash" ran.
    std::set<std::string> statuses;
    void program(int lastRead) {
        ASSERT_TRUE(sim.ok("clear"));
        const std::string shown = monitor->ok("dialogs").value_or("");
        ASSERT_TRUE(monitor->ok("press LODR LODR_PROGFL"));
        char frame[32];
        std::snprintf(frame, sizeof frame, "05 40 10 %02X %02X", (lastRead >> 8) & 0xFF, lastRead & 0xFF);
        bool read = false, stopped = false;
        const auto deadline = std::chrono::steady_clock::now() + 180s;
        while (!read && !stopped && std::chrono::steady_clock::now() < deadline) {
            ::poll(nullptr, 0, 1000);
            // A message box ends the step, early or after that read.
            stopped = monitor->ok("dialogs").value_or(shown) != shown;
            for (const auto& line : sim.control("requests")) read |= line.rfind(frame, 0) == 0;
            // The panel shows its step while it runs, not only at the end.
            if (const auto status = monitor->ok("value LODR LODR_TXTMG")) statuses.insert(*status);
        }
        ASSERT_TRUE(read) << frame << " " << ::testing::PrintToString(dialogs());
        ASSERT_TRUE(waitFor([&] { return monitor->ok("dialogs").value_or(shown) != shown; }, 60s));
    }
    std::vector<std::string> dialogs() {
        std::vector<std::string> out;
        const int n = std::atoi(monitor->ok("dialogs").value_or("0").c_str());
        for (int i = 0; i < n; ++i) out.push_back(monitor->ok("dialog " + std::to_string(i)).value_or(""));
        return out;
    }
    int messagesTitled(const std::string& title) {
        int n = 0;
        for (const auto& d : dialogs()) n += d.rfind("message|" + title + "|", 0) == 0;
        return n;
    }
    // The changes of a control watched with "watch": seconds on the program's clock and the text.
    std::vector<std::pair<double, std::string>> watched() {
        std::vector<std::pair<double, std::string>> out;
        const std::string all = monitor->ok("watched").value_or("");
        for (std::size_t at = all.find("\\n"); at != std::string::npos;) {
            const std::size_t next = all.find("\\n", at + 2);
            const std::string line = all.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            const std::size_t blank = line.find(' ');
            out.emplace_back(std::atof(line.substr(0, blank).c_str()), line.substr(blank + 1));
            at = next;
        }
        return out;
    }
    // The firmware the program believes answers, as its "state" says it.
    std::string firmware() {
        const std::string state = monitor->ok("state").value_or("");
        return state.substr(0, state.find(' '));
    }
    int requestsStarting(const std::string& frame) {
        int n = 0;
        for (const auto& line : sim.control("requests")) n += line.rfind(frame, 0) == 0;
        return n;
    }
    std::vector<std::uint8_t> savedFlash() {
        const std::string path = dir.path() + "/flash.bin";
        if (!sim.ok("saveflash " + path)) return {};
        std::ifstream in(path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool hasPanel(const std::string& name) {
        const std::string list = "," + monitor->ok("panels").value_or("") + ",";
        return list.find("," + name + ",") != std::string::npos;
    }
    static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds patience = 20s) {
        return MonitorProcess::waitFor(pred, patience);
    }

    TempDir dir;
    SimProcess sim{SIM_PROGRAM};
    std::optional<MonitorProcess> monitor;
};

// What the flash must hold: the image with the jump into the boot loader in
// front and the boot block at the top.
void ExpectWritten(const std::vector<std::uint8_t>& flash, std::vector<std::uint8_t> image) {
    ASSERT_EQ(flash.size(), 0x20000U);
    std::copy_n(std::vector<std::uint8_t>{0x81, 0xEF, 0xFE, 0xF0}.begin(), 4, image.begin());
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
    std::vector<std::uint8_t> bootBlock(124, 0xFF);
    bootBlock.insert(bootBlock.end(), {0x16, 0xEF, 0x00, 0xF0});
    EXPECT_TRUE(std::equal(bootBlock.begin(), bootBlock.end(), flash.begin() + 0x1FC80));
}

TEST_F(FirmwareE2E, A64KImageIsProgrammedVerifiedAndTheApplicationRunsAgain) {
    const auto image = testing_support::SampleImage(0x10000);
    // The cart holds an application already: only an erase lets the new one in.
    ASSERT_TRUE(sim.ok("oldapp"));
    openLoader();
    enterBootLoader();
    load(image);
    ASSERT_TRUE(monitor->ok("watch LODR LODR_TXTMG"));
    program(0xFFF0);
    EXPECT_EQ(messagesTitled("Upload Complete"), 1);
    EXPECT_GE(statuses.size(), 3u) << "the step and its address move while the upgrade runs";
    // On the program's own clock the status line never stood still for much
    // more than a second while erase, write and verify ran.
    const auto changes = watched();
    ASSERT_GE(changes.size(), 10u);
    double longest = 0;
    for (std::size_t i = 1; i < changes.size(); ++i)
        longest = std::max(longest, changes[i].first - changes[i - 1].first);
    EXPECT_LE(longest, 1.5) << changes.size() << " changes over " << changes.back().first - changes.front().first
                            << " s";
    for (const char* step : {" Erasing Add ", " Writting Address ", " Verifying Add "})
        EXPECT_TRUE(std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.second.starts_with(step); }))
            << step;
    EXPECT_EQ(monitor->value("LODR", "LODR_PROGRESS"), "100");
    // Line ends come through the control channel as \n.
    EXPECT_EQ(dialogs().back(), "message|Upload Complete|FLASH PROGRAMMING COMPLETE\\n\\nVerified 00000 to 0ffff.\\n"
                                "Written but not readable back: the boot block\\nand 10000 to 109ff.\\n\\n"
                                "Please Select Application button\\nto activate the firmware");
    EXPECT_EQ(monitor->ok("attr LODR LODR_APPL ATTR_DIMMED").value_or(""), "0");
    ExpectWritten(savedFlash(), image);

    ASSERT_TRUE(monitor->ok("press LODR LODR_APPL"));
    ASSERT_TRUE(waitFor([&] { return sim.control("boot").front() == "application"; }));
    ASSERT_TRUE(monitor->ok("press LODR LODR_COMMANDBUTTON_7"));
    ASSERT_TRUE(waitFor([&] { return !hasPanel("LODR"); }));
    EXPECT_EQ(monitor->value("PANEL", "PANEL_VERSION"), "App 3.05");
    // The poll thread follows the application again.
    ASSERT_TRUE(sim.ok("level 7"));
    EXPECT_TRUE(waitFor([&] { return monitor->value("KRV_863", "KRV_863_LED_147") == "1"; }, 30s));
}

// A file as compilers for the chip write it, with its configuration words at
// 300000; a lost write reply and a read-back left unanswered on the way.
TEST_F(FirmwareE2E, ALostWriteReplyIsResentAndACorruptByteIsNamedByTheVerify) {
    const auto image = testing_support::SampleImage(0x2000);  // three frames
    openLoader();
    enterBootLoader();
    const std::string bootLoader = firmware();
    load(image, testing_support::HexRecord(0x04, 0, {0x00, 0x30}) +
                    testing_support::HexRecord(0x00, 0, {0x00, 0x22, 0x1E, 0x1F, 0x00, 0x81, 0x81, 0x00, 0x0F, 0xC0,
                                                         0x0F, 0xE0, 0x0F, 0x40}));
    EXPECT_NE(monitor->value("LODR", "LODR_TEXTBOX").find("300000-30000d not part of the program flash; skipped"),
              std::string::npos);

    ASSERT_TRUE(sim.ok("bootfault writereply 1"));
    // The first read-back stays unanswered through the exchange's three attempts.
    ASSERT_TRUE(sim.ok("fault silent 3 on 0x40"));
    program(3 * 3584 - 16);
    EXPECT_EQ(messagesTitled("Upload Complete"), 1);
    EXPECT_EQ(messagesTitled("Verify Error"), 0);
    EXPECT_EQ(requestsStarting("05 40 10 00 00 "), 3 + 1) << "asked again after the three attempts";
    ExpectWritten(savedFlash(), image);
    const std::string log = monitor->value("LODR", "LODR_TEXTBOX");
    EXPECT_NE(log.find("Failed to read from controller"), std::string::npos);
    // The reads that went unanswered never made the program think the boot loader gone.
    EXPECT_EQ(firmware(), bootLoader);

    ASSERT_TRUE(sim.ok("corruptflash 0x1234"));
    program(0x1230);
    EXPECT_EQ(messagesTitled("Upload Complete"), 1);
    ASSERT_EQ(messagesTitled("Verify Error"), 1);
    const auto all = dialogs();
    EXPECT_EQ(all.back().rfind("message|Verify Error|The flash at address 01234 reads ", 0), 0U) << all.back();
    // The flash holds no verified application: it cannot be started.
    EXPECT_EQ(monitor->ok("attr LODR LODR_APPL ATTR_DIMMED").value_or(""), "1");
}

// The loader is opened and the boot loader selected while the poll thread
// uploads sixty new events: the upload gives the link up before its next read
// (no box, the counter kept), nothing meant for the application reaches the
// boot loader, and the events not yet read come once the application runs.
TEST_F(FirmwareE2E, TheLoaderWaitsForAnUploadUnderWayWhichGivesWayAndGoesOnLater) {
    constexpr int kEvents = 60;
    ASSERT_TRUE(sim.ok("events " + std::to_string(kEvents)));
    ASSERT_TRUE(sim.ok("delay 150"));  // each reply 150 ms late: the upload takes about ten seconds
    monitor.emplace(MONITOR_PROGRAM, dir.path(), sim.path());
    ASSERT_TRUE(monitor->connect());
    const std::string log = dir.path() + "/Log_file_940.csv";
    auto rows = [&] {
        std::vector<std::string> out;
        std::istringstream in(testing_support::ReadFile(log));
        for (std::string line; std::getline(in, line);) out.push_back(line);
        if (!out.empty()) out.erase(out.begin());  // the header
        return out;
    };
    ASSERT_TRUE(waitFor([&] { return rows().size() >= 3; }, 60s));
    ASSERT_LT(rows().size(), static_cast<std::size_t>(kEvents)) << "the upload ended before the loader was opened";
    openLoaderPanel();
    // The loader's hold has the link (a press that came while it waited
    // would be a click the real window never takes while it waits).
    ASSERT_TRUE(waitFor([&] {
        const std::string state = monitor->ok("state").value_or("");
        return state.find(" halt=1 ") != std::string::npos && state.find(" linkwait=0") != std::string::npos;
    }));
    ASSERT_TRUE(sim.ok("delay 0"));  // the boot loader answers at its own pace
    enterBootLoader();
    EXPECT_EQ(sim.control("bootrefused").front(), "0") << "the poll thread read on while the boot loader ran";
    const std::size_t before = rows().size();
    EXPECT_LT(before, static_cast<std::size_t>(kEvents));
    EXPECT_EQ(sim.control("newevents").front(), std::to_string(kEvents));
    for (const auto& d : dialogs()) EXPECT_EQ(d.find("|Failed|"), std::string::npos) << d;

    ASSERT_TRUE(monitor->ok("press LODR LODR_APPL"));
    ASSERT_TRUE(waitFor([&] { return sim.control("boot").front() == "application"; }));
    ASSERT_TRUE(monitor->ok("press LODR LODR_COMMANDBUTTON_7"));
    ASSERT_TRUE(waitFor([&] { return !hasPanel("LODR"); }));
    ASSERT_TRUE(waitFor([&] { return sim.control("newevents").front() == "0"; }, 120s)) << rows().size();
    const auto all = rows();
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(sim.control("bootrefused").front(), "0");
    for (const auto& d : dialogs()) EXPECT_EQ(d.find("|Failed|"), std::string::npos) << d;
}

// The panel holds the program's user interface while it programs and while
// it dumps the flash; what it shows meanwhile is what the user sees. The log
// follows its newest line through erase and write, and the flash dump shows
// its step and address at least once a second and names its file at the end.
TEST_F(FirmwareE2E, TheLogFollowsItsNewestLineAndTheFlashDumpShowsHowFarItIs) {
    const auto image = testing_support::SampleImage(0x4000);  // five frames
    openLoader();
    enterBootLoader();
    load(image);
    const auto line = [&](const char* attr) {
        return std::atoi(monitor->ok(std::string("attr LODR LODR_TEXTBOX ") + attr).value_or("-1").c_str());
    };
    const auto newestInView = [&] {
        return line("ATTR_FIRST_VISIBLE_LINE") + line("ATTR_VISIBLE_LINES") >= line("ATTR_TOTAL_LINES");
    };
    EXPECT_TRUE(newestInView()) << "after the listing";
    ASSERT_TRUE(monitor->ok("watch LODR LODR_TEXTBOX ATTR_FIRST_VISIBLE_LINE"));
    program(0x3FF0);
    EXPECT_EQ(messagesTitled("Upload Complete"), 1);
    // The first line in view moved on, and only on, as the log grew.
    const auto firstLines = watched();
    EXPECT_GE(firstLines.size(), 5u);
    for (std::size_t i = 1; i < firstLines.size(); ++i)
        EXPECT_GT(std::atoi(firstLines[i].second.c_str()), std::atoi(firstLines[i - 1].second.c_str()));
    EXPECT_TRUE(newestInView()) << "after the write";

    const std::string dump = dir.path() + "/flash-dump.txt";
    ASSERT_TRUE(monitor->ok("watch LODR LODR_TXTMG"));
    ASSERT_TRUE(monitor->ok("answer 1 " + dump));
    ASSERT_TRUE(monitor->ok("press LODR LODR_DUMPFL"));
    const std::string done = " Flash dump written to " + dump;
    ASSERT_TRUE(waitFor([&] { return monitor->value("LODR", "LODR_TXTMG").starts_with(done); }, 180s))
        << monitor->value("LODR", "LODR_TXTMG");
    const auto changes = watched();
    ASSERT_GE(changes.size(), 5u);
    double longest = 0;
    for (std::size_t i = 1; i < changes.size(); ++i)
        longest = std::max(longest, changes[i].first - changes[i - 1].first);
    EXPECT_LE(longest, 1.5) << changes.size() << " changes over " << changes.back().first - changes.front().first
                            << " s";
    EXPECT_TRUE(changes.front().second.starts_with(" Dumping Flash Add ")) << changes.front().second;
    EXPECT_TRUE(changes.back().second.starts_with(done)) << changes.back().second;
    EXPECT_EQ(monitor->value("LODR", "LODR_PROGRESS"), "100");
    EXPECT_TRUE(monitor->value("LODR", "LODR_TEXTBOX").ends_with("Upload is complete\\nFlash dump written to " + dump + "\\n"));
    EXPECT_TRUE(newestInView()) << "after the dump";
    std::ifstream in(dump);
    const auto lines = std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
    EXPECT_EQ(lines, 2048 + 4 + 16);
}

}  // namespace
