#include "notify/alerts.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "state/program_end.hpp"
#include "notify/send_queue.hpp"
#include "state/settings.hpp"
#include "platform/mail/mail.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/guarded.hpp"
#include "platform/ui/ui.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

namespace {

// Alert bodies end their lines LF CR, as the mail texts always have.
constexpr std::string_view kLineEnd = "\n\r";
constexpr std::string_view kRule = "***************";
// The mails are UTF-8, as every text of the program.
constexpr const char* kDegree = "\u00B0";
constexpr const char* kErrorTitle = "Email Error Message";
// A server, recipient list, subject or body this short is no setting at all.
constexpr std::size_t kShortestText = 5;
// A stored password shorter than this is replaced by PasswordFill.
constexpr std::size_t kShortestPassword = 3;

constexpr std::string_view AUTO_shutdown[] = {
    "This cart has not been plugged in. Computer will shut down in 20 minutes.",
};
constexpr std::string_view REC_mode[] = {
    "Battery has been over-discharged and will not accept a normal",
    "charge.  System will attempt to recondition the battery. If",
    "reconditioning is successful, the system will automatically",
    "enter a normal charge cycle.  If the battery cannot be",
    "reconditioned, a BAD BATT event will be logged and an",
    "Email will be sent.",
};
constexpr std::string_view OVER_temp[] = {
    "Over temperature has been detected in the system.  Please refer",
    "to Event Log to determine source.  Charging system has been",
    "shut down.  If the source in from Controller, pleas perform a",
    "Fan Test from the Advanced Function screen.  If the source is",
    "from the Battery, please check to make sure the Temp sensor",
    "has been installed correctly per the manual and the terminals",
    "have been tightened securely.",
};
constexpr std::string_view OVER_load[] = {
    "An overload > 15 amps or a short circuit has been detected",
    "on the DC output.  Please cycle AC power to see if problem",
    "still exists.",
};
constexpr std::string_view CYCLE_timeout[] = {
    "Battery did not charge within manufacture's charge profile.",
    "Please turn on Data Logger and perform a complete discharge",
    "and charge cycle.  Data obtained can be used for diagnostic",
    "purposes.",
};
constexpr std::string_view BAD_batt[] = {
    "Bad battery characteristics have been detected.  This can be due",
    "to a Shorted Cell, Sulfation or Deep Discharge.  Review Event",
    "Log for further details.",
};
constexpr std::string_view MAINT_due[] = {
    "Your selected maintenance threshold has been reached.  Please",
    "turn on Data Logger and perform a complete Charge and ",
    "Discharge.  Data obtained can be used to determine actual",
    "health of battery.",
};
constexpr std::string_view Uncharged_bat[] = {
    "The Battery hasn't been full charged within the ",
    "last five(5) days.",
};

struct Mail {
    std::string server, sender, recipients, subject, body;
    std::string kind;  // the alert routine, or TestSendMail
};

Guarded<std::function<void(std::string_view, int)>> g_observer;
#ifdef RORERU947_TEST_SEAMS
Guarded<MailTransport> g_transport;
#endif
// Kinds of alert whose failure was shown this run: a dead server is told
// once per kind, not at every rising edge.
Guarded<std::set<std::string>> g_noticed;
// A program that was never given a mail server says so once a run.
std::atomic<bool> g_unconfiguredLogged{false};

// Widgets live on the process's main thread: that is the user-interface thread.
bool OnUserInterfaceThread() { return ::gettid() == ::getpid(); }

bool HasControlCharacter(std::string_view text) { return std::any_of(text.begin(), text.end(), IsControlCharacter); }

bool Blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; });
}

// Stands in for a stored password that is too short; the settings file's
// PasswordFill, empty when it has none.
std::string PasswordFill() {
    const std::string fill = ParsedSettings().Get("MAIL", "PasswordFill", "");
    return CutText(WithoutControlCharacters(fill), kIPPasswordMax);
}

int Deliver(const Mail& mail, std::string_view subject, std::function<bool()> cancelled,
            std::vector<std::string>& refused) {
#ifdef RORERU947_TEST_SEAMS
    if (const auto transport = g_transport.get())
        return transport(mail.server, mail.sender, mail.recipients, subject, mail.body);
#endif
    MailOptions options;
    options.cancelled = std::move(cancelled);
    options.refused = &refused;
    return InetSendMailWith(options, mail.server, mail.sender, mail.recipients, subject, mail.body);
}

std::string Joined(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& one : list) out += (out.empty() ? "" : ", ") + one;
    return out;
}

