// Start-up up to the poll thread, the tray menu and the exit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <utility>

#include "tech/access.hpp"
#include "monitor/panels.hpp"
#include "tech/passwords.hpp"
#include "state/settings.hpp"
#include "app/startup.hpp"
#include "link/link_hold.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/instance_lock.hpp"
#include "platform/system/open_document.hpp"
#include "tests/support/link_fixture.hpp"

namespace {

class StartupTest : public testing_support::LinkTest {
protected:
    void SetUp() override {
        openLink = false;
        LinkTest::SetUp();
        FirmwareKind.store(FIRMWARE_NONE);
        SetAccessDefaultsFile(dir.path() + "/none.ini");
    }
    void TearDown() override {
        GaugePanel.store(0);
        SetAccessDefaultsFile("");
        sys::SetDocumentOpener(nullptr);
        LinkTest::TearDown();
    }
    std::string settings() const { return dir.path() + "/Roreru-947.ini"; }
};

TEST_F(StartupTest, ConnectsAndReadsTheControllerInOrder) {
    ASSERT_EQ(StartMonitor(), 0);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
    // version, clock, configuration string, board version, battery type
    const auto seen = commandsSeen();
    ASSERT_GE(seen.size(), 5u);
    EXPECT_EQ(seen[0], 0x90);
    // Each of clock, configuration string, board version and battery type, in that order.
    std::vector<std::uint8_t> order;
    for (std::uint8_t c : seen)
        if (c == 0x92 || c == 0xB3 || c == 0xB6 || c == 0xBA) order.push_back(c);
    EXPECT_EQ(order, (std::vector<std::uint8_t>{0x92, 0xB3, 0xB6, 0xBA}));

    const int gauge = GaugePanel.load();
    ASSERT_GT(gauge, 0);
    const auto panel = screen->panel(gauge);
    EXPECT_EQ(panel->name, KRV_863);
    EXPECT_TRUE(panel->visible) << "HideNurseGuage is 1 in a new settings file";
    EXPECT_EQ(std::get<std::string>(panel->attributes.at("ATTR_TITLE")), "KRV power Monitor 947 V1.13.2");
    EXPECT_EQ(screen->trayTooltip(), "Roreru 947 Application\rRight mouse click for\rMenu Options");
    const auto tray = screen->trayItems();
    ASSERT_EQ(tray.size(), 3u);
    EXPECT_EQ(tray[0], std::make_pair(std::string("Exit Roreru 947 Application "), true));
    EXPECT_EQ(tray[2], std::make_pair(std::string("Display Nurses Screen  "), false));
    EXPECT_FALSE(HostName.get().empty());
}

TEST_F(StartupTest, TheTitleIsCutAndAHiddenWindowComesBackFromTheTray) {
    InitSettingsFile();
    ASSERT_TRUE(profile::WritePrivateProfileString("APPLICATION", "NursePanelTitle", std::string(80, 'T'), settings()));
    ASSERT_TRUE(profile::WritePrivateProfileString("APPLICATION", "HideNurseGuage", "0", settings()));
    ASSERT_EQ(StartMonitor(), 0);
    const int gauge = GaugePanel.load();
    EXPECT_EQ(std::get<std::string>(screen->panel(gauge)->attributes.at("ATTR_TITLE")), std::string(55, 'T'));
    EXPECT_FALSE(screen->panel(gauge)->visible);

    for (int i = 0; i < 2; ++i) {
        screen->chooseTrayItem(3);
        EXPECT_TRUE(screen->panel(gauge)->visible);
        HrdCanCallback(gauge, KRV_863_COMMANDBUTTON_2, ui::EVENT_COMMIT, 0, 0);
        EXPECT_FALSE(screen->panel(gauge)->visible);
        screen->chooseTrayItem(3);
        exit_Callback(gauge, "", ui::EVENT_CLOSE, 0, 0);
        EXPECT_FALSE(screen->panel(gauge)->visible);
    }
    EXPECT_FALSE(screen->quitCode().has_value()) << "hiding never ends the program";
}

TEST_F(StartupTest, WithoutANotificationAreaTheGaugeIsOnlyEverMinimised) {
    screen->setTrayAvailable(false);
    InitSettingsFile();
    ASSERT_TRUE(profile::WritePrivateProfileString("APPLICATION", "HideNurseGuage", "0", settings()));
    ASSERT_EQ(StartMonitor(), 0);
    const int gauge = GaugePanel.load();
    const auto attribute = [&](const char* name) {
        const auto attributes = screen->panel(gauge)->attributes;
        const auto it = attributes.find(name);
        return it == attributes.end() ? -1 : std::get<int>(it->second);
    };
    EXPECT_TRUE(screen->panel(gauge)->visible);
    EXPECT_EQ(attribute("ATTR_HAS_TASKBAR_BUTTON"), 1);

    HrdCanCallback(gauge, KRV_863_COMMANDBUTTON_2, ui::EVENT_COMMIT, 0, 0);
    EXPECT_TRUE(screen->panel(gauge)->visible);
    EXPECT_EQ(attribute("ATTR_WINDOW_ZOOM"), ui::VAL_MINIMIZE);
    screen->setPanelAttribute(gauge, "ATTR_WINDOW_ZOOM", ui::VAL_NO_ZOOM);
    exit_Callback(gauge, "", ui::EVENT_CLOSE, 0, 0);
    EXPECT_TRUE(screen->panel(gauge)->visible);
    EXPECT_EQ(attribute("ATTR_WINDOW_ZOOM"), ui::VAL_MINIMIZE);
}

TEST_F(StartupTest, ASecondInstanceIsRefused) {
    auto held = sys::InstanceLock::Acquire(dir.path());
    ASSERT_TRUE(held);
    EXPECT_EQ(WinMain(), -1);
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "Roreru-947");
    EXPECT_EQ(screen->messages()[0].text, " The system has detected another instance\nof series-940 is loaded....\n");
    EXPECT_TRUE(commandsSeen().empty());
}

