#pragma once
// The alert mails, one routine per alert. Each builds its alert's fixed text
// and sends one mail, returning the sender's result, which no caller looks
// at; whether an alert is due is for its caller to decide. Mail sending does
// not exist yet: until it does they send nothing and return -1, the sender's
// result for a mail that did not go out.

#include <functional>
#include <string_view>

int AutoShutdownLowBatteryEmail();
int RevoveryModeActivatedEmail();
// fahrenheit non-zero: the temperatures in Fahrenheit.
int HighTemperatureEmail(int fahrenheit);
int ChargeCycleTimeoutEmail();
int OverLoadEmail();
int BatteryMaintenanceEmail();
int BadBatteryEmail();

#ifdef RORERU947_TEST_SEAMS
// Tests: told of every alert routine called, with its name and argument (0
// for those without one).
void SetAlertObserver(std::function<void(std::string_view routine, int argument)> observer);
#endif
