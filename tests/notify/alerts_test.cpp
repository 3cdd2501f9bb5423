// The alert mails: their exact texts, TestSendMail's checks, the hand-over
// of mails from other threads to the mail thread, and whole alerts against a
// real SMTP server on 127.0.0.1.

#include "notify/alerts.hpp"
#include "notify/program_end.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "state/settings.hpp"
#include "platform/mail/mail.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/recording_ui.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "tests/support/link_fixture.hpp"
#include "tests/support/smtp_server.hpp"
#include "tests/support/soap_server.hpp"

using namespace testing_support;

namespace {

// The line of stars that opens and closes each alert's own table in every expected body; like
// every body line it ends in "\n\r", which the SMTP tests expect to arrive as "\r\n".
constexpr const char* kRule = "***************\n\r";
// What follows the tables with MailStr1 "Call ext. 4411", an empty MailStr2,
// the virtual clock's 2011-03-07 09:05:03, host CART-PC and user nurse.
constexpr const char* kTail =
    "Call ext. 4411\n\r"
    "\n\r"
    " System Date = 03-07-2011\n\r"
    " System Time   = 09:05:03\n\r"
    " Host Name  = CART-PC\n\r\n\r"
    " Logon user = nurse\n\r\n\r";
// Appended by expectErrorBox to the failure text, so every failed-mail box is checked to end with
// the same closing sentence.
constexpr const char* kClosing = "\n\rPlease fix the email configuration before continuing";

// One call of the mail transport as the recording transport saw it; onMainThread is true when the
// call ran on the thread that ran SetUp, which the tests treat as the user-interface thread.
struct Sent {
    std::string server, sender, recipients, subject, body;
    bool onMainThread;
};

// No link is needed: the fixture's clock, program directory and screen.
class AlertsTest : public LinkTest {
protected:
    // Fills every setting the alerts read, then puts a recorder in place of the mail layer, so no
    // mail leaves the process unless a subclass takes the recorder out again.
    void SetUp() override {
        // Cleared before LinkTest::SetUp so that the base fixture opens no link; the alerts need
        // only its clock, program directory and screen.
        openLink = false;
        LinkTest::SetUp();
        CartID.set("West 4");
        IPAddress.set("mail.example.com");
        MailFrom.set("cart@example.com");
        MailTo.set("ops@example.com");
        HostName.set("CART-PC");
        UserName.set("nurse");
        IPPassword.set("secret");
        // Each extra line of the settings file ends up in the body followed by "\n\r"; with this
        // file that gives the "Call ext. 4411" line and the bare line end of kTail.
        settings("[MAIL]\r\nMailStr1=Call ext. 4411\r\nMailStr2=\r\n");
        // Taken on the test thread before any mail is sent, so the lambda can tell an inline send
        // from one made on the mail thread.
        const auto mainThread = std::this_thread::get_id();
        // The recorder returns the fixture's result for every call: 0 means sent, and a test sets
        // a mail error code first to make every send fail with it. The lambda captures this, so
        // the mail thread must stop before the fixture is gone.
        SetMailTransport([this, mainThread](std::string_view server, std::string_view sender,
                                            std::string_view recipients, std::string_view subject,
                                            std::string_view body) {
            // The mail thread and the test thread both reach sent, so each push here and each read
            // through mails() takes the same mutex.
            std::lock_guard lock(mutex);
            sent.push_back({std::string(server), std::string(sender), std::string(recipients), std::string(subject),
                            std::string(body), std::this_thread::get_id() == mainThread});
            return result;
        });
    }
    void TearDown() override {
        StopAlertMailer();  // before what the mail thread uses goes
        LinkTest::TearDown();
    }

    // The last box shown is the error box of a failed mail with this text.
    void expectErrorBox(ui::Dialog::Kind kind, const std::string& text) const {
        // Only the newest box is checked, so a caller that expects exactly one box also checks the
        // count itself.
        const auto dialogs = screen->dialogs();
        ASSERT_FALSE(dialogs.empty());
        EXPECT_EQ(dialogs.back().kind, kind);
        EXPECT_EQ(dialogs.back().title, "Email Error Message");
        EXPECT_EQ(dialogs.back().text, text + kClosing);
    }
    // Written in binary so "\r\n" stays byte for byte, which the password test relies on when it
    // reads the file back; the temporary stream is closed at the end of the statement, before any
    // alert reads the file.
    void settings(const std::string& text) { std::ofstream(SettingsFile(), std::ios::binary) << text; }
    // Returns a copy under the lock, so a test can index the result while the mail thread may
    // still append.
    std::vector<Sent> mails() {
        std::lock_guard lock(mutex);
        return sent;
    }

