// The technician's controller values: read through the link and shown in
// their dialogs, written back from what the dialogs hold; the meters' ranges.

#include "monitor/unit_values.hpp"

#include <tuple>

#include "link/packet.hpp"
#include "monitor/panels.hpp"
#include "monitor/temperatures.hpp"
#include "tests/support/link_fixture.hpp"

namespace {

using testing_support::LinkTest;

class UnitValuesTest : public LinkTest {
protected:
    // Reads an int control of a panel and gives -1 when the screen reports the read failed, so a
    // missing control fails the comparison instead of reaching std::get.
    int intValue(int panel, const char* control) const {
        ui::CtrlValue value;
        if (screen->getCtrlVal(panel, control, value) != 0) return -1;
        return std::get<int>(value);
    }
};

TEST_F(UnitValuesTest, FactorAndPowerSaveIntoTheirDialogs) {
    // The dialogs' panel handles must be set before the Show calls write into them, and they go
    // back to 0 at the end so later tests start without them.
    gmenu_Unitinfo.store(11);
    gmenu_PSave.store(12);
    emulator->modify([](sim::ControllerState& s) {
        s.voltsFactor = 1100;
        s.powerSave = 180;
    });

    ASSERT_EQ(ShowVoltsFactor(), COM_OK);
    EXPECT_EQ(intValue(11, FIRMINFO_FACTOR), 1100);
    // The factor read from the controller fills both the shown factor and the factor to set.
    EXPECT_EQ(intValue(11, FIRMINFO_FATSET), 1100);
    ASSERT_EQ(ShowPowerSave(), COM_OK);
    EXPECT_EQ(intValue(12, PSAVE_FACTOR), 180);
    gmenu_Unitinfo.store(0);
    gmenu_PSave.store(0);
}

TEST_F(UnitValuesTest, TheControllersStateOfHealthGoesOnTheMaintenanceScreen) {
    MaintPanel.store(13);
    emulator->modify([](sim::ControllerState& s) { s.soh = 87; });
    ASSERT_EQ(ShowSOHFromController(), COM_OK);
    EXPECT_EQ(log_structure.get().controllerSOH, 87);
    ui::CtrlValue value;
    ASSERT_EQ(screen->getCtrlVal(13, PANEL_4_BWEAR, value), 0);
    EXPECT_EQ(std::get<std::string>(value), "87 %");

    // While the link stays silent the read fails, and the screen keeps the last good text rather
    // than showing the controller's new 50.
    emulator->injectFault(sim::Fault::Silent, 3);
    emulator->modify([](sim::ControllerState& s) { s.soh = 50; });
    EXPECT_NE(ShowSOHFromController(), COM_OK);
    ASSERT_EQ(screen->getCtrlVal(13, PANEL_4_BWEAR, value), 0);
    EXPECT_EQ(std::get<std::string>(value), "87 %");
    MaintPanel.store(0);
}

TEST_F(UnitValuesTest, GaugeRanges) {
    TechPanel.store(3);
    // Each case is a meter value and the range it should get: 1.0 and 0.2 give 0 to 1, 5.0 gives 1
    // to 5, and 5.5 gives 5 to 16.
    const std::tuple<double, double, double> cases[] = {{1.0, 0, 1}, {5.0, 1, 5}, {5.5, 5, 16}, {0.2, 0, 1}};
    for (const auto& [value, low, high] : cases) {
        for (const auto& [setup, control] : {std::pair{&Gauge_1_Setup, PANEL_NUMERICGAUGE},
                                             std::pair{&Gauge_2_Setup, PANEL_NUMERICGAUGE_2}}) {
            // Counting the writes first lets the check look only at what this setup call wrote:
            // the minimum, then the maximum.
            const auto before = screen->writes().size();
            setup(value);
            const auto writes = screen->writes();
            ASSERT_EQ(writes.size(), before + 2);
            EXPECT_EQ(writes[before].control, std::string(control) + ".ATTR_MIN_VALUE");
            EXPECT_EQ(std::get<double>(writes[before].value), low);
            EXPECT_EQ(std::get<double>(writes[before + 1].value), high);
        }
    }
    TechPanel.store(0);
}

}  // namespace
