// The gauge window and its technician-panel twins: time texts and captions,
// the blinking colon, level lamps, the battery-low popup latches, version
// texts, the charge lamp and the controller's clock text.

#include "monitor/gauge.hpp"

#include <algorithm>

#include "monitor/panels.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

class GaugeTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        gauge = screen->loadPanel(0, kGaugeFile, KRV_863);
        tech = screen->loadPanel(0, kTechFile, PANEL);
        GaugePanel.store(gauge);
        TechPanel.store(tech);
        ActiveScreen.store(1);
    }

    // Reads a control as text and returns "<unset>" when getCtrlVal fails or "<not text>" when the
    // value holds another type, so a failed expectation names the cause instead of throwing from
    // std::get.
    std::string Text(int panel, const std::string& control) {
        ui::CtrlValue value;
        if (screen->getCtrlVal(panel, control, value) != 0) return "<unset>";
        const auto* text = std::get_if<std::string>(&value);
        return text ? *text : "<not text>";
    }
    // Integer twin of Text: -1000 means the read failed and -2000 means the value is not an int;
    // no lamp, level or visibility flag checked here takes either value.
    int Int(int panel, const std::string& control) {
        ui::CtrlValue value;
        if (screen->getCtrlVal(panel, control, value) != 0) return -1000;
        const auto* number = std::get_if<int>(&value);
        return number ? *number : -2000;
    }
    // One good gauge reading.
    void Reading(int level, int minutesLeft = 30) {
        // The third setGauge argument is the watts figure; the watts test shows that a nonzero
        // value ends up as the technician time text.
        emulator->setGauge(static_cast<std::uint16_t>(level), static_cast<std::uint16_t>(minutesLeft), 0);
        // Each call is one reading pass that writes whichever panels are open. Only good readings
        // move the colon phase, as the discarded-reading test shows.
        Update_Gauge();
    }
    int BatteryLowLoads() const {
        const auto loads = screen->loads();
        // Counts every load of the BatteryLow panel so far in the test, so each rise of one means
        // one new popup.
        return static_cast<int>(std::count(loads.begin(), loads.end(), std::string(BatteryLow)));
    }
    void SetVersion(std::uint8_t kind, std::uint8_t major, std::uint8_t minor) {
        // The version requests read this emulated controller state, so set it before calling
        // CheckFirmwarePresent or Update_Device_Version.
        emulator->modify([&](sim::ControllerState& s) {
            s.firmwareKind = kind;
            s.versionMajor = major;
            s.versionMinor = minor;
        });
    }

    int gauge = 0;
    int tech = 0;
};

TEST_F(GaugeTest, WattsShowOnTheOpenTechnicianPanel) {
    emulator->setGauge(10, 30, 2355);
    // With ActiveScreen at 0 the technician time control is never written, so reading it fails.
    ActiveScreen.store(0);
    Update_Gauge();
    ui::CtrlValue value;
    EXPECT_NE(screen->getCtrlVal(tech, PANEL_TIME, value), 0) << "panel not active";
    ActiveScreen.store(1);
    Update_Gauge();
    ASSERT_EQ(screen->getCtrlVal(tech, PANEL_TIME, value), 0);
    // The watts figure drops its last digit: 2355 shows as "235".
    EXPECT_EQ(std::get<std::string>(value), "235");
}

TEST_F(GaugeTest, ControllerClockTextGoesToPanelAndStore) {
    DebugMode.store(1);
    Update_Time();
    // The clock text has a leading space and unpadded fields, and the same string is stored in
    // log_structure.
    EXPECT_EQ(Text(tech, PANEL_TIME), " 12:0:0");
    EXPECT_EQ(log_structure.get().time, " 12:0:0");
    emulator->injectFault(sim::Fault::Silent, -1);
    Update_Time();
    // With debug on, a silent controller makes Update_Time log its failure with code 8.
    EXPECT_NE(debugLog().find("Failed Update Time. Error Code = 8"), std::string::npos);
}

