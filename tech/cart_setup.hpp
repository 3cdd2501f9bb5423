#pragma once
// The Cart Setup dialog ("Wendrel" in the technician panel's Setup menu, for
// access level 4 only): cart reporting on or off, the cart's location, the
// service address and the report interval; and the "Learn More..." page of
// the password prompt that guards it.

#include <atomic>
#include <string_view>

extern std::atomic<int> StartData;   // 1 once the check box has been switched on in this run
extern std::atomic<int> FleetPanel;  // the open Cart Setup dialog, 0 while closed
extern std::atomic<int> LearnPanel;  // the open information page, 0 while closed

// The interval ring: seconds of item value 1 to 6 (0 for any other value),
// and the item that shows a number of seconds (the first for any value that
// is not in the ring).
int CartIntervalSeconds(int item);
int CartIntervalItem(int seconds);

// Menu item "Wendrel": asks for the password and opens the dialog at level 4.
void KRVFleetCallback(int menuBar, std::string_view item, int panel);
// The password prompt's "Learn More..." and the information page's exit.
int LearnMoreCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int CartExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// The dialog's check box, ring, and its "__Apply" and "__Exit  " buttons.
int FleetSelCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int TimeInteCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int FtSetupExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// "__Ping URL Address": asks the service at the typed address for its test
// text and shows it.
int PingURLCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

void RegisterCartSetupCallbacks();
