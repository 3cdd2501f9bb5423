// The Cart Setup dialog: who may open it, its interval ring, the check box's
// first switch-on, Apply (save, then one report to the address just
// entered) and the URL test, against a real SOAP service on loopback.

#include "tech/cart_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "tech/access.hpp"
#include "monitor/cart_report.hpp"
#include "monitor/panels.hpp"
#include "monitor/poll_thread.hpp"
#include "state/settings.hpp"
#include "platform/profile/profile.hpp"
#include "tests/support/link_fixture.hpp"
#include "tests/support/soap_server.hpp"

using namespace testing_support;

namespace {

// CartIntervalSeconds turns a ring item into seconds and gives 0 for items outside 1 to 6.
// CartIntervalItem goes the other way: an exact match gives its item, and any other value (200,
// 900, 0) falls back to item 1, the same item as 120.
TEST(CartIntervalTest, RingItemsAndSecondsBothWays) {
    // Item values 1 to 6: "2 minutes", "5 minutes", "10 minutes", "15 minutes", "30 minutes", "1 hour".
    const std::pair<int, int> items[] = {{1, 120}, {2, 300}, {3, 600}, {4, 960}, {5, 1800}, {6, 3600}, {0, 0}, {7, 0}};
    for (const auto& [item, seconds] : items) EXPECT_EQ(CartIntervalSeconds(item), seconds) << item;
    const std::pair<int, int> shown[] = {{200, 1}, {120, 1}, {300, 2}, {600, 3}, {960, 4},
                                         {900, 1}, {1800, 5}, {3600, 6}, {0, 1}};
    for (const auto& [seconds, item] : shown) EXPECT_EQ(CartIntervalItem(seconds), item) << seconds;
}

// Each test talks to a SoapServer on loopback. SetUp deletes the settings file, so every test
// begins with nothing saved and can check exactly which keys a save writes.
class CartSetupTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_TRUE(server.started());
        ReadPassword();
        std::filesystem::remove(settingsFile());
    }
    std::string settingsFile() const { return dir.path() + "/Roreru-947.ini"; }
    // Opens the dialog through the menu item, typing password at the prompt.
    int open(const std::string& password = "CartsF!?") {
        // The hook runs while the menu callback is waiting for the password prompt. It acts only
        // once both the prompt handle and Psword_loop are nonzero. It notes whether "Learn More"
        // is visible, types the password and commits it with Enter.
        screen->onProcessEvents([this, password] {
            if (paswHandle.load() == 0 || Psword_loop.load() == 0) return;
            learnMoreShown =
                shown(paswHandle.load(), std::string(PASSW_LEARNMORE) + ".ATTR_VISIBLE") == ui::CtrlValue(1);
            screen->preset(paswHandle.load(), PASSW_PASSWORD, password);
            PasswordCallback(paswHandle.load(), PASSW_PASSWORD, ui::EVENT_COMMIT, ui::VAL_ENTER_VKEY, 0);
        });
        // The hook is cleared after the menu callback returns, so later event processing does not
        // type a password again. FleetPanel stays 0 when the password is refused, which is what
        // open() returns then.
        KRVFleetCallback(1, SYSTEM_SETUP_FLEET, 1);
        screen->onProcessEvents(nullptr);
        return FleetPanel.load();
    }
    // A failed read returns the string "<unset>" instead of a default value, so a missing control
    // fails the comparison visibly rather than matching 0.
    ui::CtrlValue shown(int panel, const std::string& control) const {
        ui::CtrlValue v;
        if (screen->getCtrlVal(panel, control, v) != 0) return std::string("<unset>");
        return v;
    }
    void press(int panel, const char* button) { FtSetupExitCallback(panel, button, ui::EVENT_COMMIT, 0, 0); }
    // Only presets the four controls and fires no callbacks; Apply is what reads them.
    void fill(int panel, const std::string& location, int on, int ringPosition, const std::string& url) {
        screen->preset(panel, FLEETSP_LOCATION, location);
        screen->preset(panel, FLEETSP_FLEETSEL, on);
        screen->preset(panel, FLEETSP_TIMEINTE, ringPosition);
        screen->preset(panel, FLEETSP_URL, url);
    }
    // The settings file's key lines, in file order.
    std::vector<std::string> keyLines() const {
        std::vector<std::string> out;
        std::istringstream in(ReadFile(settingsFile()));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty() && line[0] != '[') out.push_back(line);
        }
        return out;
    }
    bool isOpen(int panel) const {
        const auto popups = screen->popups();
        return std::find(popups.begin(), popups.end(), panel) != popups.end();
    }
    SoapServer server;
    bool learnMoreShown = false;
};

