// Temperatures and power meters: what is stored, what is shown, colour bands,
// units, and the readings that are dropped.

#include "monitor/temperatures.hpp"

#include "link/configuration.hpp"
#include "link/readings.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// Fill colours in 0xRRGGBB form, which the thermometer fill-colour attribute is expected to hold
// after an update.
constexpr int kGreen = 0x00FF00, kYellow = 0xFFFF00, kRed = 0xFF0000, kDarkRed = 0x800000;
// A marker colour is preset before an update, so a test can tell whether the update wrote the fill
// colour at all or left it alone.
constexpr int kUntouched = 0x123456;

// Loads the technician panel and stores its handle in TechPanel. It sets ActiveScreen to 1 so that
// updates write to the screen; with 0 the store still changes but nothing is written.
class TemperaturesTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        tech = screen->loadPanel(0, kTechFile, PANEL);
        TechPanel.store(tech);
        ActiveScreen.store(1);
    }

    ui::CtrlValue Value(const std::string& control) {
        // The value starts as "<unset>", so a control that was never written reads back as that
        // text, and the meter tests rely on this.
        ui::CtrlValue value = std::string("<unset>");
        screen->getCtrlVal(tech, control, value);
        return value;
    }
    int Int(const std::string& control) {
        const ui::CtrlValue v = Value(control);
        // A value of another type gives -1000 instead of letting std::get throw, so a type
        // mismatch fails the comparison.
        return std::holds_alternative<int>(v) ? std::get<int>(v) : -1000;
    }
    double Double(const std::string& control) {
        const ui::CtrlValue v = Value(control);
        return std::holds_alternative<double>(v) ? std::get<double>(v) : -1000.0;
    }
    std::string Text(const std::string& control) {
        const ui::CtrlValue v = Value(control);
        return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : "<not text>";
    }
    int Colour(const char* therm) { return Int(std::string(therm) + ".ATTR_FILL_COLOR"); }

    void SetAD(std::initializer_list<std::pair<int, int>> words) {
        emulator->modify([&](sim::ControllerState& s) {
            // Every A-to-D word is cleared first, so any word not listed reads 0 on each call.
            s.ad = {};
            for (auto [index, value] : words) s.ad[static_cast<std::size_t>(index)] = static_cast<std::int16_t>(value);
        });
    }

    int tech = 0;
};

// The set holds two controller sensors, then the three batteries. Thermometer 1 shows the larger
// controller reading: 62 of 58 and 62, then 40 of 40 and 40. Batteries one to three show on
// thermometers 2 to 4.
TEST_F(TemperaturesTest, StoresTheSetAndShowsTheHotterControllerSensor) {
    emulator->setTemperatures({58, 62, 30, 47, -5, 24});
    EXPECT_EQ(Update_Temperature(), 1);
    EXPECT_EQ(log_structure.get().temps, (std::array<std::int8_t, 6>{58, 62, 30, 47, -5, 24}));
    EXPECT_EQ(ControllerTemp.load(), 62);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_1), 62);
    EXPECT_EQ(Colour(PANEL_NUMERICTHERM_1), kYellow);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_2), 47);
    EXPECT_EQ(Colour(PANEL_NUMERICTHERM_2), kYellow);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_3), -5);
    EXPECT_EQ(Colour(PANEL_NUMERICTHERM_3), kGreen);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_4), 24);

    emulator->setTemperatures({40, 40, 30, 20, 20, 20});
    Update_Temperature();
    EXPECT_EQ(ControllerTemp.load(), 40);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_1), 40);
}

