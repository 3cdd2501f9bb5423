// The battery setup: what it shows on opening, what the rings put in the
// boxes, the checks before anything goes to the controller, and "Set & Send"
// on the wire, in the settings file and in memory.

#include "tech/battery_setup.hpp"

#include <gtest/gtest.h>

#include "link/configuration.hpp"
#include "monitor/battery_config.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "platform/system/host_user.hpp"
#include "state/battery_catalogue.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// The technician panel handle: it is stored in TechPanel and later read back to check PANEL_BWEAR.
constexpr int kTech = 901;
// This box appears for text that does not fit the format. A date that does fit but is out of range
// gets this text plus "  Entered  <date>\n".
constexpr const char* kDateFormat = "Please enter the correct date\n\n   Format  MM/DD/YYYY\n";

// Strings come back unchanged and ints in decimal; a double shows as "<double>", so a wrong type
// shows up in comparisons.
std::string TextOf(const ui::CtrlValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
    if (const auto* number = std::get_if<int>(&value)) return std::to_string(*number);
    return "<double>";
}

// Frames command and payload the same way as the emulator's requests. The first byte is size plus
// one and the last byte makes the sum of command, payload and checksum a multiple of 256. For
// {0xB1, 0x04} the sum is 0xB5, so the frame is {0x03, 0xB1, 0x04, 0x4B}.
std::vector<std::uint8_t> Framed(std::vector<std::uint8_t> commandAndPayload) {
    unsigned sum = 0;
    for (std::uint8_t v : commandAndPayload) sum += v;
    commandAndPayload.insert(commandAndPayload.begin(), static_cast<std::uint8_t>(commandAndPayload.size() + 1));
    // When sum & 0xFF is 0, the cast turns 0x100 into 0.
    commandAndPayload.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return commandAndPayload;
}

class BatterySetupTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // TechPanel is set as though the technician panel were open, so Set & Send can update
        // PANEL_BWEAR on it.
        TechPanel.store(kTech);
        // An amp-hour cycle of type 1 that every case starts from.
        ServiceDate.set("1/12/2007");
        ModelType.set("PS-12350");
        Duration.set("7000");
        MaitCycle.store(3);
        log_structure.update([](MeasurementRecord& r) { r.batteryType = 1; });
        // The emulator's own battery type starts at 0, separately from the type held in the
        // record.
        emulator->modify([](sim::ControllerState& s) { s.batteryType = 0; });
    }
    int open() {
        // The panel is opened the same way as from the technician panel's setup menu item.
        Ser863SetupCallback(kTech, SYSTEM_SETUP_SETUP, kTech);
        return SetupPanel.load();
    }
    // The boxes as the technician leaves them; rings by their values.
    void fill(int type, const std::string& date, int cycle, const std::string& duration) {
        const int panel = SetupPanel.load();
        // Ring positions are the value minus an offset. Type 5 is position 4, cycle 2 is position
        // 0 ("In Weeks") and cycle 3 is position 1 ("Amp Hours").
        screen->preset(panel, SERIES863_RING, type - 1);
        screen->preset(panel, std::string(SERIES863_DATE), date);
        screen->preset(panel, SERIES863_RING_2, cycle - 2);
        screen->preset(panel, SERIES863_VALUE, duration);
    }
    void press() { SendInitBattery_Callback(SetupPanel.load(), SERIES863_UPDATE, ui::EVENT_COMMIT, 0, 0); }
    std::string text(const std::string& control) const {
        ui::CtrlValue value;
        // "<unset>" and -99 stand for a control that has no value, so they cannot be mixed up with
        // a real value.
        if (screen->getCtrlVal(SetupPanel.load(), control, value) != 0) return "<unset>";
        return TextOf(value);
    }
    int ring(const char* control) const {
        ui::CtrlValue value;
        if (screen->getCtrlVal(SetupPanel.load(), control, value) != 0) return -99;
        // If the control holds something other than an int, std::get throws, and the test fails
        // there.
        return std::get<int>(value);
    }
    // Title and text of each box, and the control that got the focus last.
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& m : screen->messages()) out.push_back(m.title + "|" + m.text);
        return out;
    }
    std::string focused() const {
        std::string last;
        // Only the last focus write counts, and the control name is the part before the first '.'.
        // For example, "X.ATTR_ACTIVE_CTRL" gives "X".
        for (const auto& w : screen->writes())
            if (w.control.ends_with(".ATTR_ACTIVE_CTRL")) last = w.control.substr(0, w.control.find('.'));
        return last;
    }
    bool sent(std::uint8_t command) const {
        const auto seen = commandsSeen();
        return std::find(seen.begin(), seen.end(), command) != seen.end();
    }
    // When the settings file has not been written, ReadFile returns "".
    std::string settingsFile() const { return ReadFile(dir.path() + "/" + kSettingsFileName); }
};