// Each of these passwords is refused silently: no dialog opens and no message box appears.
TEST_F(CartSetupTest, OnlyLevelFourOpensTheDialogAndItShowsTheSettings) {
    for (const char* password : {"FLEEtcart", "TEC", "wrong"}) {
        EXPECT_EQ(open(password), 0) << password;
        EXPECT_TRUE(screen->popups().empty()) << password;
    }
    EXPECT_TRUE(screen->messages().empty());

    FleetActive = 1;
    Cart_Location.set("Ward 3");
    URLaddress.set("http://carts.example.com");
    // 960 seconds is ring item 4, and the control holds the item minus one, so the ring shows 3.
    CartDataInterval = 960;
    const int panel = open();
    ASSERT_GT(panel, 0);
    EXPECT_TRUE(learnMoreShown) << "the prompt offers \"Learn More...\"";
    EXPECT_EQ(screen->panel(panel)->name, FLEETSP);
    EXPECT_EQ(screen->panel(panel)->file, "Roreru-863A.uir");
    EXPECT_EQ(screen->popups(), std::vector<int>{panel});
    EXPECT_EQ(shown(panel, FLEETSP_FLEETSEL), ui::CtrlValue(1));
    EXPECT_EQ(shown(panel, FLEETSP_LOCATION), ui::CtrlValue(std::string("Ward 3")));
    EXPECT_EQ(shown(panel, FLEETSP_URL), ui::CtrlValue(std::string("http://carts.example.com")));
    EXPECT_EQ(shown(panel, FLEETSP_TIMEINTE), ui::CtrlValue(3));
}

TEST_F(CartSetupTest, LearnMoreOpensTheInformationOverThePromptAndItsExitClosesOnlyIt) {
    const int prompt = 77;
    // 77 is an arbitrary prompt handle; the information page opens as the only popup, and its exit
    // sets LearnPanel back to 0.
    ASSERT_EQ(LearnMoreCallback(prompt, PASSW_LEARNMORE, ui::EVENT_COMMIT, 0, 0), 0);
    const int page = LearnPanel.load();
    ASSERT_GT(page, 0);
    EXPECT_EQ(screen->panel(page)->name, LEARN);
    EXPECT_EQ(screen->popups(), std::vector<int>{page});
    CartExitCallback(page, LEARN_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_EQ(LearnPanel.load(), 0);
}

TEST_F(CartSetupTest, TheRingTakesEffectAtOnceAndExitWritesNothing) {
    CartDataInterval = 200;
    const int panel = open();
    // 200 is not in the table, so it maps to item 1, which the control shows as 0.
    EXPECT_EQ(shown(panel, FLEETSP_TIMEINTE), ui::CtrlValue(0)) << "200 s shows \"2 minutes\"";
    screen->preset(panel, FLEETSP_TIMEINTE, 3);
    // The ring callback writes CartDataInterval at once: control 3 is item 4, which is 960
    // seconds.
    TimeInteCallback(panel, FLEETSP_TIMEINTE, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(CartDataInterval.load(), 960);
    press(panel, FLEETSP_EXIT);
    EXPECT_FALSE(isOpen(panel));
    EXPECT_EQ(CartDataInterval.load(), 960);
    // Exit keeps the changed interval in memory but writes no settings file.
    EXPECT_FALSE(std::filesystem::exists(settingsFile()));
}

// The box goes on, off and on, 30 seconds apart. LastCartSend keeps the time of the first
// switch-on, and FleetActive is still 0 because it is only taken on Apply.
TEST_F(CartSetupTest, OnlyTheFirstSwitchOnOfTheRunStampsTheLastReport) {
    const int panel = open();
    const long long first = sys::CalendarSeconds();
    for (const int on : {1, 0, 1}) {
        screen->preset(panel, FLEETSP_FLEETSEL, on);
        FleetSelCallback(panel, FLEETSP_FLEETSEL, ui::EVENT_COMMIT, 0, 0);
        clock.advance(std::chrono::seconds(30));
    }
    EXPECT_EQ(LastCartSend.load(), first);
    EXPECT_EQ(StartData.load(), 1);
    EXPECT_EQ(FleetActive.load(), 0) << "taken on Apply only";
}

TEST_F(CartSetupTest, ApplySavesInOrderThenSendsOneReportToTheAddressJustEntered) {
    // The old address is a closed port, so a report reaching the server proves it went to the URL
    // typed in the dialog.
    URLaddress.set("http://127.0.0.1:" + std::to_string(ClosedPort()));
    Cart_Location.set("Old ward");
    const int panel = open();
    fill(panel, "Ward 3, Bed 2", 1, 3, server.baseUrl());
    press(panel, FLEETSP_APPLY);

    // The keys are written in this order. The typed location loses its comma, and the same value
    // is kept in the file, in memory and in the dialog.
    EXPECT_EQ(keyLines(), (std::vector<std::string>{"CartLocation=Ward 3 Bed 2", "CartMangActive=1",
                                                    "CartDataInterval=960", "URLAddress=" + server.baseUrl()}));
    EXPECT_EQ(Cart_Location.get(), "Ward 3 Bed 2");
    EXPECT_EQ(shown(panel, FLEETSP_LOCATION), ui::CtrlValue(std::string("Ward 3 Bed 2")));
    EXPECT_EQ(FleetActive.load(), 1);
    EXPECT_EQ(CartDataInterval.load(), 960);
    EXPECT_EQ(URLaddress.get(), server.baseUrl());

    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].to, server.baseUrl() + "/CartStatusService.svc");
    EXPECT_EQ(received[0].text, CartReportLine(GatherCartReport()));
    // The report carries the location as one field between commas, so a comma inside it would
    // split the field.
    EXPECT_NE(received[0].text.find(",Ward 3 Bed 2,"), std::string::npos);
    // The clock is not advanced, so equality shows the stamp was taken during Apply.
    EXPECT_EQ(LastCartSend.load(), sys::CalendarSeconds());
    EXPECT_TRUE(screen->messages().empty());
    EXPECT_FALSE(isOpen(panel));
    EXPECT_FALSE(screen->busy());
}

