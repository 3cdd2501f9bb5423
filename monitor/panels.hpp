#pragma once
// Panel files, panels and control names of the monitor's windows. Each name is
// the objectName of the control in its panel file (panels/<file>/<panel>.ui).

// Panel files.
inline constexpr const char* kGaugeFile = "EB-947.uir";
inline constexpr const char* kDialogFile = "Roreru-863A.uir";
inline constexpr const char* kTechFile = "LogoTavon-863A.uir";

// Gauge window.
inline constexpr const char* KRV_863 = "KRV_863";
inline constexpr const char* KRV_863_TIMEMETER_MSG = "KRV_863_TIMEMETER_MSG";
inline constexpr const char* KRV_863_TEXTMSG_14 = "KRV_863_TEXTMSG_14";
inline constexpr const char* KRV_863_TEXTMSG_28 = "KRV_863_TEXTMSG_28";
inline constexpr const char* KRV_863_LED_4 = "KRV_863_LED_4";
inline constexpr const char* KRV_863_LED_1 = "KRV_863_LED_1";
inline constexpr const char* KRV_863_LED_3 = "KRV_863_LED_3";
inline constexpr const char* KRV_863_LED = "KRV_863_LED";
inline constexpr const char* KRV_863_BATTERY_LOW = "KRV_863_BATTERY_LOW";
inline constexpr const char* KRV_863_DEEP_DISCHARGE = "KRV_863_DEEP_DISCHARGE";
inline constexpr const char* KRV_863_SHUT_DOWN = "KRV_863_SHUT_DOWN";
inline constexpr const char* KRV_863_COMMANDBUTTON = "KRV_863_COMMANDBUTTON";      // "__ADVANCED"
inline constexpr const char* KRV_863_COMMANDBUTTON_2 = "KRV_863_COMMANDBUTTON_2";  // "__EXIT"
inline constexpr const char* KRV_863_PICTURE = "KRV_863_PICTURE";
// The lamps of charge levels 0 to 16.
inline constexpr const char* KRV_GAUGE[17] = {
    "KRV_863_LED_140", "KRV_863_LED_141", "KRV_863_LED_142", "KRV_863_LED_143", "KRV_863_LED_144",
    "KRV_863_LED_145", "KRV_863_LED_146", "KRV_863_LED_147", "KRV_863_LED_148", "KRV_863_LED_149",
    "KRV_863_LED_150", "KRV_863_LED_151", "KRV_863_LED_152", "KRV_863_LED_153", "KRV_863_LED_154",
    "KRV_863_LED_155", "KRV_863_LED_156"};

