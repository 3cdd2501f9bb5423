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

// Data logger's notes prompt "Notes Info".
inline constexpr const char* kSetupFile = "SETUP.UIR";
inline constexpr const char* PNOTES = "PNOTES";
inline constexpr const char* PNOTES_STRING = "PNOTES_STRING";    // the note, at most 80 characters
inline constexpr const char* PNOTES_TEXTMSG = "PNOTES_TEXTMSG";  // "Input Notes, 80 Characters Max."
inline constexpr const char* PNOTES_OK = "PNOTES_OK";            // "__Continue"

// Battery setup "Roreru 947 Setup". Its date, model, cart and duration boxes
// are declared with the settings, which save them.
inline constexpr const char* SERIES863 = "SERIES863";
inline constexpr const char* SERIES863_RING = "SERIES863_RING";      // "Battery Type", items of types 1 to 22
inline constexpr const char* SERIES863_RING_2 = "SERIES863_RING_2";  // "In Weeks" (2), "Amp Hours" (3)
inline constexpr const char* SERIES863_UPDATE = "SERIES863_UPDATE";  // "Set & Send"
inline constexpr const char* SERIES863_COMMANDBUTTON = "SERIES863_COMMANDBUTTON";  // "__Exit"

// Maintenance screen. Its state-of-health field "PANEL_4_BWEAR" is declared
// with the controller values that also write it.
inline constexpr const char* PANEL_4 = "PANEL_4";
inline constexpr const char* PANEL_4_EVENTNUM = "PANEL_4_EVENTNUM";    // "Percentage of Usage"
inline constexpr const char* PANEL_4_TEXTMSG_8 = "PANEL_4_TEXTMSG_8";  // "(Weeks)" or "(Amps)"
inline constexpr const char* PANEL_4_Date = "PANEL_4_Date";
inline constexpr const char* PANEL_4_Type = "PANEL_4_Type";
inline constexpr const char* PANEL_4_Model = "PANEL_4_Model";
inline constexpr const char* PANEL_4_Cart = "PANEL_4_Cart";
inline constexpr const char* PANEL_4_Cycle = "PANEL_4_Cycle";
inline constexpr const char* PANEL_4_MAINT_SOH_LABLE = "PANEL_4_MAINT_SOH_LABLE";
inline constexpr const char* PANEL_4_LED = "PANEL_4_LED";                      // "Send Goto Sleep"
inline constexpr const char* PANEL_4_COMMANDBUTTON = "PANEL_4_COMMANDBUTTON";  // "Exit"