// Checks, sends and reports one mail: in the modal box on the user-interface
// thread, as a notice on the mail thread.
int SendNow(const Mail& mail, bool modal, std::function<bool()> cancelled) {
    // A line break in a subject would start a header of its own.
    const std::string subject = WithoutControlCharacters(mail.subject);
    std::string error;
    if (mail.server.size() <= kShortestText) error += "No Server Defined\r\n";
    if (mail.recipients.size() <= kShortestText) error += "Mail to is undefined\r\n";
    if (HasControlCharacter(mail.recipients)) error += "Mail to has a control character\r\n";
    if (subject.size() <= kShortestText) error += "Subject Line is blank\r\n";
    if (mail.body.size() <= kShortestText) error += "Message is blank\r\n";
    if (HasControlCharacter(mail.sender)) error += "Mail from has a control character\r\n";

    if (IPPassword.get().size() < kShortestPassword) {
        const std::string fill = PasswordFill();
        IPPassword.update([&](std::string& password) {
            if (password.size() < kShortestPassword) password = fill;
        });
    }

    int result = -1;
    std::vector<std::string> refused;
    if (error.empty()) result = Deliver(mail, subject, std::move(cancelled), refused);
    if (result == kInetMailCancelled) {
        // Only the program's end gives a mail up: nobody is left to tell.
        System_Logger("Alert mail given up, the program is ending: " + subject);
        return result;
    }
    for (const std::string& address : refused)
        System_Logger("Alert mail recipient refused by the mail server: " + address + ": " + subject);
    if (result < 0) {
        error += InetGetErrorMessage(result);
        if (result == kInetMailRecipientRefused && !refused.empty()) error += " (" + Joined(refused) + ")";
        error += "\n\rPlease fix the email configuration before continuing";
        if (modal) {
            ui::SetWaitCursor(false);
            ui::MessagePopup(kErrorTitle, error);
            return result;
        }
        bool first = false;
        g_noticed.update([&](std::set<std::string>& kinds) { first = kinds.insert(mail.kind).second; });
        if (!first) {
            System_Logger("Alert mail failed again, " + InetGetErrorMessage(result) + ": " + subject);
            return result;
        }
        // Behind whatever is open: a mail error never takes the input from
        // the shutdown countdown or the battery-low popup.
        ui::NoticePopup(std::string(kErrorTitle) + " " + mail.kind, kErrorTitle, error, ui::NoticeFocus::Leave);
    }
    return result;
}

// Last of this file's globals, so it goes first at exit and its thread never
// sees the others gone.
SendQueue<Mail> g_mailer(kMaxQueuedMails, [](Mail& mail, const std::atomic<bool>& cancel) {
    SendNow(mail, false, [&cancel] { return cancel.load() || ProgramEnding(); });
});

// A mail of the poll thread (or any but the user-interface thread) goes to
// the mail thread; a program with neither a server nor a recipient set
// (a fresh install) sends nothing and shows nothing.
int SendMail(std::string_view server, std::string_view sender, std::string_view recipients,
             std::string_view subject, std::string_view body, std::string_view kind) {
    Mail mail{std::string(server),  std::string(sender), std::string(recipients),
              std::string(subject), std::string(body),   std::string(kind)};
    if (OnUserInterfaceThread()) return SendNow(mail, true, ProgramEnding);
    if (Blank(server) && Blank(recipients)) {
        if (!g_unconfiguredLogged.exchange(true))
            System_Logger("Alert mails skipped: no mail server and no recipient are set");
        return -1;
    }
    // One line each in the debug log, whatever the subject holds.
    const std::string logged = WithoutControlCharacters(std::string(subject));
    switch (g_mailer.queue(std::move(mail))) {
    case SendQueue<Mail>::Handed::Queued:
        break;
    case SendQueue<Mail>::Handed::Closed:
        System_Logger("Alert mail dropped, the program is ending: " + logged);
        break;
    case SendQueue<Mail>::Handed::Full:
        System_Logger("Alert mail dropped, " + std::to_string(kMaxQueuedMails) +
                      " mails already wait to be sent: " + logged);
        break;
    }
    return 0;
}

const ResetRegistration kReset([] {
    g_mailer.reopen();
    g_observer.set(nullptr);
    g_noticed.set({});
    g_unconfiguredLogged.store(false);
#ifdef RORERU947_TEST_SEAMS
    g_transport.set(nullptr);
#endif
});

// C x 1.8 + 32 cut toward zero, in whole numbers so that no rounding of 1.8
// moves a result across an integer.
int CelsiusToFahrenheit(int celsius) { return (celsius * 18 + 320) / 10; }

std::string TemperatureLine(std::string_view label, int celsius, bool fahrenheit) {
    const int value = fahrenheit ? CelsiusToFahrenheit(celsius) : celsius;
    return std::string(label) + std::to_string(value) + kDegree + (fahrenheit ? "F" : "C") + std::string(kLineEnd);
}