    std::mutex mutex;
    std::vector<Sent> sent;
    // The code the recorder hands back; the tests that expect an alert to return 0 leave it at 0.
    int result = 0;
};

// Each alert is called on the test thread, so its mail is sent inline and recorded before the call
// returns; the body must be the rule, the alert's table, the rule again and kTail, with nothing
// between.
TEST_F(AlertsTest, EachAlertSendsItsSubjectAndTableToTheSettingsAddresses) {
    struct Case {
        std::function<int()> alert;
        const char* subject;
        const char* table;
    };
    const Case cases[] = {
        {AutoShutdownLowBatteryEmail, " Auto_Shutdown mode activated - low battery on cart [West 4]",
         "  This cart has not been plugged in. Computer will shut down in 20 minutes. \n\r"},
        {RevoveryModeActivatedEmail, " Recovery mode activated - over discharged battery on cart [West 4]",
         "  Battery has been over-discharged and will not accept a normal \n\r"
         "  charge.  System will attempt to recondition the battery. If \n\r"
         "  reconditioning is successful, the system will automatically \n\r"
         "  enter a normal charge cycle.  If the battery cannot be \n\r"
         "  reconditioned, a BAD BATT event will be logged and an \n\r"
         "  Email will be sent. \n\r"},
        {ChargeCycleTimeoutEmail, " Charge cycle timeout on cart [West 4]",
         "  Battery did not charge within manufacture's charge profile. \n\r"
         "  Please turn on Data Logger and perform a complete discharge \n\r"
         "  and charge cycle.  Data obtained can be used for diagnostic \n\r"
         "  purposes. \n\r"},
        {OverLoadEmail, " Overload condition on cart [West 4]",
         "  An overload > 15 amps or a short circuit has been detected \n\r"
         "  on the DC output.  Please cycle AC power to see if problem \n\r"
         "  still exists. \n\r"},
        {BatteryMaintenanceEmail, " Battery due for maintenance or replacement on cart [West 4]",
         "  Your selected maintenance threshold has been reached.  Please \n\r"
         "  turn on Data Logger and perform a complete Charge and  \n\r"
         "  Discharge.  Data obtained can be used to determine actual \n\r"
         "  health of battery. \n\r"},
        {BadBatteryEmail, " Bad Battery detected on cart[West 4]",
         "  Bad battery characteristics have been detected.  This can be due \n\r"
         "  to a Shorted Cell, Sulfation or Deep Discharge.  Review Event \n\r"
         "  Log for further details. \n\r"},
        {UnchargedBatteryEmail, " Uncharged battery detected on cart[West 4]",
         "  The Battery hasn't been full charged within the  \n\r"
         "  last five(5) days. \n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        // Cleared so each case sees only its own mail; no mail thread is running here, since every
        // send happens on this thread.
        sent.clear();
        EXPECT_EQ(c.alert(), 0);
        ASSERT_EQ(mails().size(), 1u);
        const Sent mail = mails()[0];
        EXPECT_EQ(mail.server, "mail.example.com");
        EXPECT_EQ(mail.sender, "cart@example.com");
        EXPECT_EQ(mail.recipients, "ops@example.com");
        EXPECT_EQ(mail.subject, c.subject);
        EXPECT_EQ(mail.body, std::string(kRule) + c.table + kRule + kTail);
        // An alert raised on the user-interface thread sends at once instead of handing the mail
        // over.
        EXPECT_TRUE(mail.onMainThread);
    }
    // A successful send puts no message on the screen.
    EXPECT_TRUE(screen->messages().empty());
    EXPECT_EQ(MailStr1.get(), "Call ext. 4411") << "re-read from the settings file";
}

// Of the two controller sensors only the hotter is reported; the AC sensor's 90 and the third
// battery's 60 never appear. In Celsius the lines read 25, -1 and -18; with fahrenheit set, 25
// becomes 77, -1 becomes 30 (30.2) and -18 becomes 0 (-0.4).
TEST_F(AlertsTest, HighTemperatureGivesTheHotterControllerSensorAndTwoBatteries) {
    struct Case {
        int fahrenheit;
        const char* lines;
    };
    const Case cases[] = {
        // The degree sign in UTF-8, as every text of the mails.
        {0, " Controller Temp. = 25\xC2\xB0" "C\n\r Battery #1 Temp. = -1\xC2\xB0" "C\n\r"
            " Battery #2 Temp. = -18\xC2\xB0" "C\n\r"},
        {1, " Controller Temp. = 77\xC2\xB0" "F\n\r Battery #1 Temp. = 30\xC2\xB0" "F\n\r"
            " Battery #2 Temp. = 0\xC2\xB0" "F\n\r"},
    };
    // controller 1 and 2, AC, battery 1, 2, 3
    log_structure.update([](MeasurementRecord& r) { r.temps = {20, 25, 90, -1, -18, 60}; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fahrenheit);
        sent.clear();
        // Sent inline on the test thread, so the one recorded mail is already there for the next
        // check.
        HighTemperatureEmail(c.fahrenheit);
        ASSERT_EQ(mails().size(), 1u);
        EXPECT_EQ(mails()[0].subject, " High temperature condition on cart [West 4]");
        EXPECT_EQ(mails()[0].body,
                  std::string(kRule) +
                      "  Over temperature has been detected in the system.  Please refer \n\r"
                      "  to Event Log to determine source.  Charging system has been \n\r"
                      "  shut down.  If the source in from Controller, pleas perform a \n\r"
                      "  Fan Test from the Advanced Function screen.  If the source is \n\r"
                      "  from the Battery, please check to make sure the Temp sensor \n\r"
                      "  has been installed correctly per the manual and the terminals \n\r"
                      "  have been tightened securely. \n\r" +
                      kRule + c.lines + kTail);
    }
}

// With an empty cart name the brackets still appear, and with no [MAIL] section both extra lines
// are empty yet keep their "\n\r", so the closing rule is followed by two bare line ends before
// the date.
TEST_F(AlertsTest, EmptyCartIdAndExtraLinesStillGiveTheirBracketsAndLines) {
    CartID.set("");
    settings("");
    OverLoadEmail();
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].subject, " Overload condition on cart []");
    EXPECT_NE(mails()[0].body.find(std::string("still exists. \n\r") + kRule + "\n\r\n\r System Date = 03-07-2011"),
              std::string::npos);
}