TEST_F(TemperaturesTest, ColourBandsKeepTheOldColourOnABoundary) {
    struct Case {
        int celsius, controller, battery;
    };
    // Controller sensor: green to 59, yellow 61 to 64, red from 66. Battery: green to 44, yellow
    // 46 to 49, red 51 to 64, dark red from 66. An exact 45, 50 (battery), 60 (controller) or 65
    // (both) leaves the preset marker in place.
    const Case cases[] = {
        {-128, kGreen, kGreen},    {44, kGreen, kGreen},         {45, kGreen, kUntouched},
        {46, kGreen, kYellow},     {49, kGreen, kYellow},        {50, kGreen, kUntouched},
        {51, kGreen, kRed},        {59, kGreen, kRed},           {60, kUntouched, kRed},
        {61, kYellow, kRed},       {64, kYellow, kRed},          {65, kUntouched, kUntouched},
        {66, kRed, kDarkRed},      {100, kRed, kDarkRed},
    };
    for (const Case& c : cases) {
        for (const char* therm : {PANEL_NUMERICTHERM_1, PANEL_NUMERICTHERM_2, PANEL_NUMERICTHERM_4})
            screen->preset(tech, std::string(therm) + ".ATTR_FILL_COLOR", kUntouched);
        // -128 fits int8 exactly, so the lowest reading is covered without wrapping.
        const auto t = static_cast<std::int8_t>(c.celsius);
        // Battery two (thermometer 3) is held at 0 and not checked here.
        emulator->setTemperatures({t, t, 0, t, 0, t});
        ASSERT_EQ(Update_Temperature(), 1);
        EXPECT_EQ(Colour(PANEL_NUMERICTHERM_1), c.controller) << c.celsius;
        EXPECT_EQ(Colour(PANEL_NUMERICTHERM_2), c.battery) << c.celsius;
        EXPECT_EQ(Colour(PANEL_NUMERICTHERM_4), c.battery) << c.celsius;
        EXPECT_EQ(Int(PANEL_NUMERICTHERM_2), c.celsius);
    }
}

// Shown values are converted and cut, not rounded: 21 C is 69.8 F and shows 69, and 47 C shows
// 116. The colour still follows the Celsius bands, so 47 is yellow, and the store keeps -5.
TEST_F(TemperaturesTest, FahrenheitIsShownButColoursAndStoreStayCelsius) {
    giTemp_select_cel.store(1);
    emulator->setTemperatures({21, 20, 0, -5, 25, 47});
    Update_Temperature();
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_1), 69);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_2), 23);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_3), 77);
    EXPECT_EQ(Int(PANEL_NUMERICTHERM_4), 116);  // 116.6 cut
    EXPECT_EQ(Colour(PANEL_NUMERICTHERM_4), kYellow);
    EXPECT_EQ(log_structure.get().temps[3], -5);
}

TEST_F(TemperaturesTest, ImplausibleOrFailedSetsChangeNothing) {
    DebugMode.store(1);
    emulator->setTemperatures({30, 30, 30, 30, 30, 30});
    Update_Temperature();
    const auto stored = log_structure.get().temps;
    screen->clearWrites();

    // A battery reading of 101 drops the whole set even though the call returns 1. A silent link
    // returns COM_TIMEOUT and, in debug mode, logs error code 8. Clearing the writes beforehand
    // lets the test prove that nothing was shown.
    emulator->setTemperatures({30, 30, 30, 30, 101, 30});
    EXPECT_EQ(Update_Temperature(), 1);
    emulator->injectFault(sim::Fault::Silent, -1);
    EXPECT_EQ(Update_Temperature(), COM_TIMEOUT);

    EXPECT_EQ(log_structure.get().temps, stored);
    EXPECT_EQ(ControllerTemp.load(), 30);
    EXPECT_TRUE(screen->writes().empty());
    EXPECT_NE(debugLog().find("Failed reading temperarture. Error Code = 8\r\n"), std::string::npos);
}

TEST_F(TemperaturesTest, ClosedTechnicianPanelStillGetsTheStore) {
    ActiveScreen.store(0);
    // ControllerTemp still takes the larger controller reading, 51, with the panel closed.
    emulator->setTemperatures({50, 51, 0, 41, 42, 43});
    EXPECT_EQ(Update_Temperature(), 1);
    EXPECT_EQ(log_structure.get().temps[5], 43);
    EXPECT_EQ(ControllerTemp.load(), 51);
    EXPECT_TRUE(screen->writes().empty());
}

TEST_F(TemperaturesTest, WattsOnAcUseTheLoadCurrent) {
    screen->preset(tech, PANEL_TEXTMSG_2, std::string("     "));
    // Word 2 is battery volts times 100, word 3 battery amps times 100, and word 4 load amps times
    // 100. On AC the watts are 24.00 V × 51.44 A = 1234.56, and the text shows "1234". The spaces
    // preset in TEXTMSG_2 are replaced with "".
    SetAD({{2, 2400}, {3, -300}, {4, 5144}});
    Update_PowerMeters();
    const MeasurementRecord r = log_structure.get();
    EXPECT_EQ(r.battVoltsX100, 2400);
    EXPECT_EQ(r.battAmpsX100, -300);
    EXPECT_EQ(r.loadAmpsX100, 5144);
    EXPECT_NEAR(Double(PANEL_NUMERICGAUGE_3), 1234.56, 1e-9);
    EXPECT_EQ(Text(PANEL_POWMET_MSG), "1234");
    EXPECT_EQ(Text(PANEL_TEXTMSG_2), "");
    EXPECT_EQ(Text(PANEL_VOLTMETER_MSG), "<unset>");  // mode 0 shows only watts
}

