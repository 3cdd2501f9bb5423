// One routine puts every module's globals back to their start-of-run values,
// the ones that do not start at zero included.

#include "state/reset_registry.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "link/packet.hpp"
#include "tech/access.hpp"
#include "monitor/alarms.hpp"
#include "monitor/gauge.hpp"
#include "monitor/poll_thread.hpp"
#include "state/settings.hpp"
#include "monitor/shutdown_sequence.hpp"
#include "app/startup.hpp"
#include "tech/tech_panel.hpp"
#include "monitor/temperatures.hpp"
#include "state/variables.hpp"
#include "service/factory_test_output.hpp"

namespace {

// Each entry moves a global away from its start value and then checks that start; several start
// away from zero, such as Buzzer at 1, Major_Rev at 3 and giShutDownPd at 30.
TEST(ResetRegistryTest, EveryModuleIsBackAtItsStartValues) {
    struct Global {
        const char* name;
        std::function<void()> change;
        std::function<bool()> atStart;
    };
    // The list spans globals declared in the headers of many modules, including string and record
    // holders.
    const Global globals[] = {
        {"Buzzer", [] { Buzzer = 0; }, [] { return Buzzer == 1; }},
        {"BatteryWearActive", [] { BatteryWearActive = 0; }, [] { return BatteryWearActive == 1; }},
        {"log_structure", [] { log_structure.update([](MeasurementRecord& r) { r.status1 = 5; }); },
         [] { return log_structure.get().status1 == 0; }},
        {"Major_Rev", [] { Major_Rev = 2; }, [] { return Major_Rev == 3; }},
        {"FDI_Handle", [] { FDI_Handle = 7; }, [] { return FDI_Handle == 0; }},
        {"giEmailActive", [] { giEmailActive = 1; }, [] { return giEmailActive == 0; }},
        {"IPAddress", [] { IPAddress.set("mail"); }, [] { return IPAddress.get().empty(); }},
        {"time_str", [] { time_str.set("12:00"); }, [] { return time_str.get().empty(); }},
        {"StatusReadFailing", [] { StatusReadFailing = 1; }, [] { return StatusReadFailing == 0; }},
        {"ControllerTemp", [] { ControllerTemp = 40; }, [] { return ControllerTemp == 0; }},
        {"giShutDownPd", [] { giShutDownPd = 5; }, [] { return giShutDownPd == 30; }},
        {"shut_down_flag", [] { shut_down_flag = SHUTDOWN_STARTED; }, [] { return shut_down_flag == SHUTDOWN_IDLE; }},
        {"ShutdownCountdownStart", [] { ShutdownCountdownStart = 99; }, [] { return ShutdownCountdownStart == 0; }},
        {"giShutdownEmail_sw", [] { giShutdownEmail_sw = 1; }, [] { return giShutdownEmail_sw == 0; }},
        {"giBatbattEmail_sw1", [] { giBatbattEmail_sw1 = 1; }, [] { return giBatbattEmail_sw1 == 0; }},
        {"Password_name", [] { Password_name.set("XYZ"); }, [] { return Password_name.get().empty(); }},
        {"diag_test", [] { diag_test = 3; }, [] { return diag_test == 0; }},
        {"Try_Now", [] { Try_Now = 4; }, [] { return Try_Now == 0; }},
        {"MailHandle", [] { MailHandle = 6; }, [] { return MailHandle == 0; }},
    };
    // Every global is changed first and reset once, so the single call has to restore all of them.
    for (const Global& g : globals) g.change();
    ResetAllForTests();
    // The name is printed beside any global that did not return to its start.
    for (const Global& g : globals) EXPECT_TRUE(g.atStart()) << g.name;
}

}  // namespace