// In these cases a server without a dot, a recipient list, subject or body of five characters, and
// a control character in the sender or recipients are refused; all failures are listed in this
// fixed order in one box, the call returns -1 and the transport is never called.
TEST_F(AlertsTest, TestSendMailChecksEachTextAndListsEveryFailure) {
    struct Case {
        const char* server;
        const char* sender;
        const char* recipients;
        const char* subject;
        const char* body;
        const char* errors;  // "" = sent
    };
    const Case cases[] = {
        {"smtp.x", "a@b.c", "ops@xy", "Alert!", "Body..", ""},  // six characters pass, five do not
        {"", "a@b.c", "ops@xy", "Alert!", "Body..", "No Server Defined\r\n"},
        {"smtpx", "a@b.c", "ops@xy", "Alert!", "Body..", "No Server Defined\r\n"},
        {"smtp.x", "a@b.c", "ops@x", "Alert!", "Body..", "Mail to is undefined\r\n"},
        {"smtp.x", "a@b.c", "ops@xy", "Alert", "Body..", "Subject Line is blank\r\n"},
        {"smtp.x", "a@b.c", "ops@xy", "Ale\r\nrt", "Body..", "Subject Line is blank\r\n"},  // "Alert" once cleaned
        {"smtp.x", "a@b.c", "ops@xy", "Alert!", "Body.", "Message is blank\r\n"},
        {"smtp.x", "", "ops@xy", "Alert!", "Body..", ""},  // the sender is the mail layer's business
        {"smtp.x", "a@b.c\r\nRCPT TO:<spy@x>", "ops@xy", "Alert!", "Body..", "Mail from has a control character\r\n"},
        {"smtp.x", "a@b.c", "ops@xy\nDATA", "Alert!", "Body..", "Mail to has a control character\r\n"},
        {"", "\t", "", "", "",
         "No Server Defined\r\nMail to is undefined\r\nSubject Line is blank\r\nMessage is blank\r\n"
         "Mail from has a control character\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + "|" + c.recipients + "|" + c.subject + "|" + c.body);
        sent.clear();
        // The screen keeps every message of the whole loop, so each case counts only what it adds.
        const std::size_t before = screen->messages().size();
        const int sentResult = TestSendMail(c.server, c.sender, c.recipients, c.subject, c.body);
        // An empty errors string marks a case that must be sent.
        if (*c.errors == '\0') {
            EXPECT_EQ(sentResult, 0);
            ASSERT_EQ(mails().size(), 1u);
            EXPECT_EQ(screen->messages().size(), before);
            continue;
        }
        EXPECT_EQ(sentResult, -1);
        EXPECT_TRUE(mails().empty());
        ASSERT_EQ(screen->messages().size(), before + 1);
        // The box text is the list of failures followed by the text for code -1.
        expectErrorBox(ui::Dialog::Kind::Message, c.errors + InetGetErrorMessage(-1));
    }
    // The last case fails and sent is cleared at its start, so nothing may be recorded after it.
    EXPECT_EQ(mails().size(), 0u);
}

// Control characters are taken out of the subject but the text around them is kept, so the whole
// text stays on the one Subject line.
TEST_F(AlertsTest, TheSubjectGoesOutWithoutControlCharacters) {
    TestSendMail("smtp.x", "a@b.c", "ops@xy", "Alert\r\nBcc: spy@x", "Body..");
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_EQ(mails()[0].subject, "AlertBcc: spy@x");
}

// In these cases a two-character stored password is replaced by PasswordFill, or by an empty text
// when the file has no fill; three characters are kept. The file itself is never rewritten.
TEST_F(AlertsTest, AShortPasswordIsReplacedInMemoryByTheFillSetting) {
    struct Case {
        const char* file;
        const char* stored;
        const char* after;
    };
    const Case cases[] = {
        {"[MAIL]\r\nPasswordFill=wxyz\r\n", "ab", "wxyz"},
        {"[MAIL]\r\nPasswordFill=wxyz\r\n", "abc", "abc"},
        {"[MAIL]\r\n", "ab", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        settings(c.file);
        IPPassword.set(c.stored);
        TestSendMail("smtp.x", "a@b.c", "ops@xy", "Alert!", "Body..");
        EXPECT_EQ(IPPassword.get(), c.after);
        EXPECT_EQ(ReadFile(SettingsFile()), c.file);
    }
}

// On the user-interface thread the alert returns the transport's code and shows a modal message
// box with that code's text.
TEST_F(AlertsTest, AFailedSendOnTheUiThreadShowsTheModalBoxWithTheCodesText) {
    result = kInetMailRecipientRefused;
    EXPECT_EQ(OverLoadEmail(), kInetMailRecipientRefused);
    ASSERT_EQ(screen->dialogs().size(), 1u);
    expectErrorBox(ui::Dialog::Kind::Message, "The mail server refused every recipient address.");
}

// From any other thread the alert hands its mail over and returns 0 at once; the failure then
// shows up as a notice from the mail thread, and WaitForAlertMails must come before anything the
// mail thread records is read.
TEST_F(AlertsTest, OtherThreadsHandTheirMailsToTheMailThreadWhichShowsANotice) {
    result = kInetMailCannotConnect;
    int returned = -99;
    std::thread poll([&] { returned = BadBatteryEmail(); });
    poll.join();
    EXPECT_EQ(returned, 0);
    WaitForAlertMails();
    ASSERT_EQ(mails().size(), 1u);
    EXPECT_FALSE(mails()[0].onMainThread);
    ASSERT_EQ(screen->dialogs().size(), 1u);
    expectErrorBox(ui::Dialog::Kind::Notice, "Could not connect to the mail server.");
    EXPECT_TRUE(screen->dialogs().back().quiet) << "a mail error must not take the input from a popup";
}

// A dead server is told once per alert, not at every rising edge of its bit.
TEST_F(AlertsTest, TheMailThreadTellsAFailureOnceARunPerAlert) {
    // With DebugMode set, a repeated failure of the same alert goes to System_Log.txt instead of
    // the screen: five mails are tried, but only the first Overload and the first Bad Battery
    // failure show a box.
    result = kInetMailCannotConnect;
    DebugMode = 1;
    std::thread poll([] {
        for (int i = 0; i < 3; ++i) OverLoadEmail();
        BadBatteryEmail();
        OverLoadEmail();
    });
    poll.join();
    WaitForAlertMails();
    EXPECT_EQ(mails().size(), 5u);
    const auto dialogs = screen->dialogs();
    ASSERT_EQ(dialogs.size(), 2u);
    for (const auto& d : dialogs) EXPECT_EQ(d.title, "Email Error Message");
    EXPECT_NE(ReadFile(dir.path() + "/System_Log.txt")
                  .find("Alert mail failed again, Could not connect to the mail server.:  Overload condition"),
              std::string::npos);
}

// A fresh install has neither: its alerts go nowhere and say so once, in the
// debug log only. One of the two set is a setting to fix, and is told.
TEST_F(AlertsTest, WithoutServerAndRecipientsTheMailThreadSkipsAlertsWithOneDebugLine) {
    // Blank or whitespace-only server and recipients give no mail, no notice and a single skip
    // line for all three alerts; with only one of the two set, the missing setting is shown once
    // for each of the two different alerts.
    struct Case {
        const char* server;
        const char* recipients;
        std::size_t mails;
        std::size_t notices;
        std::size_t skipLines;
    };
    const Case cases[] = {
        {"", "", 0, 0, 1},
        {" ", "\t", 0, 0, 1},
        // A setting to fix: told once for each of the two alerts.
        {"", "ops@example.com", 0, 2, 0},        // "No Server Defined"
        {"mail.example.com", "", 0, 2, 0},       // "Mail to is undefined"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.server) + "|" + c.recipients);
        // A failure is told once per run of the mail thread, so each case stops the thread and
        // starts it again.
        TearDown();  // a new run
        SetUp();
        DebugMode = 1;
        sent.clear();
        screen->clearDialogs();
        std::filesystem::remove(dir.path() + "/System_Log.txt");
        IPAddress.set(c.server);
        MailTo.set(c.recipients);
        int returned = 0;
        std::thread poll([&] {
            returned = AutoShutdownLowBatteryEmail();
            AutoShutdownLowBatteryEmail();
            OverLoadEmail();
        });
        poll.join();
        WaitForAlertMails();
        EXPECT_EQ(mails().size(), c.mails);
        EXPECT_EQ(screen->dialogs().size(), c.notices);
        const std::string log = ReadFile(dir.path() + "/System_Log.txt");
        std::size_t lines = 0;
        // Counts the skip lines; moving one past each match keeps the search from finding the same
        // one again.
        for (std::size_t at = 0; (at = log.find("Alert mails skipped", at)) != std::string::npos; ++at) ++lines;
        EXPECT_EQ(lines, c.skipLines);
        if (c.skipLines) {
            // The first alert of a skipped run reports -1 to its caller even though it ran on
            // another thread.
            EXPECT_EQ(returned, -1);
        }
    }
}

// Mail 0 is held inside the transport while Mails 1 to 32 fill the queue of kMaxQueuedMails and
// Mails 33 and 34 are dropped, so 33 mails arrive in order and each dropped one leaves one log
// line.
TEST_F(AlertsTest, TheMailThreadSendsInOrderAndDropsWhatItsFullQueueCannotHold) {
    std::mutex gate;
    std::condition_variable changed;
    bool taken = false, open = false;
    // Replaces the recorder for this test only: each call marks taken, then waits until open
    // before it records the subject.
    SetMailTransport([&](std::string_view, std::string_view, std::string_view, std::string_view subject,
                         std::string_view) {
        std::unique_lock lock(gate);
        taken = true;
        changed.notify_all();
        changed.wait(lock, [&] { return open; });
        std::lock_guard record(mutex);
        sent.push_back({"", "", "", std::string(subject), "", false});
        return 0;
    });
    DebugMode = 1;
    const auto send = [](int i) {
        TestSendMail("smtp.x", "a@b.c", "ops@xy", "Mail " + std::to_string(i), "Body..");
    };
    std::thread poll([&] {
        // The first is under way and held there; then 32 fill the queue and
        // two more find it full.
        send(0);
        {
            // Waiting until Mail 0 has left the queue matters: were it still queued, the queue
            // would fill one mail earlier and Mail 32 would be dropped too.
            std::unique_lock lock(gate);
            changed.wait(lock, [&] { return taken; });
        }
        // i runs from 1 to 34 inclusive.
        for (int i = 1; i < 1 + static_cast<int>(kMaxQueuedMails) + 2; ++i) send(i);
    });
    // Joined before the gate opens, so every send was queued or dropped while Mail 0 was still
    // held.
    poll.join();
    {
        std::lock_guard lock(gate);
        open = true;
    }
    changed.notify_all();
    WaitForAlertMails();
    const auto got = mails();
    ASSERT_EQ(got.size(), kMaxQueuedMails + 1);
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].subject, "Mail " + std::to_string(i));
    const std::string log = ReadFile(dir.path() + "/System_Log.txt");
    for (const char* dropped : {"Mail 33", "Mail 34"})
        EXPECT_NE(log.find(std::string("Alert mail dropped, 32 mails already wait to be sent: ") + dropped + "\r"),
                  std::string::npos)
            << dropped;
    // Mail 32 was the last one that found room, so it must not be among the dropped.
    EXPECT_EQ(log.find("Mail 32\r"), std::string::npos);
}