// Technician panel "Advanced Functions".
inline constexpr const char* PANEL = "PANEL";
inline constexpr const char* PANEL_GUIVERSION = "PANEL_GUIVERSION";
inline constexpr const char* PANEL_BWEAR = "PANEL_BWEAR";
inline constexpr const char* PANEL_COMMANDBUTTON = "PANEL_COMMANDBUTTON";
inline constexpr const char* PANEL_TOGGLEBUTTON = "PANEL_TOGGLEBUTTON";
inline constexpr const char* PANEL_TOGGLEBUTTON_2 = "PANEL_TOGGLEBUTTON_2";
inline constexpr const char* PANEL_TOGGLEBUTTON_6 = "PANEL_TOGGLEBUTTON_6";
inline constexpr const char* PANEL_TOGGLEBUTTON_7 = "PANEL_TOGGLEBUTTON_7";
inline constexpr const char* PANEL_TEXTMSG_4 = "PANEL_TEXTMSG_4";
inline constexpr const char* PANEL_BUZZTEST = "PANEL_BUZZTEST";
inline constexpr const char* PANEL_FANTEST = "PANEL_FANTEST";
inline constexpr const char* PANEL_LEDTEST = "PANEL_LEDTEST";
inline constexpr const char* PANEL_TOGGLEBUTTON_52 = "PANEL_TOGGLEBUTTON_52";
inline constexpr const char* PANEL_TEXTMSG_55 = "PANEL_TEXTMSG_55";
inline constexpr const char* PANEL_RINGMETER = "PANEL_RINGMETER";
inline constexpr const char* PANEL_TIMEMETER_MSG = "PANEL_TIMEMETER_MSG";
inline constexpr const char* PANEL_TEXTMSG = "PANEL_TEXTMSG";
inline constexpr const char* PANEL_VERSION = "PANEL_VERSION";
inline constexpr const char* PANEL_LED_4 = "PANEL_LED_4";
inline constexpr const char* PANEL_LED_1 = "PANEL_LED_1";
inline constexpr const char* PANEL_LED_3 = "PANEL_LED_3";
inline constexpr const char* PANEL_BATTERY_LOW = "PANEL_BATTERY_LOW";
inline constexpr const char* PANEL_DEEP_DISCHARGE = "PANEL_DEEP_DISCHARGE";
inline constexpr const char* PANEL_SHUT_DOWN = "PANEL_SHUT_DOWN";
inline constexpr const char* PANEL_NUMERICTHERM_1 = "PANEL_NUMERICTHERM_1";
inline constexpr const char* PANEL_NUMERICTHERM_2 = "PANEL_NUMERICTHERM_2";
inline constexpr const char* PANEL_NUMERICTHERM_3 = "PANEL_NUMERICTHERM_3";
inline constexpr const char* PANEL_NUMERICTHERM_4 = "PANEL_NUMERICTHERM_4";
inline constexpr const char* PANEL_NUMERICGAUGE_3 = "PANEL_NUMERICGAUGE_3";
inline constexpr const char* PANEL_POWMET_MSG = "PANEL_POWMET_MSG";
inline constexpr const char* PANEL_VOLTMETER_MSG = "PANEL_VOLTMETER_MSG";
inline constexpr const char* PANEL_AMPMETER_MSG = "PANEL_AMPMETER_MSG";
inline constexpr const char* PANEL_TEXTMSG_2 = "PANEL_TEXTMSG_2";
inline constexpr const char* PANEL_TEXTMSG_53 = "PANEL_TEXTMSG_53";  // thermometer unit label
// Frames of the two meter views (volts and amps: PANEL_DECORATION with the
// divider PANEL_DECORATION_7; watts: PANEL_DECORATION_10). Each frame carries
// its view's captions, which hide and show with it.
inline constexpr const char* PANEL_DECORATION = "PANEL_DECORATION";
inline constexpr const char* PANEL_DECORATION_7 = "PANEL_DECORATION_7";
inline constexpr const char* PANEL_DECORATION_10 = "PANEL_DECORATION_10";
inline constexpr const char* PANEL_NUMERICGAUGE = "PANEL_NUMERICGAUGE";
inline constexpr const char* PANEL_NUMERICGAUGE_2 = "PANEL_NUMERICGAUGE_2";
inline constexpr const char* PANEL_TIME = "PANEL_TIME";  // the watts figure

// Menu bar of the technician panel and its menus. The menu bar handle is the
// panel handle; items are named SYSTEM_<menu>_<item>.
inline constexpr const char* SYSTEM_FILE = "SYSTEM_FILE";
inline constexpr const char* SYSTEM_VIEW = "SYSTEM_VIEW";
inline constexpr const char* SYSTEM_SETUP = "SYSTEM_SETUP";
inline constexpr const char* SYSTEM_HELP = "SYSTEM_HELP";
inline constexpr const char* SYSTEM_SETUP_BUZZER = "SYSTEM_SETUP_BUZZER";  // submenu "Buzzer"
inline constexpr const char* SYSTEM_SETUP_AC = "SYSTEM_SETUP_AC";          // submenu "AC Module"
inline constexpr const char* SYSTEM_FILE_EXIT = "SYSTEM_FILE_EXIT";                  // "__Exit Advanced Panel"
inline constexpr const char* SYSTEM_FILE_SOFTEXIT = "SYSTEM_FILE_SOFTEXIT";          // "__Software Exit"
inline constexpr const char* SYSTEM_VIEW_STATUS = "SYSTEM_VIEW_STATUS";              // "System Status"
inline constexpr const char* SYSTEM_SETUP_SETUP = "SYSTEM_SETUP_SETUP";              // "Roreru 947 Setup"
inline constexpr const char* SYSTEM_SETUP_GUISETUP = "SYSTEM_SETUP_GUISETUP";        // "GUI Setup"
inline constexpr const char* SYSTEM_SETUP_EMAILINFO = "SYSTEM_SETUP_EMAILINFO";      // "Email Info"
inline constexpr const char* SYSTEM_SETUP_TESTEMAIL = "SYSTEM_SETUP_TESTEMAIL";      // "Test Email"
inline constexpr const char* SYSTEM_SETUP_SLEEP = "SYSTEM_SETUP_SLEEP";              // "Activate Sleep Mode"
inline constexpr const char* SYSTEM_SETUP_BUZZER_ENABLE = "SYSTEM_SETUP_BUZZER_ENABLE";
inline constexpr const char* SYSTEM_SETUP_BUZZER_DISABLE = "SYSTEM_SETUP_BUZZER_DISABLE";
inline constexpr const char* SYSTEM_SETUP_EEPROM = "SYSTEM_SETUP_EEPROM";            // "Upload EEPROM Data"
inline constexpr const char* SYSTEM_SETUP_FLEET = "SYSTEM_SETUP_FLEET";              // "Wendrel"
inline constexpr const char* SYSTEM_SETUP_AC_ENABLE = "SYSTEM_SETUP_AC_ENABLE";
inline constexpr const char* SYSTEM_SETUP_AC_DISABLE = "SYSTEM_SETUP_AC_DISABLE";
inline constexpr const char* SYSTEM_HELP_CONTENTS = "SYSTEM_HELP_CONTENTS";          // "__Contents"
inline constexpr const char* SYSTEM_HELP_ABOUT = "SYSTEM_HELP_ABOUT";                // "__About"