TEST_F(GaugeTest, TimeTextAndCaption) {
    struct Case {
        int minutes;
        char onBattery, charging;
        const char* time;
        const char* caption;
    };
    // Traced cases: 4290 minutes on AC while charging shows "71:30". 4320 minutes, or 9999 on
    // battery, shows dashes and "Calculating Time...". On battery, "Time to Discharge" wins even
    // with the charging flag set. With both flags clear the caption is the trickle one.
    const Case cases[] = {
        {71 * 60 + 30, 0, 1, "71:30", "Time to Charge"},
        {72 * 60, 0, 1, "--:--", "Calculating Time..."},
        {9999, 1, 0, "--:--", "Calculating Time..."},
        {65, 1, 1, "01:05", "Time to Discharge"},
        {0, 0, 0, "00:00", "On Trickle Charge"},
    };
    for (const Case& c : cases) {
        AC_Status.store(c.onBattery);
        charging.store(c.charging);
        toggle_flag.store(1);  // this reading shows the colon
        Reading(8, c.minutes);
        EXPECT_EQ(Text(gauge, KRV_863_TIMEMETER_MSG), c.time) << c.minutes;
        EXPECT_EQ(Text(gauge, KRV_863_TEXTMSG_14), c.caption) << c.minutes;
        EXPECT_EQ(Text(tech, PANEL_TIMEMETER_MSG), c.time) << c.minutes;
        EXPECT_EQ(Text(tech, PANEL_TEXTMSG_4), c.caption) << c.minutes;
        // ghours and gminutes keep the raw split even when dashes are shown: 9999 becomes 166 and
        // 39.
        EXPECT_EQ(ghours.load(), c.minutes / 60);
        EXPECT_EQ(gminutes.load(), c.minutes % 60);
    }
}

TEST_F(GaugeTest, ColonAlternatesWithABlankStartingWithTheBlank) {
    std::vector<std::string> shown;
    // A fresh fixture starts on the blank phase, and the phase flips on every good reading, the
    // dashed ones included, which blink as "-- --".
    for (int minutes : {125, 125, 125, 9999, 9999}) {
        Reading(8, minutes);
        shown.push_back(Text(gauge, KRV_863_TIMEMETER_MSG));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"02 05", "02:05", "02 05", "--:--", "-- --"}));
}

TEST_F(GaugeTest, LevelAboveSixteenShowsAsSixteen) {
    // The clamp applies to LED_level and the ring meter alike, and the ring frame colour is set to
    // 0xFF0000 at this level. Exactly one lamp of KRV_GAUGE[0..16] is lit.
    Reading(20, 45);
    EXPECT_EQ(LED_level.load(), 16);
    EXPECT_EQ(Int(tech, PANEL_RINGMETER), 16);
    EXPECT_EQ(Int(tech, std::string(PANEL_RINGMETER) + ".ATTR_FRAME_COLOR"), 0xFF0000);
    for (int i = 0; i <= 16; ++i) EXPECT_EQ(Int(gauge, KRV_GAUGE[i]), i == 16 ? 1 : 0) << i;

    // A lower reading clears the lamp at 16 and lights only lamp 3.
    Reading(3);
    for (int i = 0; i <= 16; ++i) EXPECT_EQ(Int(gauge, KRV_GAUGE[i]), i == 3 ? 1 : 0) << i;
}

TEST_F(GaugeTest, BatteryLowPopupAtTheFirstTwoAndTheFirstOneOnBatteryOnly) {
    // The pass on AC raises no popup, so it leaves the latches as the battery pass needs them.
    for (char onBattery : {0, 1}) {
        AC_Status.store(onBattery);
        std::vector<int> loadsAfter;
        // On battery, the first 2 loads a popup and the repeat does not. The first 1 loads a
        // second popup, and 0 loads none.
        for (int level : {3, 2, 2, 1, 1, 0}) {
            Reading(level);
            loadsAfter.push_back(BatteryLowLoads());
        }
        if (onBattery)
            EXPECT_EQ(loadsAfter, (std::vector<int>{0, 1, 1, 2, 2, 2}));
        else
            EXPECT_EQ(loadsAfter, (std::vector<int>{0, 0, 0, 0, 0, 0}));
    }
    // Both popups are still up; the newer one is on top.
    ASSERT_EQ(screen->popups().size(), 2u);
    // battery_low_panel holds the handle of the most recent popup.
    EXPECT_EQ(battery_low_panel.load(), screen->popups().back());
}

TEST_F(GaugeTest, ANewPopupAtALevelNeedsTheLevelToRiseAboveItFirst) {
    AC_Status.store(1);
    Reading(2);
    ASSERT_EQ(BatteryLowLoads(), 1);
    AC_Status.store(0);
    // Readings taken on AC neither raise a popup nor reset the level-2 latch.
    Reading(2);
    Reading(2);
    AC_Status.store(1);
    Reading(2);
    EXPECT_EQ(BatteryLowLoads(), 1);
    // Only a level above 2 re-arms its latch, so the next 2 loads a second popup.
    Reading(3);
    Reading(2);
    EXPECT_EQ(BatteryLowLoads(), 2);
}