// Against a real mail server: the mail layer, not a stand-in.
class AlertsOverSmtpTest : public AlertsTest {
protected:
    // With the recorder removed, the alerts go through the mail layer to the local server; the two
    // comma-separated recipients must arrive as two separate recipients.
    void SetUp() override {
        AlertsTest::SetUp();
        ASSERT_TRUE(server.started());
        SetMailTransport(nullptr);
        IPAddress.set(server.address());
        MailTo.set("ops@example.com, desk@example.com");
    }
    // An alert from another thread whose mail the server has taken and holds.
    void stallAnAlertMail() {
        // The mail goes from another thread, so the alert returns at once and the mail thread is
        // left inside the server's stall.
        ASSERT_TRUE(server.setMode(SmtpServer::Mode::Stall));
        DebugMode = 1;
        std::thread poll(AutoShutdownLowBatteryEmail);
        poll.join();
        // Waits at most 15 seconds for the server to hold one mail, so a failure ends the test
        // instead of hanging it.
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (server.stalled() == 0 && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(server.stalled(), 1);
    }
    SmtpServer server;
};

// In clear, and inside STARTTLS to a server whose certificate does not
// verify (self-signed): no log-in, so the alerts still go.
TEST_F(AlertsOverSmtpTest, EveryAlertArrivesOnceWithItsSubjectRecipientsAndCrLfLines) {
    // The server keeps every mail across both modes, so each mode checks only what arrives after
    // its own start.
    for (const auto mode : {SmtpServer::Mode::Accept, SmtpServer::Mode::Tls}) {
        SCOPED_TRACE(mode == SmtpServer::Mode::Tls ? "STARTTLS" : "in clear");
        ASSERT_TRUE(server.setMode(mode));
        const std::size_t before = server.received().size();
        const std::function<int()> alerts[] = {
            AutoShutdownLowBatteryEmail, RevoveryModeActivatedEmail, [] { return HighTemperatureEmail(1); },
            ChargeCycleTimeoutEmail,     OverLoadEmail,              BatteryMaintenanceEmail,
            BadBatteryEmail,             UnchargedBatteryEmail,
        };
        const char* subjects[] = {
            "Subject:  Auto_Shutdown mode activated - low battery on cart [West 4]\r\n",
            "Subject:  Recovery mode activated - over discharged battery on cart [West 4]\r\n",
            "Subject:  High temperature condition on cart [West 4]\r\n",
            "Subject:  Charge cycle timeout on cart [West 4]\r\n",
            "Subject:  Overload condition on cart [West 4]\r\n",
            "Subject:  Battery due for maintenance or replacement on cart [West 4]\r\n",
            "Subject:  Bad Battery detected on cart[West 4]\r\n",
            "Subject:  Uncharged battery detected on cart[West 4]\r\n",
        };
        // Called on the test thread, so each mail has reached the server before the alert returns.
        for (const auto& alert : alerts) EXPECT_EQ(alert(), 0);
        auto got = server.received();
        // Drops what the earlier mode received.
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
        ASSERT_EQ(got.size(), std::size(subjects));
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(subjects[i]);
            EXPECT_EQ(got[i].from, "cart@example.com");
            EXPECT_EQ(got[i].tls, mode == SmtpServer::Mode::Tls);
            EXPECT_EQ(got[i].rcpt, (std::vector<std::string>{"ops@example.com", "desk@example.com"}));
            EXPECT_NE(got[i].data.find(subjects[i]), std::string::npos);
            // Any CR or LF must start a "\r\n" pair; the step of two skips the pair just checked.
            for (std::size_t at = 0; (at = got[i].data.find_first_of("\r\n", at)) != std::string::npos; at += 2)
                ASSERT_EQ(got[i].data.compare(at, 2, "\r\n"), 0) << "a bare line end at " << at;
        }
        // got[4] is the overload alert: its "\n\r" body lines must arrive as "\r\n", after the
        // empty line that ends the headers.
        EXPECT_NE(got[4].data.find("\r\n\r\n***************\r\n"
                                   "  An overload > 15 amps or a short circuit has been detected \r\n"
                                   "  on the DC output.  Please cycle AC power to see if problem \r\n"
                                   "  still exists. \r\n"
                                   "***************\r\n"
                                   "Call ext. 4411\r\n"
                                   "\r\n"
                                   " System Date = 03-07-2011\r\n"
                                   " System Time   = 09:05:03\r\n"
                                   " Host Name  = CART-PC\r\n\r\n"
                                   " Logon user = nurse\r\n\r\n"),
                  std::string::npos)
            << got[4].data;
        // A mail that was sent shows no box.
        EXPECT_TRUE(screen->dialogs().empty());
    }
}

