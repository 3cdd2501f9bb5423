#pragma once
// The alert mails, one routine per alert. Each builds its alert's fixed text
// and sends one mail through TestSendMail, returning its result, which no
// caller looks at; whether an alert is due is for its caller to decide.
//
// A slow or dead mail server must never hold the poll thread: a mail sent
// from any thread but the user-interface thread is handed, in order, to the
// one mail thread (at most kMaxQueuedMails waiting; more are dropped with a
// debug line) and the caller gets 0 at once; a failure there shows the
// "Email Error Message" notice, once a run per alert routine, behind the
// windows that are open (later failures of that alert go to the debug log).
// While neither a mail server nor a recipient is set (a fresh install), such
// mails are skipped, with one debug line a run and no notice (-1). On the
// user-interface thread (the test-mail dialog) the mail is sent while the
// caller waits, and a failure shows the modal "Email Error Message" box.
// Once the program ends (ProgramEnding), a mail under way on either thread
// is given up at once and none starts; nobody is told.
// A recipient the server refused is named in the debug log, and in the
// error text when the server refused them all.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

inline constexpr std::size_t kMaxQueuedMails = 32;

int AutoShutdownLowBatteryEmail();
int RevoveryModeActivatedEmail();
// fahrenheit non-zero: the temperatures in Fahrenheit.
int HighTemperatureEmail(int fahrenheit);
int ChargeCycleTimeoutEmail();
int OverLoadEmail();
int BatteryMaintenanceEmail();
int BadBatteryEmail();
int UnchargedBatteryEmail();

// Today's date as month-day-year ("12-15-2026") and the time as
// hours:minutes:seconds, as the mail texts give them.
std::string DateStr();
std::string TimeStr();

// Checks the mail's texts (server, recipients, subject and body longer than
// five characters, no control character in the sender or the recipients),
// sends it and reports a failure. -1 when a check fails, else the mail
// layer's result (0, or negative on failure); 0 for a mail handed to the
// mail thread, -1 for one skipped there for want of server and recipients.
int TestSendMail(std::string_view server, std::string_view sender, std::string_view recipients,
                 std::string_view subject, std::string_view body);
// Re-reads MailStr1 and MailStr2 from the settings file and appends them, a
// line each.
std::string& GetAddionalMessage(std::string& body);
// Appends the date, time, host and user lines.
std::string& GetSystemInformation(std::string& body);

// At exit: mails still waiting are dropped, the one under way is given up
// at once, and later mails of other threads are dropped; returns at once.
void CancelAlertMails();
// The same, and returns once the mail thread has ended.
void StopAlertMailer();
// Waits until every mail handed to the mail thread has been dealt with.
void WaitForAlertMails();

#ifdef RORERU947_TEST_SEAMS
// Tests: told of every alert routine called, with its name and argument (0
// for those without one).
void SetAlertObserver(std::function<void(std::string_view routine, int argument)> observer);
// Tests: takes the place of the mail layer (nullptr: the mail layer again).
using MailTransport = std::function<int(std::string_view server, std::string_view sender,
                                        std::string_view recipients, std::string_view subject,
                                        std::string_view body)>;
void SetMailTransport(MailTransport transport);
#endif
