/*
 * Callbacks of the mail dialogs: the Email Setup prompts for the server, addresses, subject, port
 * and SMTP password; the message-options dialog of alert switches and two free text lines; and the
 * test-mail dialog. Most settings go to the MAIL section through SettingsSave, and memory follows
 * only a successful write. Message options are the exception: they take effect as soon as they
 * change and are written only on "__Save". Rows of SettingPrompt, AlertSwitch and MessageLine let
 * one routine serve every prompt, switch or line. Three atomic handles record the open dialogs and
 * are set to 0 on reset.
 */
#include "tech/mail_setup.hpp"

#include <functional>

#include "notify/alerts.hpp"
#include "monitor/panels.hpp"
#include "tech/popup_handle.hpp"
#include "monitor/settings_save.hpp"
#include "state/settings.hpp"
#include "notify/smtp_password.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/host_user.hpp"
#include "platform/ui/ui.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

// Handle returned by OpenPopup for the Email Setup dialog; in this file only the reset
// registration clears it.
std::atomic<int> SetEmailHandle{0};
std::atomic<int> Messg_panel{0};
std::atomic<int> Email_panel{0};

namespace {

const ResetRegistration kReset([] {
    SetEmailHandle.store(0);
    Messg_panel.store(0);
    Email_panel.store(0);
});

constexpr std::string_view kMail = "MAIL";
// The host name is cut to this many characters in the status text.
constexpr std::size_t kHostNameShown = 50;
// Integer division gives 5 seconds for both the connect timeout and the overall timeout.
constexpr int kSmtpLoginTimeoutMs = 5000;

// One "Email Setup" prompt: its message shows the current value in place of %s.
struct SettingPrompt {
    const char* title;
    const char* message;
    int limit;
    Guarded<std::string>* setting;
    std::size_t settingMax;
    const char* key;
};
const SettingPrompt kServerPrompt = {
    "IP Address",
    "Please enter the name \nor IP address of a machine \nrunning an SMTP mail server.\n ex. 255.255.255.255\n\n %s\n",
    40, &IPAddress, kIPAddressMax, "IPAddress"};
// The row used by SenfInfoCallback; it writes the key "MailTO".
const SettingPrompt kRecipientsPrompt = {"Email Message",
                                         "Please enter  \nReciepients Name or Email address \n"
                                         " ex. jsmith@example.com,mjones@example.com..."
                                         "\n Max. 256 characters..\n\n  %s\n",
                                         256, &MailTo, kMailToMax, "MailTO"};
// The row used by RecInfoCallback; it writes the key "MailFrom".
const SettingPrompt kSenderPrompt = {"Email Message",
                                     "Please enter  \nSenders Name or Email address \n"
                                     " ex. cart01@example.com"
                                     "\n\n %s\n",
                                     256, &MailFrom, kMailFromMax, "MailFrom"};
const SettingPrompt kSubjectPrompt = {"Email Message", "Please enter Email Subjest Info.. \n\n %s\n", 256,
                                      &MailSubject, kMailSubjectMax, "MailSubject"};

constexpr const char* kPasswordTitle = "IP Password";
constexpr const char* kPasswordMessage =
    "Please enter the Password for\nSMTP authentication on the server...\n Max. 40 characters..\n\n";
// The password prompt accepts at most 40 characters.
constexpr int kPasswordLimit = 40;

constexpr const char* kPortTitle = "Port Address";
constexpr const char* kPortMessage =
    "Please enter the  \nPort Number of a machine \nrunning an SMTP mail server.\n ex. (Default) 25 \n\n %i\n";
constexpr int kPortLimit = 20;

// The alert switches: their boxes, keys (in the order Save writes them) and
// lines of the test-mail status text.
struct AlertSwitch {
    const char* control;
    std::atomic<int>* value;
    const char* key;
    const char* status;
};
// The order of these rows is both the order MsegSaveCallback writes the keys and the order the
// status text lists the flags; a new row appears in both.
const AlertSwitch kSwitches[] = {
    {MESSAG_AUTOSHUT, &giAutoShut_sw, "AutoShutDown", "< Auto Shutdown Flag > = "},
    {MESSAG_RECOVERY, &giRecoverFlag_sw, "RecoveryFlag", "< Recovery Flag > = "},
    {MESSAG_HIGHTEMP, &giBatteryFault_sw, "BatteryFault", "< Battery High Temperature Flag > = "},
    {MESSAG_OVERLOAD, &giBatteryFault_sw1, "BatteryOverload", "< Battery Overload Flag > = "},
    {MESSAG_CYCLE, &giBatteryFault_sw2, "BatteryCycle", "< Battery Charge Cycle Flag > = "},
    {MESSAG_MAINT, &giBatteryMaint_sw, "BatteryMaint", "< Battery Maintenance Flag > = "},
    {MESSAG_BADBATTERY, &giBadBattery_sw, "BadBattery", "< Bad Battery Flag > = "},
    {MESSAG_BATWARNING, &giBatWarning_sw, "BatWarning", "< Battery Warning Flag > = "},
};
// One free text line of the alert mails: its text box, its value in memory and its settings key.
struct MessageLine {
    const char* control;
    Guarded<std::string>* value;
    const char* key;
};
const MessageLine kLines[] = {{MESSAG_MAILSTR1, &MailStr1, "MailStr1"}, {MESSAG_MAILSTR2, &MailStr2, "MailStr2"}};

// Every alert mail, in the order the test mail sends them.
const std::function<int()> kEveryAlert[] = {
    AutoShutdownLowBatteryEmail, [] { return HighTemperatureEmail(0); },
    ChargeCycleTimeoutEmail,     OverLoadEmail,
    BatteryMaintenanceEmail,     BadBatteryEmail,
    RevoveryModeActivatedEmail,  UnchargedBatteryEmail,
};

std::string WithValue(std::string_view message, std::string_view marker, const std::string& value) {
    std::string text(message);
    // Only the first marker is replaced, and a message without one comes back unchanged; for
    // example, "%s" in kServerPrompt becomes the current IPAddress.
    if (const std::size_t at = text.find(marker); at != std::string::npos) text.replace(at, marker.size(), value);
    return text;
}

// A settings file line cannot hold a line break, and the reader drops
// control characters anyway: memory and file keep the same text.
int AskSetting(int event, const SettingPrompt& prompt) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The prompt shows the value now in force in place of %s.
    const auto answer =
        ui::PromptPopup(prompt.title, WithValue(prompt.message, "%s", prompt.setting->get()), prompt.limit);
    if (!answer) return 0;
    // Control characters are dropped before the cut, so an answer that is empty or made only of
    // them changes nothing; a setting cannot be cleared this way.
    const std::string value = CutText(WithoutControlCharacters(*answer), prompt.settingMax);
    if (value.empty()) return 0;
    // Memory changes only with the file, so a restart keeps what is in force.
    SettingsSave save;
    if (!save.Write(kMail, prompt.key, value)) {
        save.Report();
        return 0;
    }
    // Memory changes only after the file holds the same value.
    prompt.setting->set(value);
    return 0;
}