// Typed into the settings as UTF-8, arrives as written; the degree sign of
// the temperature alert too.
TEST_F(AlertsOverSmtpTest, TextsBeyondAsciiArriveAsWrittenInUtf8) {
    // The cart name and MailStr1 hold the same non-ASCII text; the hotter controller sensor gives
    // 61 and the batteries 40 and 41, all in Celsius.
    CartID.set("S\xC3\xBC" "d 3\xC2\xB0");
    settings("[MAIL]\r\nMailStr1=S\xC3\xBC" "d 3\xC2\xB0\r\nMailStr2=\r\n");
    log_structure.update([](MeasurementRecord& r) { r.temps = {20, 61, 0, 40, 41, 0}; });
    EXPECT_EQ(HighTemperatureEmail(0), 0);
    const auto got = server.received();
    ASSERT_EQ(got.size(), 1u);
    const std::string& data = got[0].data;
    EXPECT_NE(data.find("\r\nContent-Type: text/plain; charset=UTF-8\r\n"), std::string::npos) << data;
    // " High temperature condition on cart [Süd 3°]" as UTF-8 encoded words.
    EXPECT_NE(data.find("\r\nSubject: =?UTF-8?B?IEhpZ2ggdGVtcGVyYXR1cmUgY29uZGl0aW9uIG9uIGNhcnQgW1PDvGQg?=\r\n"
                        " =?UTF-8?B?M8KwXQ==?=\r\n"),
              std::string::npos)
        << data;
    // MailStr1 follows the battery lines as written, before the empty MailStr2 line.
    EXPECT_NE(data.find("\r\n Controller Temp. = 61\xC2\xB0" "C\r\n Battery #1 Temp. = 40\xC2\xB0" "C\r\n"
                        " Battery #2 Temp. = 41\xC2\xB0" "C\r\nS\xC3\xBC" "d 3\xC2\xB0\r\n\r\n System Date"),
              std::string::npos)
        << data;
}

