#pragma once
// The e-mail dialogs of the technician panel: "Email Setup" (server,
// recipients, sender, subject, SMTP password), "Setup Message Strings" (the
// alert switches and the two extra lines of every alert) and "Test Mail" (one
// mail from the dialog's fields, or every alert mail at once). Each writes
// what it changes to section MAIL of the settings file as soon as the change
// is confirmed; the SMTP password goes to its own file instead.

#include <atomic>
#include <string>
#include <string_view>

#include "platform/mail/mail.hpp"

extern std::atomic<int> SetEmailHandle;  // "Email Setup", 0 while never opened
extern std::atomic<int> Messg_panel;     // "Setup Message Strings", 0 while closed
extern std::atomic<int> Email_panel;     // "Test Mail", 0 while closed

// Pause between two mails of "send every alert".
inline constexpr double kAlertMailPause = 0.1;

// Menu items "Email Info" and "Test Email": open their dialogs.
void EmailInfoCallback(int menuBar, std::string_view item, int panel);
void SetupMailCallback(int menuBar, std::string_view item, int panel);

// "Email Setup": one prompt per button.
int PasswCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int IPAddrCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int SenfInfoCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);  // recipients
int RecInfoCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);   // sender
int SublecCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int MesgCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// "Setup Message Strings": a change takes effect in memory at once; Save
// writes every switch and both lines.
int SetUpMesgCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int MsegSaveCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int MesgExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// "Test Mail".
int SendMailCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
int MailExitCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// The test-mail dialog's status text: date, time, host, the alert switches,
// the battery settings and the two extra lines, each line ending in LF CR.
std::string MailStatusText();

// Asks for the SMTP port: PortAddress takes the answer's leading number,
// Port_Address the answer as typed. No control offers it.
int PortCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);
// One mail with log-in as the sender, over TLS only, 5000 ms time-out.
// Nothing calls it; the alert mails go through TestSendMail. Always 0.
MailOptions SendEmailSMTPOptions(int port, std::string_view sender, std::string_view password);
int SendEmailSMTP(std::string_view server, std::string_view sender, std::string_view recipients,
                  std::string_view subject, std::string_view body, int port, std::string_view password);
int OnSocketStateChange();

void RegisterMailSetupCallbacks();
