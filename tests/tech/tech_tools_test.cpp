// The technician panel's tools against the emulated controller: meter views,
// the LED, fan and buzzer tests, the switches with their check marks, sleep,
// the status panel, the about box, the two value popups and the offered
// routines nothing calls.

#include "tech/tech_tools.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "link/link_hold.hpp"
#include "link/configuration.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "monitor/progress_popup.hpp"
#include "tech/tech_panel.hpp"
#include "monitor/unit_values.hpp"
#include "state/battery_catalogue.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

constexpr int kTech = 902;
constexpr int kGauge = 901;

class TechToolsTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        TechPanel.store(kTech);
        GaugePanel.store(kGauge);
        emulator->clearLog();
    }
    int value(int panel, const std::string& control) const {
        ui::CtrlValue v;
        if (screen->getCtrlVal(panel, control, v) != 0) return -1;
        return std::get<int>(v);
    }
    std::string text(int panel, const std::string& control) const {
        ui::CtrlValue v;
        if (screen->getCtrlVal(panel, control, v) != 0) return "<unset>";
        return std::get<std::string>(v);
    }
    int visible(const char* control) const { return value(kTech, std::string(control) + ".ATTR_VISIBLE"); }
    int checked(const char* item) const { return screen->getMenuItemAttribute(kTech, item, "ATTR_CHECKED"); }
    // The frames the controller saw, each from the count byte through the checksum.
    std::vector<std::vector<std::uint8_t>> frames() const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const auto& r : emulator->requests()) out.push_back(r.frame);
        return out;
    }
    std::vector<std::string> boxes() const {
        std::vector<std::string> out;
        for (const auto& d : screen->dialogs()) out.push_back(d.title + "|" + d.text);
        return out;
    }
};

using Frames = std::vector<std::vector<std::uint8_t>>;


TEST_F(TechToolsTest, SwitchingToVoltsAndAmpsAndBackLeavesExactlyThePowerGroupVisible) {
    const char* voltAmp[] = {PANEL_NUMERICGAUGE, PANEL_NUMERICGAUGE_2, PANEL_VOLTMETER_MSG, PANEL_AMPMETER_MSG,
                             PANEL_TEXTMSG_2,    PANEL_DECORATION,     PANEL_DECORATION_7};
    const char* power[] = {PANEL_NUMERICGAUGE_3, PANEL_POWMET_MSG, PANEL_DECORATION_10};
    const auto expectView = [&](int mode) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(MeterMode.load(), mode);
        EXPECT_EQ(value(kTech, PANEL_TOGGLEBUTTON_6), mode == 0 ? 1 : 0);
        EXPECT_EQ(value(kTech, PANEL_TOGGLEBUTTON_7), mode == 1 ? 1 : 0);
        for (const char* c : voltAmp) EXPECT_EQ(visible(c), mode == 1 ? 1 : 0) << c;
        for (const char* c : power) EXPECT_EQ(visible(c), mode == 0 ? 1 : 0) << c;
        EXPECT_FALSE(screen->busy());
    };
    MeterMode.store(0);
    EXPECT_EQ(CheckBox7_Callback(kTech, PANEL_TOGGLEBUTTON_7, ui::EVENT_COMMIT, 0, 0), 0);
    expectView(1);
    EXPECT_EQ(CheckBox6_Callback(kTech, PANEL_TOGGLEBUTTON_6, ui::EVENT_COMMIT, 0, 0), 0);
    expectView(0);
    // each switch refreshes its meters from a fresh A/D read
    EXPECT_EQ(commandsSeen(), Bytes({0x96, 0x96}));
    EXPECT_NE(text(kTech, PANEL_VOLTMETER_MSG), "<unset>");
    EXPECT_NE(text(kTech, PANEL_POWMET_MSG), "<unset>");
}

