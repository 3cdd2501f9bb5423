// The battery catalogue's charge percent and the controller-reported type.

#include "state/battery_catalogue.hpp"
#include "monitor/battery_config.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// GetBatteryPercent reads the watts from the shared measurement record, so the helper stores them
// there first.
int PercentAt(int type, int watts) {
    log_structure.update([&](MeasurementRecord& r) { r.watts = watts; });
    return GetBatteryPercent(type);
}

TEST(BatteryCatalogueTest, ChargePercentFromTheWattsFigure) {
    struct Case {
        int type, watts, percent;
    };
    // For type 1, 470 watts reads 100, and results are truncated, not capped: 469 gives 99 and 500
    // gives 106. Types outside 1 to 22 read 0.
    const Case cases[] = {
        {1, 235, 50},  {1, 470, 100},  {1, 500, 106}, {1, 469, 99}, {6, 117, 49}, {6, 118, 50},
        {12, 1300, 105}, {4, 470, 100}, {22, 0, 0},   {15, 245, 100},
        // no battery type: no division by zero, no table overrun
        {0, 470, 0},   {23, 470, 0},   {-1, 470, 0},  {200, 470, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(PercentAt(c.type, c.watts), c.percent) << c.type << " " << c.watts;
    // Zero watts reads 0 for every catalogued type.
    for (int type = 1; type <= kBatteryTypes; ++type) EXPECT_EQ(PercentAt(type, 0), 0);
    // Clears the record so later tests do not see leftover watts.
    log_structure.set(MeasurementRecord{});
}

TEST(BatteryCatalogueTest, RowsAsTheyStand) {
    // The strings are checked exactly as stored, uneven spacing and differing model spellings
    // included.
    EXPECT_EQ(BatteryName[16], "45.0 AH LiFePO4");
    EXPECT_EQ(BatteryModel[15], "RB192A");
    EXPECT_EQ(BatteryModel[17], "RB-192A");
    EXPECT_EQ(BatteryRingLabel[1], "35.0 Ah  SLA");
    EXPECT_EQ(BatteryRingLabel[9], "38.4  Ah LiFePO4");
    EXPECT_EQ(MinAmpHours[12], 146000);
    EXPECT_EQ(MaxAmpHours[12], 246000);
    EXPECT_EQ(BatteryCapacity[16], 41.8);
    EXPECT_EQ(BatteryCapacity[22], 0.0);
    EXPECT_EQ(BatteryFactor[13], 1.2);
    EXPECT_EQ(DefaultAmpHours[23], 0);
    for (int v : BatteryPercentTable) EXPECT_EQ(v % 10, 0);
    // an index outside a table reads entry 0
    EXPECT_EQ(BatteryEntry(BatteryName, 23), "NOT USED");
    EXPECT_EQ(BatteryEntry(DefaultAmpHours, -4), 0);
    EXPECT_EQ(BatteryEntry(DefaultAmpHours, 23), 0);
}

class ControllerConfigTest : public LinkTest {};

// Type 16 is the 45.0 AH LiFePO4 row; the controller-reported type switches health to the
// controller and the cycle to amp-hours with a duration of 90000, leaving MaitCycle at 2.
TEST_F(ControllerConfigTest, ControllerTypeSwitchesToAmpHourDefaults) {
    CycleText.set("Weeks");
    Duration.set("26");
    MaitCycle.store(2);
    GetContollerConfig(16);
    EXPECT_EQ(log_structure.get().sohFromController, 1);
    EXPECT_EQ(Duration.get(), "90000");
    EXPECT_EQ(CycleText.get(), "AmpHours");
    EXPECT_EQ(BattText.get(), "45.0 AH LiFePO4");
    EXPECT_EQ(MaitCycle.load(), 2);
    // one maintenance-record request that expects no reply, after 0.1 s
    EXPECT_EQ(lastFrame(), Bytes({0x02, 0xB5, 0x4B}));
    EXPECT_NEAR(clock.elapsedSeconds(), 0.1 + 0.005, 1e-6);
}

// With the controller unplugged, only the health source changes; the cycle text stays and the
// failed exchange marks the link lost.
TEST_F(ControllerConfigTest, SilentControllerOnlySwitchesTheHealthSource) {
    CycleText.set("Weeks");
    emulator->setPlugged(false);
    GetContollerConfig(3);
    EXPECT_EQ(log_structure.get().sohFromController, 1);
    EXPECT_EQ(CycleText.get(), "Weeks");
    EXPECT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
}

}  // namespace