// Battery-low popup.
inline constexpr const char* BatteryLow = "BatteryLow";
inline constexpr const char* BatteryLow_TEXTMSG_2 = "BatteryLow_TEXTMSG_2";
inline constexpr const char* BatteryLow_TEXTMSG_3 = "BatteryLow_TEXTMSG_3";
inline constexpr const char* BatteryLow_TEXTMSG = "BatteryLow_TEXTMSG";
inline constexpr const char* BatteryLow_COMMANDBUTTON = "BatteryLow_COMMANDBUTTON";

// Shutdown popup (announcement and countdown).
inline constexpr const char* ShutDown_1 = "ShutDown_1";
inline constexpr const char* ShutDown_1_TEXTMSG_2 = "ShutDown_1_TEXTMSG_2";
inline constexpr const char* ShutDown_1_TEXTMSG_3 = "ShutDown_1_TEXTMSG_3";
inline constexpr const char* ShutDown_1_TIME_STR = "ShutDown_1_TIME_STR";
inline constexpr const char* ShutDown_1_TEXTMSG = "ShutDown_1_TEXTMSG";
inline constexpr const char* ShutDown_1_COMMANDBUTTON = "ShutDown_1_COMMANDBUTTON";      // "__OK"
inline constexpr const char* ShutDown_1_COMMANDBUTTON_2 = "ShutDown_1_COMMANDBUTTON_2";  // "Alarm Off"

// Password prompt.
inline constexpr const char* PASSW = "PASSW";
inline constexpr const char* PASSW_PASSWORD = "PASSW_PASSWORD";        // control 2, the masked field
inline constexpr const char* PASSW_TEXTMSG = "PASSW_TEXTMSG";          // control 3
inline constexpr const char* PASSW_LABEL = "PASSW_LABEL";              // control 4, "Password:"
inline constexpr const char* PASSW_LEARNMORE = "PASSW_LEARNMORE";      // control 5, "Learn More..."

// Mail panel, loaded at start-up and never shown.
inline constexpr const char* MAILPANEL = "MAILPANEL";

// Progress popup "Reading Events".
inline constexpr const char* SLIDER = "SLIDER";
inline constexpr const char* SLIDER_EVENTNUM = "SLIDER_EVENTNUM";
inline constexpr const char* SLIDER_TEXTMSG = "SLIDER_TEXTMSG";
inline constexpr const char* SLIDER_COMMANDBUTTON = "SLIDER_COMMANDBUTTON";  // "__EXIT"

// Event-log viewer "Event Handler".
inline constexpr const char* PANEL_2 = "PANEL_2";
inline constexpr const char* PANEL_2_UPLOAD = "PANEL_2_UPLOAD";                // "Read Unit Events"
inline constexpr const char* PANEL_2_VIEW = "PANEL_2_VIEW";                    // "View Unit Events"
inline constexpr const char* PANEL_2_COMMANDBUTTON = "PANEL_2_COMMANDBUTTON";  // " Exit  "
inline constexpr const char* PANEL_2_TABLE = "PANEL_2_TABLE";
inline constexpr const char* PANEL_2_PICTURE = "PANEL_2_PICTURE";