// Only another running copy's lock refuses a start: a lock that can be made
// nowhere lets the monitor start, and the debug log says why.
TEST_F(StartupTest, ALockThatCanBeMadeNowhereLetsTheMonitorStartAndIsTraced) {
    std::filesystem::create_directory(dir.path() + "/roreru947.lock");
    ASSERT_TRUE(profile::WritePrivateProfileString("APPLICATION", "Debug", "1", settings()));
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const char* temp = std::getenv("TMPDIR");
    const std::string savedRuntime = runtime ? runtime : "", savedTemp = temp ? temp : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", "/sys/kernel", 1);  // not even root may make a file there
    const int started = StartMonitor();
    if (runtime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (temp) ::setenv("TMPDIR", savedTemp.c_str(), 1);
    else ::unsetenv("TMPDIR");

    EXPECT_EQ(started, 0);
    EXPECT_TRUE(screen->messages().empty());
    EXPECT_FALSE(commandsSeen().empty()) << "start-up went on to the controller";
    const std::string log = debugLog();
    EXPECT_NE(log.find(" No instance lock could be made: started without one\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" Instance lock " + dir.path() + "/roreru947.lock: the file is not a regular file; not opened\r\n"),
              std::string::npos)
        << log;
}

TEST_F(StartupTest, WithoutAControllerStartUpGoesOn) {
    emulator->setPlugged(false);
    ASSERT_EQ(StartMonitor(), 0);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
    EXPECT_EQ(ui::GetCtrlInt(GaugePanel.load(), "KRV_863_TEXTMSG_28.ATTR_VISIBLE", -1), 1);
}

TEST_F(StartupTest, SoftwareExitDiscardsTheGaugeAndEndsTheLoop) {
    ASSERT_EQ(StartMonitor(), 0);
    const int gauge = GaugePanel.load();
    SoftExitCallback(0, SYSTEM_FILE_SOFTEXIT, 0);
    EXPECT_EQ(GaugePanel.load(), 0);
    EXPECT_FALSE(screen->isOpen(gauge));
    EXPECT_EQ(screen->quitCode(), 0);
}

TEST_F(StartupTest, HelpOpensOnlyAPlainFileOfTheProgramDirectory) {
    std::vector<std::string> opened;
    sys::SetDocumentOpener([&](const std::string& path) {
        opened.push_back(path);
        return true;
    });
    std::ofstream(dir.path() + "/Manual.pdf") << "manual";
    for (const char* name : {"Manual.pdf", "../etc/passwd", "/etc/passwd", "sub/x.pdf", ""}) {
        ManualName.set(name);
        HelpCallback(0, SYSTEM_HELP_CONTENTS, 0);
    }
    EXPECT_EQ(opened, (std::vector<std::string>{dir.path() + "/Manual.pdf"}));
}

TEST_F(StartupTest, HelpSaysWhichManualItLookedForAndWhere) {
    bool viewer = true;
    sys::SetDocumentOpener([&](const std::string&) { return viewer; });
    std::ofstream(dir.path() + "/Manual.pdf") << "manual";
    const struct {
        const char* name;
        bool viewer;
        std::string said;  // empty: the manual opens and nothing is said
    } cases[] = {
        {"Manual.pdf", true, ""},
        {"Roreru 953 Manual.pdf", true, "The manual Roreru 953 Manual.pdf was not found in the folder\n" + dir.path()},
        {"Manual.pdf", false,
         "The manual\n" + dir.path() + "/Manual.pdf\ncould not be opened: no viewer for it was found."},
        {"../Manual.pdf", true,
         "ManualName in Roreru-947.ini names no file of the folder\n" + dir.path() + "\n(it holds \"../Manual.pdf\")."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->clearDialogs();
        ManualName.set(c.name);
        viewer = c.viewer;
        HelpCallback(0, SYSTEM_HELP_CONTENTS, 0);
        const auto said = screen->messages();
        if (c.said.empty()) {
            EXPECT_TRUE(said.empty());
            continue;
        }
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0].title, "Help");
        EXPECT_EQ(said[0].text, c.said);
    }
}

TEST_F(StartupTest, ASettingsFileTooLargeToReadIsSaidAndTheDefaultsApply) {
    {
        std::ofstream big(settings(), std::ios::binary);
        big << "[SYSTEM]\nBaudRate=9600\n" << std::string(5u << 20, ';');
    }
    ASSERT_EQ(StartMonitor(), 0);
    bool said = false;
    for (const auto& m : screen->messages())
        said = said || (m.title == "Roreru-947" &&
                        m.text == "The settings file Roreru-947.ini is too large to be read.\n"
                                  "The default settings apply; the file is left as it is.");
    EXPECT_TRUE(said);
}

// The whole run with a technician's tool on the user-interface thread
// waiting for the link, which another thread keeps; the wait's first
// draw-only pass delivers the exit. Never returns when the exit ends the run
// there; says on standard error what ran otherwise.
void RunWhileAToolWaits(ui::RecordingUi& screen, const std::function<void()>& deliverExit) {
    screen.onRunUserInterface([&] {
        // Real time from here on: on the virtual clock the poll thread's
        // passes (each moves it on) would bring the wait to its limit at once.
        // The virtual clock stays alive, so a pass still inside it is safe.
        sys::SetClock(nullptr);
        std::atomic<bool> kept{false};
        std::thread([&kept] {
            const LinkHold other;
            kept.store(true);
            for (;;) ::pause();
        }).detach();
        while (!kept.load()) std::this_thread::yield();
        bool delivered = false;
        screen.onProcessDraw([&] {
            if (!std::exchange(delivered, true)) deliverExit();
        });
        const LinkHold tool;
        std::fputs("the tool started\n", stderr);
    });
    WinMain();
    std::fputs("the run returned\n", stderr);
}

// The exit comes while a tool waits for the poll thread to let go of the
// link: the tray's exit or "Software Exit" delivered by the wait's painting
// (as a screen reader's action would be), or a SIGTERM. The run ends right
// there with status 0, as after its event loop, and the tool never starts.
TEST_F(StartupTest, AnExitWhileAToolWaitsForTheLinkEndsTheRunThereAndTheToolNeverStarts) {
    GTEST_FLAG_SET(death_test_style, "fast");
    ASSERT_TRUE(profile::WritePrivateProfileString("APPLICATION", "Debug", "1", settings()));
    const struct {
        const char* name;
        std::function<void()> deliver;
    } exits[] = {
        {"the tray's exit", [this] { screen->chooseTrayItem(1); }},
        {"Software Exit", [] { SoftExitCallback(0, SYSTEM_FILE_SOFTEXIT, 0); }},
        {"SIGTERM", [] { ::raise(SIGTERM); }},
    };
    for (const auto& exit : exits) {
        SCOPED_TRACE(exit.name);
        std::filesystem::remove(dir.path() + "/System_Log.txt");
        EXPECT_EXIT(RunWhileAToolWaits(*screen, exit.deliver), ::testing::ExitedWithCode(0),
                    ::testing::Not(::testing::HasSubstr("the tool started")));
        EXPECT_NE(debugLog().find(" The program ends while a tool waits for the controller link\r\n"),
                  std::string::npos)
            << debugLog();
    }
}

}  // namespace