TEST_F(CartSetupTest, ApplyWithTheRingUntouchedStoresTwoMinutesAndItsFailureIsAModalBox) {
    CartDataInterval = 200;
    const int panel = open();
    // Ring control 0 is item 1, so Apply stores 120 seconds even though the interval was 200 when
    // the dialog opened.
    fill(panel, "Ward 3", 0, 0, "http://127.0.0.1:" + std::to_string(ClosedPort()));
    press(panel, FLEETSP_APPLY);
    EXPECT_EQ(CartDataInterval.load(), 120);
    EXPECT_EQ(profile::ReadProfileValue("SYSTEM", "CartDataInterval", settingsFile()), "120");
    const auto dialogs = screen->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].title, "Error Wendrel");
    EXPECT_EQ(dialogs[0].kind, ui::Dialog::Kind::Message);
    // Sending to the closed port fails. The failure shows one modal message box, but LastCartSend
    // is still stamped and the dialog closes.
    EXPECT_NE(LastCartSend.load(), 0) << "a failed report still counts";
    EXPECT_FALSE(isOpen(panel));
}

// Four keys, one save: one box, and memory and the dialog keep what is in force.
TEST_F(CartSetupTest, ApplyToAnUnwritableSettingsFileShowsOneFileErrorAndTheSettingsInForce) {
    URLaddress.set(server.baseUrl());
    Cart_Location.set("Old ward");
    CartDataInterval.store(300);
    const int panel = open();
    // A directory at the settings path makes the save fail; earlier dialogs are cleared so only
    // Apply's box is counted.
    std::filesystem::create_directory(settingsFile());
    screen->clearDialogs();
    fill(panel, "Ward 3", 1, 3, "http://127.0.0.1:1");
    press(panel, FLEETSP_APPLY);

    const auto messages = screen->messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].title, "File Error");
    EXPECT_NE(messages[0].text.find(settingsFile()), std::string::npos) << messages[0].text;
    EXPECT_NE(messages[0].text.find("the file is not a regular file; not opened"), std::string::npos)
        << messages[0].text;
    // None of the four values changes in memory, even FleetActive, although the box was switched
    // on.
    EXPECT_EQ(Cart_Location.get(), "Old ward");
    EXPECT_EQ(FleetActive.load(), 0);
    EXPECT_EQ(CartDataInterval.load(), 300);
    EXPECT_EQ(URLaddress.get(), server.baseUrl());
    EXPECT_EQ(shown(panel, FLEETSP_LOCATION), ui::CtrlValue(std::string("Old ward")));
    EXPECT_EQ(shown(panel, FLEETSP_FLEETSEL), ui::CtrlValue(0));
    // The interval in force is 300 seconds, which is item 2, shown as control 1.
    EXPECT_EQ(shown(panel, FLEETSP_TIMEINTE), ui::CtrlValue(1));
    EXPECT_EQ(shown(panel, FLEETSP_URL), ui::CtrlValue(server.baseUrl()));
    EXPECT_TRUE(isOpen(panel));
    // The directory is removed so the path is a plain missing file again.
    std::filesystem::remove(settingsFile());
}