TEST_F(GaugeTest, OkClosesOnlyItsOwnPopup) {
    AC_Status.store(1);
    Reading(2);
    // Two popups must be open at once so the test can show that closing one leaves the other.
    const int first = battery_low_panel.load();
    Reading(2);
    Reading(1);
    const int second = battery_low_panel.load();
    ASSERT_NE(first, second);

    // A value-change event is ignored. Only EVENT_COMMIT closes the panel given as the first
    // argument, and the callback returns 0 for it.
    BatteryLow_Callback(first, BatteryLow_COMMANDBUTTON, ui::EVENT_VAL_CHANGED, 0, 0);
    EXPECT_EQ(screen->popups(), (std::vector<int>{first, second}));
    EXPECT_EQ(BatteryLow_Callback(first, BatteryLow_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(screen->popups(), (std::vector<int>{second}));
    EXPECT_FALSE(screen->isOpen(first));
    EXPECT_EQ(battery_low_panel.load(), 0);
}

TEST_F(GaugeTest, FailedOrDiscardedReadingChangesNothingShown) {
    DebugMode.store(1);
    AC_Status.store(1);
    Reading(2, 90);
    const auto before = screen->writes().size();
    // A level above 16 with more than an hour left is thrown away by the read.
    Reading(20, 120);
    emulator->injectFault(sim::Fault::Silent, -1);
    // A silent controller makes the read fail with code 8. The fault is cleared afterwards so
    // later readings work.
    Reading(1, 10);
    emulator->injectFault(sim::Fault::None, 0);

    const auto writes = screen->writes();
    for (std::size_t i = before; i < writes.size(); ++i)
        EXPECT_EQ(writes[i].control, std::string(PANEL_RINGMETER) + ".ATTR_FRAME_COLOR");
    EXPECT_EQ(ghours.load(), 1);
    EXPECT_EQ(gminutes.load(), 30);
    EXPECT_EQ(LED_level.load(), 2);
    EXPECT_EQ(BatteryLowLoads(), 1);
    EXPECT_NE(debugLog().find("Failed reading gauge. Error Code = 101"), std::string::npos);
    EXPECT_NE(debugLog().find("Failed reading gauge. Error Code = 8"), std::string::npos);
    // The colon phase did not move either.
    Reading(2, 90);
    // The first good reading showed the blank. The two bad ones did not flip the phase, so this
    // reading shows the colon.
    EXPECT_EQ(Text(gauge, KRV_863_TIMEMETER_MSG), "01:30");
}

TEST_F(GaugeTest, ClosedPanelsAreNotWrittenButFiguresAreKept) {
    GaugePanel.store(0);
    ActiveScreen.store(0);
    screen->clearWrites();
    // With neither panel open, the reading is still clamped to 16 and its minutes are kept, but
    // nothing is written.
    Reading(20, 50);
    EXPECT_TRUE(screen->writes().empty());
    EXPECT_EQ(LED_level.load(), 16);
    EXPECT_EQ(gminutes.load(), 50);
}

TEST_F(GaugeTest, VersionTextsByFirmwareKind) {
    struct Case {
        std::uint8_t kind;
        const char* present;  // CheckFirmwarePresent
        const char* device;   // Update_Device_Version
    };
    // 0xA1 reads as App and 0x1A as Boot. For any other kind, CheckFirmwarePresent says "Unknown
    // Firmware" with two spaces, while Update_Device_Version falls back to Boot.
    const Case cases[] = {
        {0xA1, "App 3.05", "App 3.05"},
        {0x1A, "Boot 3.05", "Boot 3.05"},
        {0x55, "Unknown Firmware  3.05", "Boot 3.05"},
    };
    for (const Case& c : cases) {
        SetVersion(c.kind, 3, 5);
        iVersion_number.store(0);
        EXPECT_EQ(CheckFirmwarePresent(), 0);
        EXPECT_EQ(FirmwareKind.load(), c.kind);
        EXPECT_EQ(FirmVersion.get(), c.present);
        // gcFirmVersion and the panel text get "\n\r" appended. Update_Device_Version below writes
        // no suffix.
        EXPECT_EQ(gcFirmVersion.get(), std::string(c.present) + "\n\r");
        EXPECT_EQ(Text(tech, PANEL_VERSION), std::string(c.present) + "\n\r");
        // The minor number is printed with two digits, and iVersion_number = major*1000 +
        // minor*10: 3 and 5 give 3050, 2 and 14 give 2140.
        EXPECT_EQ(iVersion_number.load(), 3050);
        EXPECT_EQ(major.load(), 3);
        EXPECT_EQ(minor.load(), 5);

        SetVersion(c.kind, 3, 5);
        iVersion_number.store(0);
        // Setting FirmVersion beforehand shows that Update_Device_Version fills gcFirmware and
        // leaves FirmVersion alone.
        FirmVersion.set("kept");
        Update_Device_Version();
        EXPECT_EQ(gcFirmware.get(), c.device);
        EXPECT_EQ(Text(tech, PANEL_VERSION), c.device);
        EXPECT_EQ(iVersion_number.load(), 3050);
        EXPECT_EQ(FirmVersion.get(), "kept");
    }
    // Another version: the numbers follow.
    SetVersion(0xA1, 2, 14);
    CheckFirmwarePresent();
    EXPECT_EQ(FirmVersion.get(), "App 2.14");
    EXPECT_EQ(iVersion_number.load(), 2140);
}

TEST_F(GaugeTest, NoLinkNoticeFollowsTheVersionRequest) {
    const std::string gaugeNotice = std::string(KRV_863_TEXTMSG_28) + ".ATTR_VISIBLE";
    const std::string techNotice = std::string(PANEL_TEXTMSG) + ".ATTR_VISIBLE";
    DebugMode.store(1);
    ASSERT_EQ(CheckFirmwarePresent(), 0);
    EXPECT_EQ(Int(gauge, gaugeNotice), 0);
    EXPECT_EQ(Int(tech, techNotice), 0);

    emulator->injectFault(sim::Fault::Silent, -1);
    // A failed request returns -1 and marks the link as lost. The version texts and numbers from
    // the earlier good request stay as they were.
    EXPECT_EQ(CheckFirmwarePresent(), -1);
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
    EXPECT_EQ(Int(gauge, gaugeNotice), 1);
    EXPECT_EQ(Int(tech, techNotice), 1);
    EXPECT_EQ(FirmVersion.get(), "App 3.05");
    EXPECT_EQ(gcFirmVersion.get(), "App 3.05\n\r");
    EXPECT_EQ(iVersion_number.load(), 3050);
    EXPECT_EQ(major.load(), 3);
    // The version request reads whatever came and reports the short read.
    EXPECT_NE(debugLog().find("Failed reading version. Error Code = " + std::to_string(COM_READ_FAILED)),
              std::string::npos);

    emulator->injectFault(sim::Fault::None, 0);
    // Once the link answers again, the request succeeds and the no-link notice is hidden.
    EXPECT_EQ(CheckFirmwarePresent(), 0);
    EXPECT_EQ(Int(gauge, gaugeNotice), 0);
}

TEST_F(GaugeTest, DeviceVersionFailureShowsAMessageOnlyWithDebugOn) {
    // The first call runs without a fault so gcFirmware already holds "App 3.05" before the
    // failing calls.
    Update_Device_Version();
    emulator->injectFault(sim::Fault::Silent, -1);
    FirmwareKind.store(FIRMWARE_APPLICATION);
    Update_Device_Version();
    EXPECT_TRUE(screen->messages().empty());
    DebugMode.store(1);
    Update_Device_Version();
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "Communication Error");
    EXPECT_EQ(screen->messages()[0].text, "Communication Error " + std::to_string(COM_READ_FAILED));
    EXPECT_EQ(screen->dialogs()[0].kind, ui::Dialog::Kind::Message);
    // Unlike CheckFirmwarePresent, a failed Update_Device_Version changes neither FirmwareKind nor
    // gcFirmware.
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_APPLICATION);
    EXPECT_EQ(gcFirmware.get(), "App 3.05");
}

TEST_F(GaugeTest, ChargeLampBlinksWhileChargingOutsideRecovery) {
    struct Step {
        int charging, recovery, lamp;
    };
    // While charging outside recovery the lamp toggles 1, 0, 1. Recovery or no charging forces 0,
    // and the next charging step starts again at 1.
    const Step steps[] = {{1, 0, 1}, {1, 0, 0}, {1, 0, 1}, {1, 1, 0}, {0, 0, 0}, {1, 0, 1}, {0, 1, 0}};
    for (const Step& s : steps) {
        BlinkChargeLight(s.charging, s.recovery, 1, gauge);
        EXPECT_EQ(Int(gauge, KRV_863_LED_4), s.lamp);
        EXPECT_EQ(Int(tech, PANEL_LED_4), s.lamp);
    }
    screen->clearWrites();
    // With the third argument 0, only the panel passed in is written, once.
    BlinkChargeLight(1, 0, 0, gauge);
    ASSERT_EQ(screen->writes().size(), 1u);
    EXPECT_EQ(screen->writes()[0].panel, gauge);
}

}  // namespace