// The controller's line gives the hotter of its two sensors, the battery
// lines the first two battery sensors.
std::string TemperatureLines(bool fahrenheit) {
    const auto temps = log_structure.get().temps;
    return TemperatureLine(" Controller Temp. = ", std::max(temps[0], temps[1]), fahrenheit) +
           TemperatureLine(" Battery #1 Temp. = ", temps[3], fahrenheit) +
           TemperatureLine(" Battery #2 Temp. = ", temps[4], fahrenheit);
}

template <std::size_t N>
int SendAlert(std::string_view routine, int argument, std::string_view subjectText,
              const std::string_view (&table)[N], const std::string& afterTable = {}) {
    if (const auto observer = g_observer.get()) observer(routine, argument);
    std::string subject(subjectText);
    if (const auto at = subject.find("%s"); at != std::string::npos) subject.replace(at, 2, CartID.get());
    const std::string rule = std::string(kRule) + std::string(kLineEnd);
    std::string body = rule;
    for (const std::string_view line : table) body += "  " + std::string(line) + " " + std::string(kLineEnd);
    body += rule + afterTable;
    GetAddionalMessage(body);
    GetSystemInformation(body);
    return SendMail(IPAddress.get(), MailFrom.get(), MailTo.get(), subject, body, routine);
}

}  // namespace

#ifdef RORERU947_TEST_SEAMS
void SetAlertObserver(std::function<void(std::string_view, int)> observer) { g_observer.set(std::move(observer)); }
void SetMailTransport(MailTransport transport) { g_transport.set(std::move(transport)); }
#endif

std::string DateStr() {
    const sys::CalendarTime now = sys::CalendarNow();
    return StringPrintf("%02d-%02d-%04d", now.month, now.day, now.year);
}

std::string TimeStr() {
    const sys::CalendarTime now = sys::CalendarNow();
    return StringPrintf("%02d:%02d:%02d", now.hour, now.minute, now.second);
}

int TestSendMail(std::string_view server, std::string_view sender, std::string_view recipients,
                 std::string_view subject, std::string_view body) {
    return SendMail(server, sender, recipients, subject, body, "TestSendMail");
}

std::string& GetAddionalMessage(std::string& body) {
    const profile::IniFile file = ParsedSettings();
    for (const auto& [key, setting] : {std::pair{"MailStr1", &MailStr1}, std::pair{"MailStr2", &MailStr2}}) {
        setting->set(CutText(WithoutControlCharacters(file.Get("MAIL", key, "")), kMailStrMax));
        body += setting->get() + std::string(kLineEnd);
    }
    return body;
}

std::string& GetSystemInformation(std::string& body) {
    const std::string end(kLineEnd);
    body += " System Date = " + DateStr() + end;
    body += " System Time   = " + TimeStr() + end;
    body += " Host Name  = " + HostName.get() + end + end;
    body += " Logon user = " + UserName.get() + end + end;
    return body;
}

void CancelAlertMails() { g_mailer.cancel(); }
void StopAlertMailer() { g_mailer.stop(); }
void WaitForAlertMails() { g_mailer.waitIdle(); }

int AutoShutdownLowBatteryEmail() {
    return SendAlert("AutoShutdownLowBatteryEmail", 0, " Auto_Shutdown mode activated - low battery on cart [%s]",
                     AUTO_shutdown);
}
int RevoveryModeActivatedEmail() {
    return SendAlert("RevoveryModeActivatedEmail", 0,
                     " Recovery mode activated - over discharged battery on cart [%s]", REC_mode);
}
int HighTemperatureEmail(int fahrenheit) {
    return SendAlert("HighTemperatureEmail", fahrenheit, " High temperature condition on cart [%s]", OVER_temp,
                     TemperatureLines(fahrenheit != 0));
}
int ChargeCycleTimeoutEmail() {
    return SendAlert("ChargeCycleTimeoutEmail", 0, " Charge cycle timeout on cart [%s]", CYCLE_timeout);
}
int OverLoadEmail() { return SendAlert("OverLoadEmail", 0, " Overload condition on cart [%s]", OVER_load); }
int BatteryMaintenanceEmail() {
    return SendAlert("BatteryMaintenanceEmail", 0, " Battery due for maintenance or replacement on cart [%s]",
                     MAINT_due);
}
int BadBatteryEmail() { return SendAlert("BadBatteryEmail", 0, " Bad Battery detected on cart[%s]", BAD_batt); }
int UnchargedBatteryEmail() {
    return SendAlert("UnchargedBatteryEmail", 0, " Uncharged battery detected on cart[%s]", Uncharged_bat);
}
