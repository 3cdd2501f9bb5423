/*
 * Every alert routine goes through NotSent, which sends nothing and returns -1. In test builds it
 * first hands the routine's name and argument to an observer, which the reset registration clears.
 */
#include "monitor/alerts.hpp"

#include "platform/system/guarded.hpp"
#include "state/reset_registry.hpp"

namespace {

#ifdef RORERU947_TEST_SEAMS
// The reset registration below clears this, so an observer set before a reset is gone after it.
Guarded<std::function<void(std::string_view, int)>> g_observer;

const ResetRegistration kReset([] { g_observer.set(nullptr); });
#endif

// argument defaults to 0 for the routines that take none. Both parameters go unused when the test
// seams are compiled out.
int NotSent([[maybe_unused]] std::string_view routine, [[maybe_unused]] int argument = 0) {
#ifdef RORERU947_TEST_SEAMS
    if (const auto observer = g_observer.get()) observer(routine, argument);
#endif
    return -1;
}

}  // namespace

#ifdef RORERU947_TEST_SEAMS
void SetAlertObserver(std::function<void(std::string_view, int)> observer) { g_observer.set(std::move(observer)); }
#endif

int AutoShutdownLowBatteryEmail() { return NotSent("AutoShutdownLowBatteryEmail"); }
int RevoveryModeActivatedEmail() { return NotSent("RevoveryModeActivatedEmail"); }
int HighTemperatureEmail(int fahrenheit) { return NotSent("HighTemperatureEmail", fahrenheit); }
int ChargeCycleTimeoutEmail() { return NotSent("ChargeCycleTimeoutEmail"); }
int OverLoadEmail() { return NotSent("OverLoadEmail"); }
int BatteryMaintenanceEmail() { return NotSent("BatteryMaintenanceEmail"); }
int BadBatteryEmail() { return NotSent("BadBatteryEmail"); }