// The report still goes out once, to the address saved before.
TEST_F(CartSetupTest, ARefusedAddressKeepsTheDialogOpenAndTheOldAddressWhichGetsTheReport) {
    URLaddress.set(server.baseUrl());
    std::size_t reports = 0;
    // Each round removes the settings file, so keyLines shows only what that round's Apply wrote.
    // No round writes a URLAddress key.
    for (const std::string typed : {"zzz", "http://", "", "ftp://carts.example.com"}) {
        SCOPED_TRACE(typed);
        std::filesystem::remove(settingsFile());
        const int panel = open();
        screen->clearWrites();
        // The dialog count is taken first, so each refused address must add exactly one box.
        const std::size_t dialogs = screen->dialogs().size();
        fill(panel, "Ward 3", 1, 1, typed);
        press(panel, FLEETSP_APPLY);
        const auto all = screen->dialogs();
        ASSERT_EQ(all.size(), dialogs + 1);
        EXPECT_EQ(all.back().kind, ui::Dialog::Kind::Message);
        EXPECT_EQ(all.back().title, " URL String Error");
        EXPECT_EQ(all.back().text,
                  "Please enter the correct URL\n\n   http://255.255.255.255\n Entered " + typed + "\n");
        // The URL control is made the active control, so the user can retype the address.
        EXPECT_EQ(shown(panel, std::string(FLEETSP_URL) + ".ATTR_ACTIVE_CTRL"), ui::CtrlValue(1));
        EXPECT_TRUE(isOpen(panel));
        EXPECT_FALSE(screen->busy());
        EXPECT_EQ(keyLines(),
                  (std::vector<std::string>{"CartLocation=Ward 3", "CartMangActive=1", "CartDataInterval=300"}));
        EXPECT_EQ(URLaddress.get(), server.baseUrl());
        EXPECT_NE(LastCartSend.load(), 0);
        // LastCartSend is reset so the next round's non-zero check proves a new report was sent.
        LastCartSend.store(0);
        EXPECT_EQ(server.received().size(), ++reports);
        EXPECT_NE(server.received().back().text.find(",Ward 3,"), std::string::npos);
        // Exit closes the dialog before the next round opens it again.
        press(panel, FLEETSP_EXIT);
    }
}

TEST_F(CartSetupTest, PingShowsTheAnswerOfTheServiceAtTheTypedAddress) {
    ASSERT_TRUE(server.setTestResult("Cart store ready"));
    // URLaddress points at a closed port. The test uses the address typed in the control, which
    // was never applied, and the answer reaching the server shows the typed one was used.
    URLaddress.set("http://127.0.0.1:" + std::to_string(ClosedPort()));
    const int panel = open();
    screen->preset(panel, FLEETSP_URL, server.baseUrl());
    PingURLCallback(panel, FLEETSP_PINGURL, ui::EVENT_COMMIT, 0, 0);
    const auto dialogs = screen->dialogs();
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(dialogs[0].kind, ui::Dialog::Kind::Message);
    EXPECT_EQ(dialogs[0].title, "URLAddress");
    // The service's answer is shown followed by a newline, and the dialog stays open.
    EXPECT_EQ(dialogs[0].text, "Cart store ready\n");
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].operation, "TestWebService");
    EXPECT_EQ(received[0].to, server.baseUrl() + "/CartStatusService.svc");
    EXPECT_TRUE(isOpen(panel));
    EXPECT_FALSE(screen->busy());
}

}  // namespace