// One recipient refused: the other still gets the mail, the refused one is
// named in the debug log. All refused: the notice names them.
TEST_F(AlertsOverSmtpTest, ARefusedRecipientDoesNotStopTheMailToTheOthers) {
    // One of the two recipients is refused: the server still takes the mail for the other, no box
    // is shown, and the refused address goes to the debug log.
    DebugMode = 1;
    ASSERT_TRUE(server.refuseRecipient("desk@example.com"));
    // Run on its own thread so the mail goes through the mail thread; the temporary thread is
    // joined at once.
    std::thread([] { OverLoadEmail(); }).join();
    WaitForAlertMails();
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].rcpt, std::vector<std::string>{"ops@example.com"});
    EXPECT_TRUE(screen->dialogs().empty());
    EXPECT_NE(debugLog().find("Alert mail recipient refused by the mail server: desk@example.com:  Overload"),
              std::string::npos)
        << debugLog();

    // Now the only recipient is refused: nothing more arrives and the notice names the address.
    MailTo.set("desk@example.com");
    std::thread([] { BadBatteryEmail(); }).join();
    WaitForAlertMails();
    EXPECT_EQ(server.received().size(), 1u);
    ASSERT_EQ(screen->dialogs().size(), 1u);
    expectErrorBox(ui::Dialog::Kind::Notice, InetGetErrorMessage(kInetMailRecipientRefused) + " (desk@example.com)");
}