TEST_F(TechToolsTest, TheLedTestHoldsThePollThreadOffUntilItsBoxIsDismissed) {
    std::vector<std::pair<int, std::size_t>> atWrite;  // Halt_Flag and boxes shown at each write
    backend->setWriteObserver([&] { atWrite.push_back({Halt_Flag.load(), screen->dialogs().size()}); });
    screen->preset(kTech, PANEL_LEDTEST, 1);
    EXPECT_EQ(LED_Test_Callback(kTech, PANEL_LEDTEST, ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(frames(), Frames{RequestFrame({0xB0, 0x03})});
    EXPECT_EQ(atWrite, (std::vector<std::pair<int, std::size_t>>{{1, 0}}));
    EXPECT_EQ(boxes(), std::vector<std::string>{"LED Display| LED Test is in progress.. \n Please wait till the "
                                                "test is finished\n before pressing the [OK] button.."});
    EXPECT_EQ(emulator->state().ledTests, 1);
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(value(kTech, PANEL_LEDTEST), 0);

    // switched off: nothing is sent; and a test that ends while another
    // operation holds the link leaves it held for that one
    LinkHold other;
    emulator->clearLog();
    LED_Test_Callback(kTech, PANEL_LEDTEST, ui::EVENT_COMMIT, 0, 0);
    EXPECT_TRUE(frames().empty());
    screen->preset(kTech, PANEL_LEDTEST, 1);
    LED_Test_Callback(kTech, PANEL_LEDTEST, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(emulator->state().ledTests, 2);
    EXPECT_EQ(Halt_Flag.load(), 1);
    other.release();
    EXPECT_EQ(Halt_Flag.load(), 0);
    backend->setWriteObserver(nullptr);
}

TEST_F(TechToolsTest, FanAndBuzzerRunWhileTheirBoxIsUpWhateverTheToggleShows) {
    struct Case {
        const char* name;
        std::function<int()> press;
        const char* toggle;
        Frames frames;
        std::string box;
    };
    const Case cases[] = {
        {"fan", [] { return FAN_Test_Callback(kTech, PANEL_FANTEST, ui::EVENT_COMMIT, 0, 0); }, PANEL_FANTEST,
         {RequestFrame({0xB0, 0x01, 0x01}), RequestFrame({0xB0, 0x01, 0x00})}, "Fan Test|    The Fan ON    "},
        {"buzzer", [] { return Buzz_Test_Callback(kTech, PANEL_BUZZTEST, ui::EVENT_COMMIT, 0, 0); }, PANEL_BUZZTEST,
         {RequestFrame({0xB0, 0x02, 0x00}), RequestFrame({0xB0, 0x02, 0x01})}, "Buzzer Test|    The buzzer is ON    "},
    };
    for (const Case& c : cases) {
        for (int shown : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (shown ? " toggle on" : " toggle off"));
            emulator->clearLog();
            std::vector<std::size_t> boxesAtWrite;
            const std::size_t before = screen->dialogs().size();
            backend->setWriteObserver([&] { boxesAtWrite.push_back(screen->dialogs().size() - before); });
            screen->preset(kTech, c.toggle, shown);
            EXPECT_EQ(c.press(), 0);
            backend->setWriteObserver(nullptr);
            EXPECT_EQ(frames(), c.frames);
            EXPECT_EQ(boxesAtWrite, (std::vector<std::size_t>{0, 1})) << "on before the box, off after it";
            EXPECT_EQ(boxes().back(), c.box);
            EXPECT_EQ(value(kTech, c.toggle), 0);
            EXPECT_EQ(Halt_Flag.load(), 0);
        }
    }
}

TEST_F(TechToolsTest, StatusPanelLightsOneLampPerBitOfTheLastStatusRead) {
    struct Case {
        int word1, word2;
        std::vector<std::string> lit;
    };
    const Case cases[] = {
        {0x5000, 0x0040, {STATUS_LED_2, STATUS_LED_4, STATUS_LED_12}},
        {0x4000, 0, {STATUS_LED_2}},         {0x2000, 0, {STATUS_LED_3}},  {0x1000, 0, {STATUS_LED_4}},
        {0x0800, 0, {STATUS_LED_5}},         {0x0400, 0, {STATUS_LED_6}},  {0x0080, 0, {STATUS_LED_10}},
        {0x0040, 0, {STATUS_LED_9}},         {0, 0x0040, {STATUS_LED_12}}, {0, 0x0020, {STATUS_LED_13}},
        // bits of the other word, or no lamp's bit, light nothing
        {0x0020 | 0x0100 | 0x0007, 0x4000 | 0x0080, {}},
    };
    const std::vector<std::string> lamps = {STATUS_LED_2, STATUS_LED_3,  STATUS_LED_4,  STATUS_LED_5, STATUS_LED_6,
                                            STATUS_LED_10, STATUS_LED_9, STATUS_LED_12, STATUS_LED_13};
    log_structure.update([](MeasurementRecord& r) { r.batteryType = 5; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word1);
        status.store(c.word1);
        status2.store(c.word2);
        ActiveScreen.store(1);
        SysStatusCallback(kTech, SYSTEM_VIEW_STATUS, kTech);
        const int panel = StatusPanel.load();
        ASSERT_GT(panel, 0);
        EXPECT_EQ(screen->panel(panel)->file, kDialogFile);
        EXPECT_EQ(screen->panel(panel)->name, STATUS);
        EXPECT_EQ(screen->popups().back(), panel);
        EXPECT_EQ(ActiveScreen.load(), 3);
        std::vector<std::string> lit;
        for (const std::string& lamp : lamps) {
            const int v = value(panel, lamp);
            ASSERT_TRUE(v == 0 || v == 1) << lamp;
            if (v == 1) lit.push_back(lamp);
        }
        EXPECT_EQ(lit, c.lit);
        EXPECT_EQ(text(panel, STATUS_STRING), std::string(BatteryName[5]));
        EXPECT_EQ(value(panel, std::string(STATUS_STRING_2) + ".ATTR_VISIBLE"), 0);
        EXPECT_EQ(value(panel, std::string(STATUS_TEXTMSG) + ".ATTR_VISIBLE"), 0);

        EXPECT_EQ(StatusExitCallback(panel, STATUS_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0), 0);
        EXPECT_EQ(StatusPanel.load(), 0);
        EXPECT_FALSE(screen->isOpen(panel));
        EXPECT_EQ(ActiveScreen.load(), 3);
    }
    EXPECT_TRUE(frames().empty()) << "the panel shows the status read last";
}

TEST_F(TechToolsTest, SleepGoesOutOnlyWhenConfirmed) {
    const std::string box =
        "Sleep Mode|Sleep Mode Activated \n\nThe Unit will go into Sleep \nMode in (10) Ten Minutes.\n\n Please SAVE "
        "ALL WORK and shutdown\n the system following the Windows\n Shutdown Procedure..\n";
    screen->answer({0, {}});
    SetSleepModeCallback(kTech, SYSTEM_SETUP_SLEEP, kTech);
    EXPECT_EQ(boxes(), std::vector<std::string>{box});
    EXPECT_TRUE(screen->dialogs().back().defaultNo) << "a stray Enter declines";
    EXPECT_TRUE(frames().empty());

    SetSleepModeCallback(kTech, SYSTEM_SETUP_SLEEP, kTech);
    EXPECT_EQ(frames(), Frames{RequestFrame({0xB0, 0x07})});
    // the control-callback twin nothing uses asks the same
    screen->answer({0, {}});
    SleepModeCallback(kTech, "", ui::EVENT_COMMIT, 0, 0);
    SleepModeCallback(kTech, "", ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(boxes().back(), box);
    EXPECT_EQ(emulator->state().sleeps, 2);
}

TEST_F(TechToolsTest, CheckMarksMoveOnlyWhenTheCommandWentOut) {
    struct Case {
        const char* name;
        ui::MenuCallback choose;
        std::vector<std::uint8_t> frame;
        const char* chosen;
        const char* other;
    };
    const Case cases[] = {
        {"buzzer enable", EnableCallback, RequestFrame({0xB2, 0x00}), SYSTEM_SETUP_BUZZER_ENABLE,
         SYSTEM_SETUP_BUZZER_DISABLE},
        {"buzzer disable", DisableCallback, RequestFrame({0xB2, 0x01}), SYSTEM_SETUP_BUZZER_DISABLE,
         SYSTEM_SETUP_BUZZER_ENABLE},
        {"AC enable", ACenabCallback, RequestFrame({0xBB, 0x01}), SYSTEM_SETUP_AC_ENABLE, SYSTEM_SETUP_AC_DISABLE},
        {"AC disable", ACdisaCallback, RequestFrame({0xBB, 0x00}), SYSTEM_SETUP_AC_DISABLE, SYSTEM_SETUP_AC_ENABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ui::SetMenuItemAttribute(kTech, c.chosen, "ATTR_CHECKED", 0);
        ui::SetMenuItemAttribute(kTech, c.other, "ATTR_CHECKED", 1);

        emulator->setPlugged(false);
        const std::size_t before = screen->dialogs().size();
        c.choose(kTech, c.chosen, kTech);
        EXPECT_EQ(checked(c.chosen), 0);
        EXPECT_EQ(checked(c.other), 1);
        ASSERT_EQ(screen->dialogs().size(), before + 1);
        EXPECT_EQ(boxes().back(), "Com Error|Error in Communication");

        emulator->setPlugged(true);
        emulator->clearLog();
        c.choose(kTech, c.chosen, kTech);
        c.choose(kTech, c.chosen, kTech);  // twice: sent twice, the mark stays
        EXPECT_EQ(frames(), (Frames{c.frame, c.frame}));
        EXPECT_EQ(checked(c.chosen), 1);
        EXPECT_EQ(checked(c.other), 0);
        EXPECT_EQ(screen->dialogs().size(), before + 1);
        EXPECT_FALSE(screen->busy());
    }
    EXPECT_EQ(emulator->state().acModule, 0);
    EXPECT_EQ(emulator->state().status2 & 0x0040, 0x0040) << "the controller reports the buzzer disabled";
}

TEST_F(TechToolsTest, AboutBoxShowsVersionDeviceSerialAndFirmware) {
    DescriptionBuf.set("SERIES 947/953");
    SerialNumberBuf.set("KRV-1001");
    gcFirmware.set("App 3.05");
    Board_Version.set("F");
    AboutCallback(kTech, SYSTEM_HELP_ABOUT, kTech);
    const int panel = about_panel.load();
    ASSERT_GT(panel, 0);
    EXPECT_EQ(screen->panel(panel)->file, kTechFile);
    EXPECT_EQ(screen->panel(panel)->name, ABOUTMAIN);
    EXPECT_EQ(screen->popups().back(), panel);
    EXPECT_EQ(text(panel, ABOUTMAIN_TEXTMSG_4), std::string("Version ") + VersionString + "  ");
    EXPECT_EQ(text(panel, ABOUTMAIN_SERIES), "SERIES 947/953");
    EXPECT_EQ(text(panel, ABOUTMAIN_SNTXT), "SN# KRV-1001");
    EXPECT_EQ(text(panel, ABOUTMAIN_FIRMWARE), "Firm.# App 3.05-F");
    EXPECT_EQ(AboutExCallback(panel, ABOUTMAIN_ABOUT, ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(about_panel.load(), 0);
    EXPECT_FALSE(screen->isOpen(panel));
}

TEST_F(TechToolsTest, OnlyFactorsAndMinutesWithinThePanelsRangesAreSent) {
    FirmSetup(kTech, "", kTech);
    PowerSaveMode(kTech, "", kTech);
    const int factorPanel = gmenu_Unitinfo.load();
    const int savePanel = gmenu_PSave.load();
    ASSERT_GT(factorPanel, 0);
    ASSERT_GT(savePanel, 0);
    struct Case {
        int panel;
        const char* field;
        const char* button;
        ui::CtrlCallback press;
        ui::CtrlValue typed;
        Frames sent;
    };
    const Case cases[] = {
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, 800, {RequestFrame({0xB7, 0x20, 0x03})}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, 1200, {RequestFrame({0xB7, 0xB0, 0x04})}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, std::string(" 1100 "),
         {RequestFrame({0xB7, 0x4C, 0x04})}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, 799, {}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, 1201, {}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, 1000.5, {}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, std::string(""), {}},
        {factorPanel, FIRMINFO_FATSET, FIRMINFO_UPDATE, Update_Callback, std::string("1000x"), {}},
        {savePanel, PSAVE_FATSET, PSAVE_UPDATE, Psave_Callback, 0, {RequestFrame({0xBD, 0x00, 0x00})}},
        {savePanel, PSAVE_FATSET, PSAVE_UPDATE, Psave_Callback, 255, {RequestFrame({0xBD, 0xFF, 0x00})}},
        {savePanel, PSAVE_FATSET, PSAVE_UPDATE, Psave_Callback, std::string("180"), {RequestFrame({0xBD, 0xB4, 0x00})}},
        {savePanel, PSAVE_FATSET, PSAVE_UPDATE, Psave_Callback, 256, {}},
        {savePanel, PSAVE_FATSET, PSAVE_UPDATE, Psave_Callback, -1, {}},
        {savePanel, PSAVE_FATSET, PSAVE_UPDATE, Psave_Callback, std::string(""), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field + std::string(" ") +
                     std::visit([](const auto& v) { std::ostringstream s; s << v; return s.str(); }, c.typed));
        emulator->clearLog();
        screen->preset(c.panel, c.field, c.typed);
        EXPECT_EQ(c.press(c.panel, c.button, ui::EVENT_COMMIT, 0, 0), 0);
        EXPECT_EQ(frames(), c.sent);
        EXPECT_EQ(Halt_Flag.load(), 0);
    }
    EXPECT_EQ(emulator->state().voltsFactor, 1100);
    EXPECT_EQ(emulator->state().powerSave, 180);
}

TEST_F(TechToolsTest, RetrieveShowsTheStoredValueAndExitClosesThePopup) {
    emulator->modify([](sim::ControllerState& s) {
        s.voltsFactor = 1050;
        s.powerSave = 90;
    });
    FirmSetup(kTech, "", kTech);
    PowerSaveMode(kTech, "", kTech);
    const int factorPanel = gmenu_Unitinfo.load();
    const int savePanel = gmenu_PSave.load();
    Update_Callback(factorPanel, FIRMINFO_RETRIVE, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(value(factorPanel, FIRMINFO_FATSET), 1050);
    EXPECT_EQ(value(factorPanel, FIRMINFO_FACTOR), 1050);
    Psave_Callback(savePanel, PSAVE_RETRIVE, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(value(savePanel, PSAVE_FATSET), 90);
    EXPECT_EQ(value(savePanel, PSAVE_FACTOR), 90);
    EXPECT_EQ(commandsSeen(), Bytes({0xB8, 0xBE}));

    Psave_Callback(savePanel, PSAVE_EXITBUT, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(gmenu_PSave.load(), 0);
    EXPECT_FALSE(screen->isOpen(savePanel));
    EXPECT_TRUE(screen->isOpen(factorPanel));
    FirmExit_Callback(factorPanel, FIRMINFO_EXITBUT, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(gmenu_Unitinfo.load(), 0);
    EXPECT_FALSE(screen->isOpen(factorPanel));
    EXPECT_EQ(commandsSeen(), Bytes({0xB8, 0xBE}));
}

std::vector<std::string> GaugeLamps() {
    std::vector<std::string> lamps(std::begin(KRV_GAUGE), std::end(KRV_GAUGE));
    for (const char* lamp : {KRV_863_LED, KRV_863_LED_1, KRV_863_LED_3, KRV_863_DEEP_DISCHARGE, KRV_863_SHUT_DOWN,
                             KRV_863_BATTERY_LOW})
        lamps.push_back(lamp);
    return lamps;
}
const std::vector<std::string> kTechLamps = {PANEL_LED_1,       PANEL_LED_3,     PANEL_LED_4,
                                             PANEL_BATTERY_LOW, PANEL_SHUT_DOWN, PANEL_DEEP_DISCHARGE};

TEST_F(TechToolsTest, ClearAllLedsDarkensTheGaugeLampsOfItsSkinsAndTheTechnicianLamps) {
    for (int skin : {0, 1, 2}) {
        SCOPED_TRACE(skin);
        NURES_guage.store(skin);
        screen->clearWrites();
        ClearAllLEDS();
        std::vector<std::string> gauge, tech;
        for (const auto& w : screen->writes()) {
            EXPECT_EQ(std::get<int>(w.value), 0) << w.control;
            (w.panel == kGauge ? gauge : tech).push_back(w.control);
        }
        EXPECT_EQ(gauge, skin <= 1 ? GaugeLamps() : std::vector<std::string>{});
        EXPECT_EQ(tech, kTechLamps);
    }
}

TEST_F(TechToolsTest, LedDemoWalksTheLampsAndTheRingHalfASecondAStep) {
    std::vector<std::string> lit;  // lamps switched on and ring indexes, in order
    const double start = clock.elapsedSeconds();
    LED_demo_test();
    for (const auto& w : screen->writes()) {
        const int on = std::get<int>(w.value);
        if (w.control == PANEL_RINGMETER) lit.push_back("ring " + std::to_string(on));
        else if (on == 1) lit.push_back(w.control);
    }
    std::vector<std::string> expected;
    const std::vector<std::string> gauge = GaugeLamps();
    for (int step = 1; step <= 24; ++step) {
        // lamp numbers 2 to 24 run through the gauge lamps; 15 + step past 24 lights none
        const int number = 15 + step;
        if (number <= 24) expected.push_back(gauge[static_cast<std::size_t>(number - 2)]);
        expected.push_back("ring " + std::to_string(step));
    }
    expected.push_back(KRV_863_BATTERY_LOW);
    expected.push_back(PANEL_BATTERY_LOW);
    EXPECT_EQ(lit, expected);
    EXPECT_NEAR(clock.elapsedSeconds() - start, 24 * 0.5 + 0.5, 1e-9);
    // everything dark at the end, cursor back
    const auto writes = screen->writes();
    ASSERT_GE(writes.size(), 29u);
    for (std::size_t i = writes.size() - 29; i < writes.size(); ++i) EXPECT_EQ(std::get<int>(writes[i].value), 0);
    EXPECT_FALSE(screen->busy());
    EXPECT_TRUE(frames().empty());
}

TEST_F(TechToolsTest, TheOfferedPopupRoutines) {
    const int below = ui::OpenPopup(kDialogFile, STATUS);
    const int top = ui::OpenPopup(kTechFile, ABOUTMAIN);
    EXPECT_EQ(DIstBoardCallback(top, "", ui::EVENT_COMMIT, 0, 0), 0);
    AboutExitCallback(top, "", ui::EVENT_COMMIT, 0, 0);  // only the close event counts
    EXPECT_EQ(screen->popups(), (std::vector{below, top}));
    AboutExitCallback(top, "", ui::EVENT_CLOSE, 0, 0);
    EXPECT_EQ(screen->popups(), std::vector{below});
    for (const ui::CtrlCallback& exit : {ui::CtrlCallback(ExitTextScreen), ui::CtrlCallback(DistExit_Callback)}) {
        const int popup = ui::OpenPopup(kDialogFile, STATUS);
        exit(popup, "", ui::EVENT_CLOSE, 0, 0);
        EXPECT_EQ(screen->popups().back(), popup);
        EXPECT_EQ(exit(popup, "", ui::EVENT_COMMIT, 0, 0), 0);
        EXPECT_EQ(screen->popups(), std::vector{below});
    }

    giStopUpland.store(5);
    ReadEECallback(below, "", ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(giStopUpland.load(), 5);
    screen->answer({1, {}});
    ReadEECallback(below, "", ui::EVENT_CLOSE, 0, 0);
    EXPECT_EQ(giStopUpland.load(), 1);
    screen->answer({0, {}});
    ReadEECallback(below, "", ui::EVENT_CLOSE, 0, 0);
    EXPECT_EQ(giStopUpland.load(), 0);
    EXPECT_EQ(boxes().back(), "Message Info| Do you want to stop the upload Process??");
}

TEST_F(TechToolsTest, TheMaintenanceFileIsCreatedOrEmptied) {
    const std::string path = dir.path() + "/Maintenance_file.txt";
    Load_Maintenance_file();
    EXPECT_EQ(ReadFile(path), "");
    EXPECT_TRUE(std::ifstream(path).good());
    std::ofstream(path) << "old";
    Load_Maintenance_file();
    EXPECT_EQ(ReadFile(path), "");
}

}  // namespace