// On battery in mode 1, volts show 24.5. The amp meter shows battery current clamped at zero, so
// -3.00 A shows 0.0, while the store keeps -300. The watts text is left unset.
TEST_F(TemperaturesTest, OnBatteryANegativeCurrentShowsAsZero) {
    AC_Status.store(1);
    MeterMode.store(1);
    SetAD({{2, 2450}, {3, -300}, {4, 900}});
    Update_PowerMeters();
    EXPECT_EQ(log_structure.get().battAmpsX100, -300);
    EXPECT_DOUBLE_EQ(Double(PANEL_NUMERICGAUGE), 24.5);
    EXPECT_EQ(Text(PANEL_VOLTMETER_MSG), "24.5");
    EXPECT_DOUBLE_EQ(Double(PANEL_NUMERICGAUGE_2), 0.0);
    EXPECT_EQ(Text(PANEL_AMPMETER_MSG), " 0.0");
    EXPECT_EQ(Text(PANEL_POWMET_MSG), "<unset>");
}

TEST_F(TemperaturesTest, MeterTextsAreCutToFourCharacters) {
    MeterMode.store(1);
    // Load amps are divided by 100 and cut to four characters: 123.45 becomes "123.", and 5.00 is
    // padded to " 5.0".
    const std::pair<int, const char*> cases[] = {{12345, "123."}, {1234, "12.3"}, {500, " 5.0"}, {0, " 0.0"}};
    for (auto [loadAmps, text] : cases) {
        SetAD({{4, loadAmps}});
        Update_PowerMeters();
        EXPECT_EQ(Text(PANEL_AMPMETER_MSG), text) << loadAmps;
    }
}

TEST_F(TemperaturesTest, GarbledOrFailedAdReadingsAreDropped) {
    DebugMode.store(1);
    SetAD({{2, 2400}, {3, 100}, {4, 200}});
    Update_PowerMeters();
    const MeasurementRecord before = log_structure.get();
    screen->clearWrites();

    for (int word = 0; word < 4; ++word) {
        // Any of words 0 to 3 above 4000 drops the whole set, even with a valid load word. The
        // four bad packets are logged, the store is unchanged and nothing is written.
        SetAD({{word, 4001}, {4, 700}});
        Update_PowerMeters();
    }
    emulator->injectFault(sim::Fault::Silent, -1);
    Update_PowerMeters();

    EXPECT_TRUE(screen->writes().empty());
    const MeasurementRecord after = log_structure.get();
    EXPECT_EQ(after.loadAmpsX100, before.loadAmpsX100);
    EXPECT_EQ(after.battVoltsX100, before.battVoltsX100);
    EXPECT_EQ(after.battAmpsX100, before.battAmpsX100);
    const std::string log = debugLog();
    std::size_t bad = 0;
    for (auto at = log.find("Bad Power Meter Packet"); at != std::string::npos;
         at = log.find("Bad Power Meter Packet", at + 1))
        ++bad;
    EXPECT_EQ(bad, 4u);
    EXPECT_NE(log.find("Failed reading A to D. Error Code = 8"), std::string::npos);

    // 4000 is still plausible, and load amps have no limit.
    emulator->injectFault(sim::Fault::None, 0);
    // 4000 is accepted as a limit that is not exceeded, and the load word has no limit, so 5000 is
    // stored.
    SetAD({{0, 4000}, {4, 5000}});
    Update_PowerMeters();
    EXPECT_EQ(log_structure.get().loadAmpsX100, 5000);
}

TEST(RoundValueTest, RoundsToTens) {
    // Rounds in place to the nearest ten, with halves going up: 45 becomes 50, 5 becomes 10, and
    // -15 becomes -10. Also -7 becomes 0, and 32761 becomes 32760 without overflowing.
    const std::pair<std::int16_t, std::int16_t> cases[] = {{47, 50}, {44, 40}, {45, 50}, {-7, 0},
                                                           {-15, -10}, {0, 0}, {5, 10}, {32761, 32760}};
    for (auto [in, out] : cases) {
        std::int16_t value = in;
        Round_Value(value);
        EXPECT_EQ(value, out) << in;
    }
}

}  // namespace