// "Device Status": one lamp per status bit.
inline constexpr const char* STATUS = "STATUS";
inline constexpr const char* STATUS_LED_2 = "STATUS_LED_2";    // "On Battery"
inline constexpr const char* STATUS_LED_3 = "STATUS_LED_3";    // "Battery Low"
inline constexpr const char* STATUS_LED_4 = "STATUS_LED_4";    // "Charging Battery"
inline constexpr const char* STATUS_LED_5 = "STATUS_LED_5";    // "Recovery"
inline constexpr const char* STATUS_LED_6 = "STATUS_LED_6";    // "Bad Battery"
inline constexpr const char* STATUS_LED_10 = "STATUS_LED_10";  // "Over temp."
inline constexpr const char* STATUS_LED_9 = "STATUS_LED_9";    // "Overload Error"
inline constexpr const char* STATUS_LED_12 = "STATUS_LED_12";  // "Buzzer Disabled"
inline constexpr const char* STATUS_LED_13 = "STATUS_LED_13";  // "Maintenance Due"
inline constexpr const char* STATUS_STRING = "STATUS_STRING";  // "Battery Type"
inline constexpr const char* STATUS_STRING_2 = "STATUS_STRING_2";
inline constexpr const char* STATUS_TEXTMSG = "STATUS_TEXTMSG";  // "Activate Distribution\nChannels"
inline constexpr const char* STATUS_COMMANDBUTTON = "STATUS_COMMANDBUTTON";  // "__Exit  "
// "Cal. Factor" and "Power Saver Mode". Their value fields (_FATSET, _FACTOR)
// are declared with the controller values that fill them.
inline constexpr const char* FIRMINFO = "FIRMINFO";
inline constexpr const char* FIRMINFO_RETRIVE = "FIRMINFO_RETRIVE";
inline constexpr const char* FIRMINFO_UPDATE = "FIRMINFO_UPDATE";
inline constexpr const char* FIRMINFO_EXITBUT = "FIRMINFO_EXITBUT";
inline constexpr const char* PSAVE = "PSAVE";
inline constexpr const char* PSAVE_RETRIVE = "PSAVE_RETRIVE";
inline constexpr const char* PSAVE_UPDATE = "PSAVE_UPDATE";
inline constexpr const char* PSAVE_EXITBUT = "PSAVE_EXITBUT";
// About box.
inline constexpr const char* ABOUTMAIN = "ABOUTMAIN";
inline constexpr const char* ABOUTMAIN_ABOUT = "ABOUTMAIN_ABOUT";          // "__OK"
inline constexpr const char* ABOUTMAIN_TEXTMSG_4 = "ABOUTMAIN_TEXTMSG_4";  // version
inline constexpr const char* ABOUTMAIN_SERIES = "ABOUTMAIN_SERIES";        // USB description
inline constexpr const char* ABOUTMAIN_SNTXT = "ABOUTMAIN_SNTXT";          // serial number
inline constexpr const char* ABOUTMAIN_FIRMWARE = "ABOUTMAIN_FIRMWARE";    // firmware and board
// "GUI Setup" and its new-password dialog.
inline constexpr const char* GUISETUP = "GUISETUP";
inline constexpr const char* GUISETUP_COMMANDBUTTON = "GUISETUP_COMMANDBUTTON";  // control 2, "__Exit  "
inline constexpr const char* GUISETUP_CELCIUS = "GUISETUP_CELCIUS";              // control 3
inline constexpr const char* GUISETUP_FAHRENHEIT = "GUISETUP_FAHRENHEIT";        // control 7
inline constexpr const char* GUISETUP_TEXTMSG_16 = "GUISETUP_TEXTMSG_16";        // "Display Temp. In"
inline constexpr const char* GUISETUP_EMAIL = "GUISETUP_EMAIL";                  // control 4
inline constexpr const char* GUISETUP_TEXTMSG_8 = "GUISETUP_TEXTMSG_8";          // "Email Enabled" / "Email Disabled"
inline constexpr const char* GUISETUP_NURSE = "GUISETUP_NURSE";                  // control 5
inline constexpr const char* GUISETUP_SELGUAGE = "GUISETUP_SELGUAGE";            // control 12
inline constexpr const char* GUISETUP_GUAGENAME = "GUISETUP_GUAGENAME";          // control 15
inline constexpr const char* GUISETUP_SETPASS = "GUISETUP_SETPASS";              // control 13
inline constexpr const char* GUISETUP_TEXTMSG_6 = "GUISETUP_TEXTMSG_6";          // "GUI Setup"
inline constexpr const char* NEWPASSW = "NEWPASSW";
inline constexpr const char* NEWPASSW_TEXTMSG = "NEWPASSW_TEXTMSG";
inline constexpr const char* NEWPASSW_LABEL = "NEWPASSW_LABEL";
inline constexpr const char* NEWPASSW_PASSWORD = "NEWPASSW_PASSWORD";  // masked, at most 15 characters
inline constexpr const char* NEWPASSW_SAVE = "NEWPASSW_SAVE";          // "__Save"
inline constexpr const char* NEWPASSW_CANCEL = "NEWPASSW_CANCEL";      // "__Cancel"