// The message options as the panel shows them, into memory.
void TakeMessageOptions(int panel) {
    // Any nonzero box state is stored as 1.
    for (const AlertSwitch& s : kSwitches) s.value->store(ui::GetCtrlInt(panel, s.control, s.value->load()) ? 1 : 0);
    // The lines are cleaned and cut to kMailStrMax, as AskSetting does, so memory holds only text
    // a settings line can keep.
    for (const MessageLine& l : kLines)
        l.value->set(CutText(WithoutControlCharacters(ui::GetCtrlText(panel, l.control, l.value->get())), kMailStrMax));
}

}  // namespace

void EmailInfoCallback(int, std::string_view, int) { SetEmailHandle.store(ui::OpenPopup(kSetupFile, SETEMAIL)); }

int PasswCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Masked, and never shown back: the password only goes to its own file.
    const auto answer = ui::PromptPopup(kPasswordTitle, kPasswordMessage, kPasswordLimit, true);
    // A cancel or an empty answer keeps the stored password.
    if (!answer || answer->empty()) return 0;
    // The password goes to its own store, not through SettingsSave; its result is not checked
    // here.
    SaveSmtpPassword(*answer);
    return 0;
}

int IPAddrCallback(int, std::string_view, int event, int, int) { return AskSetting(event, kServerPrompt); }
int SenfInfoCallback(int, std::string_view, int event, int, int) { return AskSetting(event, kRecipientsPrompt); }
int RecInfoCallback(int, std::string_view, int event, int, int) { return AskSetting(event, kSenderPrompt); }
int SublecCallback(int, std::string_view, int event, int, int) { return AskSetting(event, kSubjectPrompt); }

int MesgCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The dialog is loaded fresh each time and filled from memory, so it shows what is in force.
    const int panel = ui::LoadPanel(0, kSetupFile, MESSAG);
    if (panel <= 0) return 0;
    Messg_panel.store(panel);
    for (const AlertSwitch& s : kSwitches) ui::SetCtrlVal(panel, s.control, s.value->load() != 0 ? 1 : 0);
    for (const MessageLine& l : kLines) ui::SetCtrlVal(panel, l.control, l.value->get());
    // "__Save" stays dimmed until an option changes.
    ui::SetCtrlAttribute(panel, MESSAG_SAVE, "ATTR_DIMMED", 1);
    ui::InstallPopup(panel);
    return 0;
}

int SetUpMesgCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // Any change enables "__Save", even if it returns to the saved value.
    ui::SetCtrlAttribute(panel, MESSAG_SAVE, "ATTR_DIMMED", 0);
    // The status step and the alerts follow the change at once, saved or not.
    TakeMessageOptions(panel);
    return 0;
}

int MsegSaveCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // A text typed without Enter counts as well.
    TakeMessageOptions(panel);
    SettingsSave save;
    // Every switch is written as "0" or "1", and every line as text; the single Report afterwards
    // decides whether all the writes succeeded.
    for (const AlertSwitch& s : kSwitches) save.Write(kMail, s.key, std::to_string(s.value->load()));
    for (const MessageLine& l : kLines) save.Write(kMail, l.key, l.value->get());
    // The options stay in force for this run, as unsaved ones do; "__Save"
    // stays available to try again.
    if (!save.Report()) return 0;
    // Dimmed again only when Report returns true, so after a failure the button stays enabled.
    ui::SetCtrlAttribute(panel, MESSAG_SAVE, "ATTR_DIMMED", 1);
    return 0;
}

int MesgExitCallback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) DiscardPopupOf(Messg_panel, panel);
    return 0;
}

std::string MailStatusText() {
    // Each line ends in "\n\r"; for example, a switch that is on gives "< Auto Shutdown Flag > =
    // Enabled".
    std::string text = "< System Date > = " + DateStr() + "\n\r";
    text += "< System Time > = " + TimeStr() + "\n\r";
    // The host name is empty when HostName gives no value.
    text += "< Host Name >  = " + CutText(sys::HostName().value_or(""), kHostNameShown) + "\n\r";
    for (const AlertSwitch& s : kSwitches)
        text += std::string(s.status) + (s.value->load() ? "Enabled" : "Disabled") + "\n\r";
    text += "Set Battery Type is " + BattText.get() + "\n\r";
    text += "Cart ID Number is " + CartID.get() + "\n\r";
    text += "Service Date is " + ServiceDate.get() + "\n\r";
    text += "Model Type is " + ModelType.get() + "\n\r";
    text += "Maintenance Cycle in " + CycleText.get() + "\n\r";
    text += "Cycle Duration is " + Duration.get() + "\n\r";
    text += MailStr1.get() + "\n\r";
    text += MailStr2.get() + "\n\r";
    return text;
}

void SetupMailCallback(int, std::string_view, int) {
    const int panel = ui::OpenPopup(kSetupFile, MAIL);
    // A failed open leaves Email_panel as it was.
    if (panel == 0) return;
    Email_panel.store(panel);
    // The whole setting: a test mail goes to the server the alerts use.
    ui::SetCtrlVal(panel, MAIL_SERVER, IPAddress.get());
    ui::SetCtrlVal(panel, MAIL_TO, MailTo.get());
    ui::SetCtrlVal(panel, MAIL_FROM, MailFrom.get());
    ui::SetCtrlVal(panel, MAIL_SUBJECT, MailSubject.get());
    // The individual-alerts box is cleared on every opening, so the default is one test mail.
    ui::SetCtrlVal(panel, MAIL_INDIVIDUAL, 0);
    ui::SetCtrlVal(panel, MAIL_MESSAGE, MailStatusText());
}

int SendMailCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The dialog waits for the mail server, as the user asked for the mails now.
    ui::WaitCursor busy;
    // With the box ticked, each alert mail in kEveryAlert is sent with kAlertMailPause between
    // sends (for the 8 alerts, 7 pauses), and the typed fields are not used; the alerts' return
    // values are ignored.
    if (ui::GetCtrlInt(panel, MAIL_INDIVIDUAL) != 0) {
        bool first = true;
        for (const auto& alert : kEveryAlert) {
            if (!first) sys::Delay(kAlertMailPause);
            first = false;
            alert();
        }
        return 0;
    }
    // Otherwise one mail is built from the fields as typed, which may differ from the saved
    // settings.
    TestSendMail(ui::GetCtrlText(panel, MAIL_SERVER), ui::GetCtrlText(panel, MAIL_FROM),
                 ui::GetCtrlText(panel, MAIL_TO), ui::GetCtrlText(panel, MAIL_SUBJECT),
                 ui::GetCtrlText(panel, MAIL_MESSAGE));
    return 0;
}

int MailExitCallback(int panel, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) DiscardPopupOf(Email_panel, panel);
    return 0;
}

int PortCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const auto answer =
        ui::PromptPopup(kPortTitle, WithValue(kPortMessage, "%i", std::to_string(PortAddress.load())), kPortLimit);
    if (!answer || answer->empty()) return 0;
    SettingsSave save;
    // The answer is saved exactly as typed.
    if (!save.Write(kMail, "Port_Address", *answer)) {
        save.Report();
        return 0;
    }
    // Memory gets the number the text begins with, or 0 when LeadingInt finds none, even though
    // the file holds the typed text.
    PortAddress.store(LeadingInt(*answer).value_or(0));
    return 0;
}

MailOptions SendEmailSMTPOptions(int port, std::string_view sender, std::string_view password) {
    MailOptions options;
    options.port = port;
    options.userName = std::string(sender);
    options.password = std::string(password);
    // The password never crosses the network in clear.
    options.requireTls = true;
    options.connectTimeoutSeconds = kSmtpLoginTimeoutMs / 1000;
    options.timeoutSeconds = kSmtpLoginTimeoutMs / 1000;
    return options;
}

int SendEmailSMTP(std::string_view server, std::string_view sender, std::string_view recipients,
                  std::string_view subject, std::string_view body, int port, std::string_view password) {
    // The result of the send is not passed on: this always returns 0.
    InetSendMailWith(SendEmailSMTPOptions(port, sender, password), server, sender, recipients, subject, body);
    return 0;
}

// Does nothing and always returns 0.
int OnSocketStateChange() { return 0; }

// The two menu items are installed with InstallMenuCallback, and the dialog controls with
// InstallCallback.
void RegisterMailSetupCallbacks() {
    ui::InstallMenuCallback("EmailInfoCallback", EmailInfoCallback);
    ui::InstallMenuCallback("SetupMailCallback", SetupMailCallback);
    ui::InstallCallback("PasswCallback", PasswCallback);
    ui::InstallCallback("IPAddrCallback", IPAddrCallback);
    ui::InstallCallback("SenfInfoCallback", SenfInfoCallback);
    ui::InstallCallback("RecInfoCallback", RecInfoCallback);
    ui::InstallCallback("SublecCallback", SublecCallback);
    ui::InstallCallback("MesgCallback", MesgCallback);
    ui::InstallCallback("SetUpMesgCallback", SetUpMesgCallback);
    ui::InstallCallback("MsegSaveCallback", MsegSaveCallback);
    ui::InstallCallback("MesgExitCallback", MesgExitCallback);
    ui::InstallCallback("SendMailCallback", SendMailCallback);
    ui::InstallCallback("MailExitCallback", MailExitCallback);
    ui::InstallCallback("PortCallback", PortCallback);
}