// Each failure kind has its own alert, since a second failure of the same alert in one run would
// only be logged.
TEST_F(AlertsOverSmtpTest, ARefusingOrAbsentServerShowsTheErrorNotice) {
    // A different alert each: each alert's failure is told once a run.
    struct Case {
        const char* name;
        SmtpServer::Mode mode;
        bool closed;
        std::function<int()> alert;
        std::string text;
    };
    const Case cases[] = {
        {"recipient refused", SmtpServer::Mode::RefuseRcpt, false, OverLoadEmail,
         InetGetErrorMessage(kInetMailRecipientRefused) + " (ops@example.com, desk@example.com)"},
        {"message refused", SmtpServer::Mode::RefuseData, false, BadBatteryEmail,
         InetGetErrorMessage(kInetMailMessageRefused)},
        {"nothing listens", SmtpServer::Mode::Accept, true, ChargeCycleTimeoutEmail,
         InetGetErrorMessage(kInetMailCannotConnect)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(server.setMode(c.mode));
        IPAddress.set(c.closed ? "127.0.0.1:" + std::to_string(ClosedPort()) : server.address());
        const std::size_t before = screen->dialogs().size();
        std::thread poll(c.alert);
        poll.join();
        WaitForAlertMails();
        ASSERT_EQ(screen->dialogs().size(), before + 1);
        expectErrorBox(ui::Dialog::Kind::Notice, c.text);
    }
    // No case delivers a mail.
    EXPECT_TRUE(server.received().empty());
}

// The one test that waits out the whole-mail time-out (20 s) for real: the
// server greets (a silent one is given up at the 5 s connection time-out)
// and then never answers the message.
TEST_F(AlertsOverSmtpTest, AStallingServerNeverHoldsThePollThreadAndIsGivenUpAfterTwentySeconds) {
    // The alert comes from another thread and must return in under half a second; the mail thread
    // gives the mail up between 19.5 and 24 seconds after the start and shows a time-out notice.
    ASSERT_TRUE(server.setMode(SmtpServer::Mode::Stall));
    const auto start = std::chrono::steady_clock::now();
    double held = -1;
    std::thread poll([&] {
        AutoShutdownLowBatteryEmail();
        held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    });
    poll.join();
    EXPECT_LT(held, 0.5) << "the poll thread waited for the mail server";
    WaitForAlertMails();
    const double given = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(given, 19.5);
    EXPECT_LT(given, 24.0);
    ASSERT_EQ(screen->dialogs().size(), 1u);
    expectErrorBox(ui::Dialog::Kind::Notice, "The mail server did not answer in time.");
}

// The exit's first step gives up the mail the mail thread has under way, and
// a mail the user-interface thread would send from then on never starts: no
// server holds the exit, and nobody is told.
TEST_F(AlertsOverSmtpTest, TheProgramsEndGivesUpEveryMailOnEveryThread) {
    // BeginProgramEnd gives up the stalled mail, so stopping the mail thread takes well under the
    // 20-second time-out; a send tried later on this thread returns kInetMailCancelled without a
    // connection, both are logged, and no box is shown.
    ASSERT_NO_FATAL_FAILURE(stallAnAlertMail());
    const auto asked = std::chrono::steady_clock::now();
    BeginProgramEnd();
    StopAlertMailer();
    // The server would hold it to the 20-s time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(5));
    EXPECT_EQ(TestSendMail(server.address(), "cart@example.com", "ops@example.com", "Test subject", "Test body"),
              kInetMailCancelled);
    // Still one: the later send never reached the server.
    EXPECT_EQ(server.stalled(), 1);
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(screen->dialogs().empty());
    const std::string logged = debugLog();
    EXPECT_NE(logged.find("Alert mail given up, the program is ending:  Auto_Shutdown mode activated"),
              std::string::npos)
        << logged;
    EXPECT_NE(logged.find("Alert mail given up, the program is ending: Test subject"), std::string::npos) << logged;
}

// The program's end gives up the mail under way at once: the mail thread
// stops without waiting out a server that holds the message, and nobody is
// told of a failure.
TEST_F(AlertsOverSmtpTest, StoppingTheMailThreadGivesUpTheMailUnderWay) {
    // Without BeginProgramEnd, stopping the mail thread still gives up the stalled mail, logs it
    // and shows nothing.
    ASSERT_NO_FATAL_FAILURE(stallAnAlertMail());
    StopAlertMailer();
    EXPECT_NE(debugLog().find("Alert mail given up, the program is ending:  Auto_Shutdown mode activated"),
              std::string::npos)
        << debugLog();
    EXPECT_TRUE(screen->dialogs().empty());
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