// E-mail dialogs of the setup panel file: "Email Setup", "Setup Message
// Strings" and "Test Mail".
inline constexpr const char* SETEMAIL = "SETEMAIL";
inline constexpr const char* SETEMAIL_PASSWORD = "SETEMAIL_PASSWORD";      // control 2, "Password"
inline constexpr const char* SETEMAIL_IPADDRESS = "SETEMAIL_IPADDRESS";    // control 3, "IP __Address"
inline constexpr const char* SETEMAIL_RECIPIENTS = "SETEMAIL_RECIPIENTS";  // control 4, "__Recipients Email"
inline constexpr const char* SETEMAIL_SENDER = "SETEMAIL_SENDER";          // control 5, "Senders __Email"
inline constexpr const char* SETEMAIL_SUBJECT = "SETEMAIL_SUBJECT";        // control 6, "__Subject "
inline constexpr const char* SETEMAIL_MESSAGES = "SETEMAIL_MESSAGES";      // control 7, "__Message Options"
inline constexpr const char* SETEMAIL_TEXTMSG = "SETEMAIL_TEXTMSG";        // control 8, "Email Setup "
inline constexpr const char* SETEMAIL_EXIT = "SETEMAIL_EXIT";              // control 9, "__Exit  "
inline constexpr const char* MESSAG = "MESSAG";
inline constexpr const char* MESSAG_AUTOSHUT = "MESSAG_AUTOSHUT";        // control 2
inline constexpr const char* MESSAG_RECOVERY = "MESSAG_RECOVERY";        // control 3
inline constexpr const char* MESSAG_HIGHTEMP = "MESSAG_HIGHTEMP";        // control 4
inline constexpr const char* MESSAG_OVERLOAD = "MESSAG_OVERLOAD";        // control 5
inline constexpr const char* MESSAG_BATWARNING = "MESSAG_BATWARNING";    // control 6
inline constexpr const char* MESSAG_BADBATTERY = "MESSAG_BADBATTERY";    // control 7
inline constexpr const char* MESSAG_MAINT = "MESSAG_MAINT";              // control 8
inline constexpr const char* MESSAG_CYCLE = "MESSAG_CYCLE";              // control 9
inline constexpr const char* MESSAG_MAILSTR1 = "MESSAG_MAILSTR1";        // control 10, at most 80 characters
inline constexpr const char* MESSAG_MAILSTR2 = "MESSAG_MAILSTR2";        // control 11, at most 80 characters
inline constexpr const char* MESSAG_SAVE = "MESSAG_SAVE";                // control 12, "__Save"
inline constexpr const char* MESSAG_EXIT = "MESSAG_EXIT";                // control 13, "__Exit  "
inline constexpr const char* MAIL = "MAIL";
inline constexpr const char* MAIL_SERVER = "MAIL_SERVER";          // control 2, "Server ID.", 18 characters
inline constexpr const char* MAIL_TO = "MAIL_TO";                  // control 3, "To:"
inline constexpr const char* MAIL_FROM = "MAIL_FROM";              // control 4, "From:"
inline constexpr const char* MAIL_SUBJECT = "MAIL_SUBJECT";        // control 5, "Subject:"
inline constexpr const char* MAIL_INDIVIDUAL = "MAIL_INDIVIDUAL";  // control 6, every alert mail at once
inline constexpr const char* MAIL_MESSAGE = "MAIL_MESSAGE";        // control 7, "Message:"
inline constexpr const char* MAIL_SEND = "MAIL_SEND";              // control 8, "__Send Test Email"
inline constexpr const char* MAIL_EXIT = "MAIL_EXIT";              // control 9, "__Exit  "
// "Cart Setup" and "Cart Management Info...".
inline constexpr const char* FLEETSP = "FLEETSP";
inline constexpr const char* FLEETSP_TEXTMSG = "FLEETSP_TEXTMSG";      // control 2, "Wendrel\nSetup "
inline constexpr const char* FLEETSP_APPLY = "FLEETSP_APPLY";          // control 3, "__Apply"
inline constexpr const char* FLEETSP_EXIT = "FLEETSP_EXIT";            // control 4, "__Exit  "
inline constexpr const char* FLEETSP_FLEETSEL = "FLEETSP_FLEETSEL";    // control 5, "Cart Option On/Off"
inline constexpr const char* FLEETSP_TIMEINTE = "FLEETSP_TIMEINTE";    // control 6, "Time Interval"
inline constexpr const char* FLEETSP_URL = "FLEETSP_URL";              // control 7, at most 40 characters
inline constexpr const char* FLEETSP_LOCATION = "FLEETSP_LOCATION";    // control 8, "Unit Location", at most 29
inline constexpr const char* FLEETSP_TEXTMSG_2 = "FLEETSP_TEXTMSG_2";  // control 9, "URL "
inline constexpr const char* FLEETSP_TEXTMSG_3 = "FLEETSP_TEXTMSG_3";  // control 10, the example address
inline constexpr const char* FLEETSP_PINGURL = "FLEETSP_PINGURL";      // control 11, "__Ping URL Address"
inline constexpr const char* LEARN = "LEARN";
inline constexpr const char* LEARN_COMMANDBUTTON = "LEARN_COMMANDBUTTON";  // control 2, "__Exit  "
inline constexpr const char* LEARN_TEXTMSG = "LEARN_TEXTMSG";              // control 3, the description
inline constexpr const char* LEARN_TEXTMSG_2 = "LEARN_TEXTMSG_2";          // control 4, the heading