// The item texts of a ring in the panel file, in order.
std::vector<std::string> RingItems(const std::string& ring) {
    const std::string file = ReadFile(PANELS_DIR "/Roreru-863A/SERIES863.ui");
    // The search runs from the ring's name attribute to the next "</widget>". If the name is
    // missing, both finds return npos, the loop never runs and the list is empty.
    const std::size_t start = file.find("name=\"" + ring + "\"");
    const std::size_t end = file.find("</widget>", start);
    std::vector<std::string> items;
    const std::string open = "<item><property name=\"text\"><string>";
    // Each pass moves at past the opening tag and takes the text up to the next "</string>".
    for (std::size_t at = file.find(open, start); at < end; at = file.find(open, at)) {
        at += open.size();
        items.push_back(file.substr(at, file.find("</string>", at) - at));
    }
    return items;
}

TEST(BatterySetupPanelTest, RingsListTheTypesInOrderAndTheTwoCycles) {
    std::vector<std::string> types;
    // BatteryRingLabel is read from index 1, since the types are numbered from 1.
    for (int type = 1; type <= kBatteryTypes; ++type) types.emplace_back(BatteryRingLabel[type]);
    EXPECT_EQ(RingItems(SERIES863_RING), types);
    EXPECT_EQ(RingItems(SERIES863_RING_2), (std::vector<std::string>{"In Weeks", "Amp Hours"}));
}