// "Diagnostics", the production test's dialog, and its question popup.
inline constexpr const char* DIAG_PANEL = "DIAG_PANEL";
inline constexpr const char* DIAG_PANEL_DIAG_BOX = "DIAG_PANEL_DIAG_BOX";            // the run's output
inline constexpr const char* DIAG_PANEL_BADGENUM = "DIAG_PANEL_BADGENUM";            // "Enter user \nbadge number"
inline constexpr const char* DIAG_PANEL_SERIAL_STRING = "DIAG_PANEL_SERIAL_STRING";  // "Enter Serial\n Number"
inline constexpr const char* DIAG_PANEL_SERIES = "DIAG_PANEL_SERIES";                // "Roreru Type"
inline constexpr const char* DIAG_PANEL_COMMANDBUTTON_2 = "DIAG_PANEL_COMMANDBUTTON_2";  // "Run Diagnostics"
inline constexpr const char* DIAG_PANEL_COMMANDBUTTON = "DIAG_PANEL_COMMANDBUTTON";      // "   EXIT   "
inline constexpr const char* QUESTION = "QUESTION";
inline constexpr const char* QUESTION_STRING = "QUESTION_STRING";
inline constexpr const char* QUESTION_COMMANDBUTTON = "QUESTION_COMMANDBUTTON";      // " YES"
inline constexpr const char* QUESTION_COMMANDBUTTON_2 = "QUESTION_COMMANDBUTTON_2";  // " NO"
// "Boot Loader", the firmware loader's panel (LogoTavon-863A.uir).
inline constexpr const char* LODR = "LODR";
inline constexpr const char* LODR_TEXTBOX = "LODR_TEXTBOX";                  // control 2, "Logging Information:"
inline constexpr const char* LODR_COMMANDBUTTON_7 = "LODR_COMMANDBUTTON_7";  // control 3, "Exit"
inline constexpr const char* LODR_BOOTH = "LODR_BOOTH";                      // control 4, "Select __Bootloader"
inline constexpr const char* LODR_BDRATE = "LODR_BDRATE";                    // control 5, "Baud Rate"
inline constexpr const char* LODR_BOOTED = "LODR_BOOTED";                    // control 6, boot loader's end
inline constexpr const char* LODR_BOOTST = "LODR_BOOTST";                    // control 7, boot loader's start
inline constexpr const char* LODR_FIRMV = "LODR_FIRMV";                      // control 8, boot loader's version
inline constexpr const char* LODR_EVENTED = "LODR_EVENTED";                  // control 11, 0x1FC00
inline constexpr const char* LODR_EVENTSTR = "LODR_EVENTSTR";                // control 12, 0x10000
inline constexpr const char* LODR_APPL = "LODR_APPL";                        // control 16, "Select __Application"
inline constexpr const char* LODR_PROGFL = "LODR_PROGFL";                    // control 17, "__Program Flash"
inline constexpr const char* LODR_FLASH = "LODR_FLASH";                      // control 18, "__Load Hex File"
inline constexpr const char* LODR_TXTMG = "LODR_TXTMG";                      // control 19, status line
inline constexpr const char* LODR_DUMPFL = "LODR_DUMPFL";                    // "Dump Flash", once the boot loader answered
inline constexpr const char* LODR_PROGRESS = "LODR_PROGRESS";                // how far erase, write or verify has gone (%)