TEST_F(BatterySetupTest, OpeningShowsTheSetupAndTakesTheHostNameAsCartEvenOnExit) {
    // The old cart, cycle, duration and type are set so the test can see that opening shows them.
    CartID.set("old cart");
    MaitCycle.store(2);
    Duration.set("26");
    log_structure.update([](MeasurementRecord& r) { r.batteryType = 12; });
    const int panel = open();
    ASSERT_GT(panel, 0);
    EXPECT_EQ(screen->popups(), std::vector<int>{panel});
    EXPECT_EQ(screen->panel(panel)->file, "Roreru-863A.uir");
    // The host name is cut to 49 characters. When no host name can be read, the old cart ID is
    // expected to stay.
    const std::string host = CutText(sys::HostName().value_or("old cart"), 49);
    EXPECT_EQ(CartID.get(), host);
    EXPECT_EQ(text(SERIES863_CART), host);
    EXPECT_EQ(text(std::string(SERIES863_DATE)), "1/12/2007");
    EXPECT_EQ(text(SERIES863_TYPE), "PS-12350");
    EXPECT_EQ(text(SERIES863_VALUE), "26");
    // Type 12 sits at ring position 11.
    EXPECT_EQ(ring(SERIES863_RING), 11);   // type 12
    EXPECT_EQ(ring(SERIES863_RING_2), 0);  // "In Weeks"

    RemoteExit_Callback(panel, SERIES863_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    EXPECT_TRUE(screen->popups().empty());
    EXPECT_FALSE(screen->isOpen(panel));
    // Leaving through the exit button keeps the host name as the cart ID, yet writes no settings
    // file and sends nothing.
    EXPECT_EQ(CartID.get(), host);
    EXPECT_TRUE(commandsSeen().empty());
    EXPECT_EQ(settingsFile(), "");
}

TEST_F(BatterySetupTest, ATypeWithoutCatalogueEntryLeavesTheRingEmptyAndSendsNothing) {
    // Type 0 has no catalogue entry, so the ring shows no item (-1).
    log_structure.update([](MeasurementRecord& r) { r.batteryType = 0; });
    open();
    EXPECT_EQ(ring(SERIES863_RING), -1);
    // A valid date is entered so that the battery type is the only error left.
    screen->preset(SetupPanel.load(), std::string(SERIES863_DATE), "3/15/2011");
    press();
    EXPECT_EQ(boxes(), std::vector<std::string>{" Data Error|Please select the Battery Type"});
    // The focus moves to the battery type ring.
    EXPECT_EQ(focused(), SERIES863_RING);
    EXPECT_TRUE(commandsSeen().empty());
    EXPECT_EQ(Halt_Flag.load(), 0);
}

TEST_F(BatterySetupTest, RingsPutTheTypesFiguresInTheBoxes) {
    const int panel = open();
    fill(12, "3/15/2011", 3, "7000");
    // In amp hours, picking type 12 fills in its duration, 192000, and its model, RB-960B.
    SetBatCallback(panel, SERIES863_RING, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(text(SERIES863_VALUE), "192000");
    EXPECT_EQ(text(SERIES863_TYPE), "RB-960B");
    EXPECT_EQ(BattText.get(), "96.0 Ah LiFePO4");

    struct Case {
        int position;  // of the cycle ring; -1 no item
        const char* duration;
        const char* cycleText;
    };
    // Position -1 selects no item; it gives a duration of 0 and the cycle text "AmpHours".
    const Case cases[] = {{0, "26", "Weeks"}, {1, "192000", "AmpHours"}, {-1, "0", "AmpHours"}};
    for (const Case& c : cases) {
        screen->preset(panel, SERIES863_RING_2, c.position);
        Main_Callback(panel, SERIES863_RING_2, ui::EVENT_COMMIT, 0, 0);
        EXPECT_EQ(text(SERIES863_VALUE), c.duration) << c.position;
        EXPECT_EQ(CycleText.get(), c.cycleText) << c.position;
    }
    // In weeks the type leaves the duration alone.
    screen->preset(panel, SERIES863_RING_2, 0);
    screen->preset(panel, SERIES863_VALUE, std::string("20"));
    // In weeks, picking a type leaves the duration the technician typed.
    SetBatCallback(panel, SERIES863_RING, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(text(SERIES863_VALUE), "20");
    EXPECT_TRUE(commandsSeen().empty());
}

TEST_F(BatterySetupTest, DatesAreCheckedBeforeAnythingIsSent) {
    const std::string entered = std::string(kDateFormat) + "  Entered  ";
    struct Case {
        const char* date;
        std::string box;  // empty: accepted
    };
    const Case cases[] = {
        {"2/30/2015", ""},  // any day 1 to 31 whatever the month
        {"12/31/2009", ""},
        {"1/1/2127", ""},
        {" 03/05/2015\t ", ""},  // blanks at the ends do not count, leading zeros do no harm
        {"13/1/2015", entered + "13/1/2015\n"},
        {"0/1/2015", entered + "0/1/2015\n"},
        {"1/32/2015", entered + "1/32/2015\n"},
        {"1/0/2015", entered + "1/0/2015\n"},
        {"1/1/2008", entered + "1/1/2008\n"},
        {"1/1/2128", entered + "1/1/2128\n"},  // beyond the controller's date
        {"1/1/15", entered + "1/1/15\n"},
        {"1-1-2015", kDateFormat},
        {"", kDateFormat},
        // Digits between two slashes and nothing else.
        {"//1//5/2015", kDateFormat},
        {"1/x/2015", kDateFormat},
        {"1/1/2015 10:30", kDateFormat},
        {"1/1/2015:PS", kDateFormat},
        {"1/1/2015x", kDateFormat},
        {"1/1/20155", kDateFormat},
        {"123/1/2015", kDateFormat},
        {"1/1/2015/", kDateFormat},
        {"1/ 1/2015", kDateFormat},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        // The panel is opened and closed again for each case, so no case starts from the state of
        // the one before.
        open();
        fill(1, c.date, 3, "7000");
        // Writes are cleared so that focused() sees only what this press moves.
        screen->clearWrites();
        emulator->clearLog();
        const std::size_t before = screen->messages().size();
        press();
        const std::vector<std::string> shown = boxes();
        if (c.box.empty()) {
            EXPECT_EQ(shown.size(), before);
            // An accepted date gives no new box, and the 0xB1 exchange is sent.
            EXPECT_TRUE(sent(0xB1));
        } else {
            ASSERT_EQ(shown.size(), before + 1);
            EXPECT_EQ(shown.back(), " Date Error|" + c.box);
            EXPECT_EQ(focused(), std::string(SERIES863_DATE));
            EXPECT_TRUE(commandsSeen().empty());
        }
        EXPECT_EQ(Halt_Flag.load(), 0);
        // Neither an accepted nor a refused date may leave the link held or the screen busy.
        EXPECT_FALSE(screen->busy());
        RemoteExit_Callback(SetupPanel.load(), SERIES863_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    }
}

TEST_F(BatterySetupTest, TheInstallDateIsKeptWithoutTheBlanksAroundIt) {
    open();
    fill(5, "  3/15/2011 ", 2, "26");
    press();
    EXPECT_TRUE(boxes().empty());
    // Blanks around the date are trimmed before it is saved, and the settings file stores it with
    // CRLF.
    EXPECT_EQ(ServiceDate.get(), "3/15/2011");
    EXPECT_NE(settingsFile().find("Service_date=3/15/2011\r\n"), std::string::npos) << settingsFile();
}

TEST_F(BatterySetupTest, AColonOrControlCharacterInModelOrCartIsRefusedBeforeAnythingIsSavedOrSent) {
    struct Case {
        const char* model;
        const char* cart;
        std::string box;
        const char* focus;
    };
    const std::string modelBox = " Data Error|The Model Type must not contain ':' or control characters.";
    // ':' separates the fields of the configuration string sent with 0xB4, as the Set & Send test
    // shows. 0x7F and the tab count as control characters here.
    const std::string cartBox = " Data Error|The Cart ID must not contain ':' or control characters.";
    const Case cases[] = {
        {"PS-12750", "Cart:7", cartBox, SERIES863_CART},
        {"PS-12750", "Cart 7\n", cartBox, SERIES863_CART},
        {"PS-12750", "Cart\x7F", cartBox, SERIES863_CART},
        {"PS:12750", "Cart 7", modelBox, SERIES863_TYPE},
        {"PS-12750\t", "Cart 7", modelBox, SERIES863_TYPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.model) + "|" + c.cart);
        // The file is read before the panel opens, so any write made while the refused setup runs
        // would show as a difference.
        const std::string settingsBefore = settingsFile();
        const int panel = open();
        const std::string cartBefore = CartID.get();
        fill(5, "3/15/2011", 2, "26");
        screen->preset(panel, SERIES863_TYPE, std::string(c.model));
        screen->preset(panel, SERIES863_CART, std::string(c.cart));
        emulator->clearLog();
        screen->clearWrites();
        const std::size_t before = screen->messages().size();
        press();
        ASSERT_EQ(boxes().size(), before + 1);
        EXPECT_EQ(boxes().back(), c.box);
        EXPECT_EQ(focused(), c.focus);
        EXPECT_TRUE(commandsSeen().empty());
        EXPECT_EQ(settingsFile(), settingsBefore);
        // The fixture's model, cart and date all stay as they were; the refusal changes nothing.
        EXPECT_EQ(ModelType.get(), "PS-12350");
        EXPECT_EQ(CartID.get(), cartBefore);
        EXPECT_EQ(ServiceDate.get(), "1/12/2007");
        EXPECT_EQ(Halt_Flag.load(), 0);
        RemoteExit_Callback(SetupPanel.load(), SERIES863_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    }
}

TEST_F(BatterySetupTest, DurationsAreCheckedAgainstTheCyclesRange) {
    const std::string weeksBox = " Date Error|Please enter the Duration Value...\n\n    Range is 1 to 32 Weeks";
    const std::string ampBox = " Data Error|Please enter the Duration value...\n\n Range  from 5000 to 9000.";
    struct Case {
        int cycle;
        const char* duration;
        std::string box;    // empty: accepted
        int durationByte;   // sent with 0xB1
    };
    // Weeks accept 1 to 32, and a number followed by text such as "26 weeks" still counts. Amp
    // hours for type 1 accept 5000 to 9000 and go out in thousands, so 5000 is sent as 5.
    const Case cases[] = {
        {2, "1", "", 1},      {2, "32", "", 32},    {2, "26 weeks", "", 26}, {2, "0", weeksBox, 0},
        {2, "33", weeksBox, 0}, {2, "weeks", weeksBox, 0},
        {3, "5000", "", 5},   {3, "9000", "", 9},   {3, "4999", ampBox, 0},  {3, "9001", ampBox, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        open();
        fill(1, "3/15/2011", c.cycle, c.duration);
        emulator->clearLog();
        const std::size_t before = screen->messages().size();
        press();
        const auto shown = boxes();
        if (c.box.empty()) {
            EXPECT_EQ(shown.size(), before);
            ASSERT_TRUE(sent(0xB1));
            EXPECT_EQ(emulator->state().maintenanceDuration, c.durationByte);
            // Duration keeps the whole text as typed, including " weeks".
            EXPECT_EQ(Duration.get(), c.duration);  // the whole text as typed
        } else {
            ASSERT_EQ(shown.size(), before + 1);
            EXPECT_EQ(shown.back(), c.box);
            EXPECT_EQ(focused(), SERIES863_VALUE);
            // A refused amp-hour value makes the box fall back to the type's default of 7000; a
            // refused week value stays as typed.
            EXPECT_TRUE(commandsSeen().empty());
            // amp-hours: the box goes back to the type's default
            EXPECT_EQ(text(SERIES863_VALUE), c.cycle == 3 ? "7000" : c.duration);
        }
        EXPECT_EQ(Halt_Flag.load(), 0);
        RemoteExit_Callback(SetupPanel.load(), SERIES863_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    }
}

TEST_F(BatterySetupTest, SetAndSendInitialisesSavesAndSendsWhatWasTyped) {
    // as in the program: a new type reported by the controller switches to its defaults first
    SetBatteryTypeChangeHandler(GetContollerConfig);
    log_structure.update([](MeasurementRecord& r) { r.sohFromController = 1; });
    SOHCalculation.store(61.5F);
    // The state-of-health values are set away from their reset values, so the reset to 100 and 1
    // can be seen.
    SOHCycleCount.store(9);
    const int panel = open();
    fill(5, "3/15/2011", 2, "26");
    screen->preset(panel, SERIES863_TYPE, std::string("PS-12750"));
    screen->preset(panel, SERIES863_CART, std::string("Cart 7"));
    std::vector<int> halt;
    // The observer records Halt_Flag at each write on the link, to show that every exchange holds
    // the link.
    backend->setWriteObserver([&] { halt.push_back(Halt_Flag.load()); });
    press();
    backend->setWriteObserver(nullptr);
    SetBatteryTypeChangeHandler(nullptr);

    EXPECT_TRUE(boxes().empty());
    std::vector<sim::Emulator::Request> requests;
    for (const auto& r : emulator->requests()) requests.push_back(r);
    // frame[0] is the length byte, so frame[1] is the command.
    const auto frameOf = [&](std::uint8_t command) -> const sim::Emulator::Request* {
        for (const auto& r : requests)
            if (r.frame.size() > 1 && r.frame[1] == command) return &r;
        return nullptr;
    };
    // type 5 in the controller's numbering, 'W', 26 weeks, 15 March 2011
    ASSERT_NE(frameOf(0xB1), nullptr);
    EXPECT_EQ(frameOf(0xB1)->frame, Framed({0xB1, 0x04, 0x00, 0x57, 0x1A, 0x0F, 0x03, 0x0B}));
    // The fields are date, model, cart, cycle, type and duration, each followed by ':'.
    const std::string config = "3/15/2011:PS-12750:Cart 7:2:5:26:";
    std::vector<std::uint8_t> expected = {0xB4};
    expected.insert(expected.end(), config.begin(), config.end());
    ASSERT_NE(frameOf(0xB4), nullptr);
    EXPECT_EQ(frameOf(0xB4)->frame, Framed(expected));
    // The configuration string is the last command sent.
    EXPECT_EQ(commandsSeen().back(), 0xB4);

    // The link is held for every exchange and released at the end.
    EXPECT_EQ(halt, std::vector<int>(halt.size(), 1));
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_FALSE(screen->busy());
    // 0.4 s before the configuration string, 0.6 s after it
    ASSERT_GE(requests.size(), 2U);
    const double configAt = requests.back().time;
    const double before = configAt - requests[requests.size() - 2].time;
    const double after = sys::MonotonicSeconds() - configAt;
    EXPECT_GE(before, 0.4);
    // The 0.45 and 0.65 bounds leave 50 ms on top of each pause.
    EXPECT_LT(before, 0.45);
    EXPECT_GE(after, 0.6);
    EXPECT_LT(after, 0.65);

    // memory and settings file hold what was typed, in weeks
    EXPECT_EQ(log_structure.get().batteryType, 5);
    // The ring now shows type 5, at position 4.
    EXPECT_EQ(ring(SERIES863_RING), 4);
    EXPECT_EQ(ServiceDate.get(), "3/15/2011");
    EXPECT_EQ(ModelType.get(), "PS-12750");
    EXPECT_EQ(CartID.get(), "Cart 7");
    EXPECT_EQ(Duration.get(), "26");
    EXPECT_EQ(MaitCycle.load(), 2);
    EXPECT_EQ(CycleText.get(), "Weeks");
    // A new battery resets the state of health to 100 with a cycle count of 1, and turns off the
    // controller as its source.
    EXPECT_EQ(SOHCalculation.load(), 100.0F);
    EXPECT_EQ(SOHCycleCount.load(), 1);
    EXPECT_EQ(log_structure.get().sohFromController, 0);
    const std::string file = settingsFile();
    for (const char* line : {"Battery_type=5", "Service_date=3/15/2011", "Model_Type=PS-12750", "Cart_ID=Cart 7",
                             "Mait_Cycle=2", "Duration=26", "Cycle_text=Weeks", "SOHCalculation=100.000000",
                             "SOHCycleCount=1"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    // the technician panel names the new battery
    ui::CtrlValue model;
    ASSERT_EQ(screen->getCtrlVal(kTech, PANEL_BWEAR, model), 0);
    EXPECT_EQ(TextOf(model), "PS-12750");
    // Set & Send keeps the setup panel open.
    EXPECT_EQ(screen->popups(), std::vector<int>{panel});  // stays open
}

TEST_F(BatterySetupTest, AmpHoursGoOutInThousands) {
    open();
    // Type 12 in amp hours, so 246000 is sent in thousands, as 246 (0xF6).
    fill(12, "3/15/2011", 3, "246000");
    press();
    const auto requests = emulator->requests();
    ASSERT_FALSE(requests.empty());
    // The first request is 0xB1, with 'A' for amp hours where the weeks case has 'W'.
    EXPECT_EQ(requests.front().frame, Framed({0xB1, 0x0B, 0x00, 0x41, 0xF6, 0x0F, 0x03, 0x0B}));
    EXPECT_EQ(MaitCycle.load(), 3);
    EXPECT_EQ(CycleText.get(), "AmpHours");
}

TEST_F(BatterySetupTest, AFailedExchangeSaysSoAndReleasesTheLink) {
    struct Case {
        int failing;       // command that gets no reply
        bool savedBefore;  // the settings file already holds the new setup
    };
    // When 0xB1 fails, nothing has been saved yet. When 0xB4 fails, the settings file already
    // holds the new setup.
    for (const Case c : {Case{0xB1, false}, Case{0xB4, true}}) {
        SCOPED_TRACE(c.failing);
        open();
        fill(1, "3/15/2011", 3, "7000");
        // Only the chosen command gets no reply; the next statement clears the fault.
        emulator->injectFault(sim::Fault::Silent, -1, 0.0, c.failing);
        press();
        emulator->injectFault(sim::Fault::None, 0);
        ASSERT_FALSE(boxes().empty());
        EXPECT_EQ(boxes().back(), "Com Error|Error in Communication");
        // After a failed exchange the link is released, and the panel stays open.
        EXPECT_EQ(Halt_Flag.load(), 0);
        EXPECT_EQ(settingsFile().find("Service_date=3/15/2011") != std::string::npos, c.savedBefore);
        EXPECT_EQ(screen->popups(), std::vector<int>{SetupPanel.load()});
        RemoteExit_Callback(SetupPanel.load(), SERIES863_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
        // The firmware kind is set back to application, so the next case starts with a link.
        FirmwareKind.store(FIRMWARE_APPLICATION);
    }
}

}  // namespace
