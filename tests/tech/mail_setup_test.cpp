// The e-mail dialogs: the setup prompts and what they write, the message
// options and their Save, and the test mail.

#include "tech/mail_setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "notify/alerts.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/host_user.hpp"
#include "tests/support/link_fixture.hpp"
#include "tests/support/smtp_server.hpp"

using namespace testing_support;

namespace {

using Callback = int (*)(int, std::string_view, int, int, int);

// Fixture for the e-mail dialogs. `openLink` is set before the base SetUp runs so that the setup
// sees it.
class MailSetupTest : public LinkTest {
protected:
    void SetUp() override {
        openLink = false;
        LinkTest::SetUp();
    }
    std::string iniPath() const { return dir.path() + "/Roreru-947.ini"; }
    // Returns the whole settings file text, so tests can compare it byte for byte before and
    // after.
    std::string ini() const { return ReadFile(iniPath()); }
    // Reads a key from the MAIL section of the file, or nullopt when the key is absent.
    std::optional<std::string> setting(const char* key) const {
        return profile::ReadProfileValue("MAIL", key, iniPath());
    }
    ui::CtrlValue shown(int panel, const std::string& control) const {
        ui::CtrlValue v;
        // A control that was never written reads as "<unset>".
        if (screen->getCtrlVal(panel, control, v) != 0) return std::string("<unset>");
        return v;
    }
    ui::Dialog lastDialog() const {
        const auto d = screen->dialogs();
        // Returns an empty Dialog when none was shown, so checks fail on its fields instead of
        // calling back() on an empty vector.
        return d.empty() ? ui::Dialog{} : d.back();
    }
    // Opens the message options through the setup dialog's button and returns the handle stored in
    // `Messg_panel`.
    int openMessageOptions() {
        MesgCallback(0, SETEMAIL_MESSAGES, ui::EVENT_COMMIT, 0, 0);
        return Messg_panel.load();
    }
    // Opens the test mail through its menu callback and returns `Email_panel`.
    int openTestMail() {
        SetupMailCallback(kTech, SYSTEM_SETUP_TESTEMAIL, kTech);
        return Email_panel.load();
    }
    static constexpr int kTech = 902;
};

// One row per setup prompt, holding the callback, the global it sets, the file key, and the
// prompt's title, text and length limit.
struct SettingCase {
    Callback callback;
    Guarded<std::string>* setting;
    const char* key;
    const char* title;
    const char* text;  // with the current value "old"
    int limit;
};
// The texts are compared exactly, including the double spaces. Each ends with the current value
// "old" after a blank line.
const SettingCase kSettingCases[] = {
    {IPAddrCallback, &IPAddress, "IPAddress", "IP Address",
     "Please enter the name \nor IP address of a machine \nrunning an SMTP mail server.\n"
     " ex. 255.255.255.255\n\n old\n",
     40},
    {SenfInfoCallback, &MailTo, "MailTO", "Email Message",
     "Please enter  \nReciepients Name or Email address \n ex. jsmith@example.com,mjones@example.com...\n"
     " Max. 256 characters..\n\n  old\n",
     256},
    {RecInfoCallback, &MailFrom, "MailFrom", "Email Message",
     "Please enter  \nSenders Name or Email address \n ex. cart01@example.com\n\n old\n", 256},
    {SublecCallback, &MailSubject, "MailSubject", "Email Message", "Please enter Email Subjest Info.. \n\n old\n", 256},
};

// Every prompt gets the same answer, which must reach both memory and the file. The password key
// is never written to the file.
TEST_F(MailSetupTest, EachSetupPromptShowsItsTextsAndItsAnswerIsWrittenToItsKey) {
    for (const SettingCase& c : kSettingCases) {
        SCOPED_TRACE(c.key);
        c.setting->set("old");
        screen->answer({1, "mail.example.org"});
        c.callback(0, "", ui::EVENT_COMMIT, 0, 0);
        const ui::Dialog d = lastDialog();
        EXPECT_EQ(d.kind, ui::Dialog::Kind::Prompt);
        EXPECT_EQ(d.title, c.title);
        EXPECT_EQ(d.text, c.text);
        EXPECT_EQ(d.maxLength, c.limit);
        EXPECT_FALSE(d.masked);
        EXPECT_EQ(c.setting->get(), "mail.example.org");
        EXPECT_EQ(setting(c.key), "mail.example.org");
    }
    EXPECT_EQ(setting("IPPassword"), std::nullopt);
}

// Six callbacks times two answers (cancel with typed text, then OK with nothing) give 12 dialogs.
// None of them may change the file, memory, or the directory's contents.
TEST_F(MailSetupTest, CancellingOrAnsweringNothingLeavesSettingAndFileUnchanged) {
    const Callback callbacks[] = {IPAddrCallback, SenfInfoCallback, RecInfoCallback,
                                  SublecCallback, PasswCallback,    PortCallback};
    iniFile();
    const std::string before = ini();
    for (const SettingCase& c : kSettingCases) c.setting->set("old");
    IPPassword.set("kept");
    PortAddress.store(25);
    for (const Callback callback : callbacks) {
        // The first answer cancels even though text was typed. The second confirms an empty entry.
        for (const ui::Answer& answer : {ui::Answer{0, "typed then cancelled"}, ui::Answer{1, ""}}) {
            screen->answer(answer);
            callback(0, "", ui::EVENT_COMMIT, 0, 0);
        }
    }
    EXPECT_EQ(screen->dialogs().size(), 12u);
    EXPECT_EQ(ini(), before);
    for (const SettingCase& c : kSettingCases) EXPECT_EQ(c.setting->get(), "old") << c.key;
    EXPECT_EQ(IPPassword.get(), "kept");
    EXPECT_EQ(PortAddress.load(), 25);
    // No password file either.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
}

// Debug mode is on so that logging is active. The prompt is masked and shows no current value. The
// password must end up in exactly one file other than the settings file, readable only by its
// owner, and must not appear in the log.
TEST_F(MailSetupTest, PasswordIsAskedMaskedWithoutItsValueAndKeptOutOfTheSettingsFile) {
    DebugMode.store(1);
    iniFile();
    IPPassword.set("old-secret");
    screen->answer({1, "Tr0ub4dor&3"});
    PasswCallback(0, SETEMAIL_PASSWORD, ui::EVENT_COMMIT, 0, 0);

    const ui::Dialog d = lastDialog();
    EXPECT_EQ(d.title, "IP Password");
    EXPECT_EQ(d.text, "Please enter the Password for\nSMTP authentication on the server...\n Max. 40 characters..\n\n");
    EXPECT_EQ(d.maxLength, 40);
    EXPECT_TRUE(d.masked);
    EXPECT_EQ(IPPassword.get(), "Tr0ub4dor&3");

    // One file of its own holds it, readable by the owner alone.
    std::vector<std::filesystem::path> holders;
    // Every file in the directory is searched for the password text.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        if (ReadFile(entry.path().string()).find("Tr0ub4dor&3") != std::string::npos) holders.push_back(entry.path());
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_NE(holders[0].filename(), "Roreru-947.ini");
    // Masking with perms::all drops the special bits, so only read, write and execute are
    // compared.
    EXPECT_EQ(std::filesystem::status(holders[0]).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(setting("IPPassword"), std::nullopt);
    EXPECT_EQ(debugLog().find("Tr0ub4dor"), std::string::npos);
}

// The options panel is loaded as MESSAG from SETUP.UIR with the switches shown. Save stays dimmed
// until something changes. A change applies to the globals at once, but the file changes only on
// Save, which then dims itself again.
TEST_F(MailSetupTest, MessageOptionsShowTheSwitchesAndSaveWritesThemInOrderThenDimsSave) {
    giAutoShut_sw.store(1);
    giBatteryMaint_sw.store(1);
    MailStr1.set("Ward 3");
    const int panel = openMessageOptions();
    ASSERT_GT(panel, 0);
    EXPECT_EQ(screen->loads().back(), "MESSAG");
    EXPECT_EQ(screen->panel(panel)->file, "SETUP.UIR");
    EXPECT_EQ(shown(panel, MESSAG_AUTOSHUT), ui::CtrlValue(1));
    EXPECT_EQ(shown(panel, MESSAG_MAINT), ui::CtrlValue(1));
    EXPECT_EQ(shown(panel, MESSAG_BADBATTERY), ui::CtrlValue(0));
    EXPECT_EQ(shown(panel, MESSAG_MAILSTR1), ui::CtrlValue(std::string("Ward 3")));
    EXPECT_EQ(shown(panel, std::string(MESSAG_SAVE) + ".ATTR_DIMMED"), ui::CtrlValue(1));

    // Each change counts at once, saved or not.
    for (const char* box : {MESSAG_BADBATTERY, MESSAG_BATWARNING}) {
        // Presetting the box before the commit event works like a click.
        screen->preset(panel, box, 1);
        SetUpMesgCallback(panel, box, ui::EVENT_COMMIT, 0, 0);
    }
    EXPECT_EQ(giBadBattery_sw.load(), 1);
    EXPECT_EQ(giBatWarning_sw.load(), 1);
    EXPECT_EQ(shown(panel, std::string(MESSAG_SAVE) + ".ATTR_DIMMED"), ui::CtrlValue(0));
    // The file is still empty because nothing is written until Save.
    EXPECT_EQ(ini(), "");

    MsegSaveCallback(panel, MESSAG_SAVE, ui::EVENT_COMMIT, 0, 0);
    // A file that had none of the keys lists them in the order they were written.
    EXPECT_EQ(ini(),
              "[MAIL]\r\nAutoShutDown=1\r\nRecoveryFlag=0\r\nBatteryFault=0\r\nBatteryOverload=0\r\n"
              "BatteryCycle=0\r\nBatteryMaint=1\r\nBadBattery=1\r\nBatWarning=1\r\nMailStr1=Ward 3\r\nMailStr2=\r\n");
    EXPECT_EQ(shown(panel, std::string(MESSAG_SAVE) + ".ATTR_DIMMED"), ui::CtrlValue(1));

    // After a restart the boxes are on again.
    giBadBattery_sw.store(0);
    giBatWarning_sw.store(0);
    ReadSpectIni();
    EXPECT_EQ(giBadBattery_sw.load(), 1);
    EXPECT_EQ(giBatWarning_sw.load(), 1);
}

// Exit without Save closes the panel and keeps both changes in memory. The overload box's flag is
// `giBatteryFault_sw1`. The file stays exactly as before.
TEST_F(MailSetupTest, ExitAfterAChangeKeepsItInMemoryButNotInTheFile) {
    iniFile();
    const std::string before = ini();
    const int panel = openMessageOptions();
    screen->preset(panel, MESSAG_OVERLOAD, 1);
    SetUpMesgCallback(panel, MESSAG_OVERLOAD, ui::EVENT_COMMIT, 0, 0);
    screen->preset(panel, MESSAG_MAILSTR2, std::string("call 555"));
    SetUpMesgCallback(panel, MESSAG_MAILSTR2, ui::EVENT_COMMIT, 0, 0);

    MesgExitCallback(panel, MESSAG_EXIT, ui::EVENT_COMMIT, 0, 0);
    EXPECT_FALSE(screen->isOpen(panel));
    EXPECT_EQ(Messg_panel.load(), 0);
    EXPECT_EQ(giBatteryFault_sw1.load(), 1);
    EXPECT_EQ(MailStr2.get(), "call 555");
    EXPECT_EQ(ini(), before);
}

TEST_F(MailSetupTest, TestMailShowsTheSettingsAndTheStatusTextWithLfCrLineEnds) {
    clock.setCalendar({2012, 4, 9, 7, 5, 3});
    IPAddress.set("smtp.hospital-network.example");
    MailTo.set("a@example.com,b@example.com");
    MailFrom.set("cart@example.com");
    MailSubject.set("Cart check");
    giRecoverFlag_sw.store(1);
    giBatWarning_sw.store(1);
    BattText.set("35 Amp Hr");
    CartID.set("C-17");
    ServiceDate.set("3/1/2012");
    ModelType.set("M2");
    CycleText.set("Weeks");
    Duration.set("26");
    MailStr1.set("Ward 3");

    // The test mail opens as a popup from SETUP.UIR. Each field holds its setting whole, and the
    // individual box is off.
    const int panel = openTestMail();
    ASSERT_GT(panel, 0);
    EXPECT_EQ(screen->panel(panel)->file, "SETUP.UIR");
    EXPECT_EQ(screen->popups().back(), panel);
    EXPECT_EQ(shown(panel, MAIL_SERVER), ui::CtrlValue(std::string("smtp.hospital-network.example")));  // whole
    EXPECT_EQ(shown(panel, MAIL_TO), ui::CtrlValue(std::string("a@example.com,b@example.com")));
    EXPECT_EQ(shown(panel, MAIL_FROM), ui::CtrlValue(std::string("cart@example.com")));
    EXPECT_EQ(shown(panel, MAIL_SUBJECT), ui::CtrlValue(std::string("Cart check")));
    EXPECT_EQ(shown(panel, MAIL_INDIVIDUAL), ui::CtrlValue(0));
    // The host name is cut to 50 characters, or is empty when there is none.
    const std::string host = sys::HostName().value_or("").substr(0, 50);
    // The body gives date, time, host, eight flags as Enabled or Disabled, five settings, then
    // MailStr1 and an empty MailStr2. Every line ends in "\n\r".
    EXPECT_EQ(shown(panel, MAIL_MESSAGE), ui::CtrlValue("< System Date > = 04-09-2012\n\r"
                                                        "< System Time > = 07:05:03\n\r"
                                                        "< Host Name >  = " + host + "\n\r"
                                                        "< Auto Shutdown Flag > = Disabled\n\r"
                                                        "< Recovery Flag > = Enabled\n\r"
                                                        "< Battery High Temperature Flag > = Disabled\n\r"
                                                        "< Battery Overload Flag > = Disabled\n\r"
                                                        "< Battery Charge Cycle Flag > = Disabled\n\r"
                                                        "< Battery Maintenance Flag > = Disabled\n\r"
                                                        "< Bad Battery Flag > = Disabled\n\r"
                                                        "< Battery Warning Flag > = Enabled\n\r"
                                                        "Set Battery Type is 35 Amp Hr\n\r"
                                                        "Cart ID Number is C-17\n\r"
                                                        "Service Date is 3/1/2012\n\r"
                                                        "Model Type is M2\n\r"
                                                        "Maintenance Cycle in Weeks\n\r"
                                                        "Cycle Duration is 26\n\r"
                                                        "Ward 3\n\r"
                                                        "\n\r"));

    // Exit closes the panel and sets `Email_panel` back to 0.
    MailExitCallback(panel, MAIL_EXIT, ui::EVENT_COMMIT, 0, 0);
    EXPECT_FALSE(screen->isOpen(panel));
    EXPECT_EQ(Email_panel.load(), 0);
}

// "local" has 5 characters, so it counts as no server. The only box starts with "No Server
// Defined", and the busy state is cleared.
TEST_F(MailSetupTest, ServerFieldOfFiveCharactersOrFewerGivesNoServerDefined) {
    const int panel = openTestMail();
    screen->preset(panel, MAIL_SERVER, std::string("local"));
    screen->preset(panel, MAIL_TO, std::string("nurse@example.com"));
    screen->preset(panel, MAIL_SUBJECT, std::string("Test subject"));
    SendMailCallback(panel, MAIL_SEND, ui::EVENT_COMMIT, 0, 0);
    const auto boxes = screen->messages();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].title, "Email Error Message");
    EXPECT_EQ(boxes[0].text.rfind("No Server Defined\r\n", 0), 0u) << boxes[0].text;
    EXPECT_FALSE(screen->busy());
}

// With the individual box on, each of the eight alert routines is called once, in this order, with
// argument 0. Seven gaps of 0.1 s make the 0.7 s total delay.
TEST_F(MailSetupTest, SendingEveryAlertGivesTheEightMailsInOrderATenthOfASecondApart) {
    struct Sent {
        std::string routine;
        int argument;
        double at;
    };
    std::vector<Sent> sent;
    SetAlertObserver([&](std::string_view routine, int argument) {
        sent.push_back({std::string(routine), argument, clock.elapsedSeconds()});
    });
    giTemp_select_cel.store(1);  // the test mail is in Celsius all the same
    const int panel = openTestMail();
    screen->preset(panel, MAIL_INDIVIDUAL, 1);
    screen->preset(panel, MAIL_SERVER, std::string("ignored.example.com"));
    SendMailCallback(panel, MAIL_SEND, ui::EVENT_COMMIT, 0, 0);

    const char* const order[] = {"AutoShutdownLowBatteryEmail", "HighTemperatureEmail",    "ChargeCycleTimeoutEmail",
                                 "OverLoadEmail",               "BatteryMaintenanceEmail", "BadBatteryEmail",
                                 "RevoveryModeActivatedEmail",  "UnchargedBatteryEmail"};
    // The observer records each routine's name, argument and clock time.
    ASSERT_EQ(sent.size(), 8u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].routine, order[i]);
        EXPECT_EQ(sent[i].argument, 0) << order[i];
        if (i > 0) {
            EXPECT_NEAR(sent[i].at - sent[i - 1].at, 0.1, 1e-9) << order[i];
        }
    }
    EXPECT_NEAR(clock.delayedSeconds(), 0.7, 1e-9);
    EXPECT_FALSE(screen->busy());
}

// The port takes the number the text begins with, while the file gets the text as typed. "587"
// gives 587, and "25x" gives 25 and is stored as "25x".
TEST_F(MailSetupTest, PortTakesTheLeadingNumberAndTheFileTheTextAsTyped) {
    struct Case {
        const char* typed;
        int port;
    };
    PortAddress.store(25);
    // The second prompt shows 587, the value set by the first case.
    for (const Case c : {Case{"587", 587}, Case{"25x", 25}}) {
        SCOPED_TRACE(c.typed);
        const int before = PortAddress.load();
        screen->answer({1, c.typed});
        PortCallback(0, "", ui::EVENT_COMMIT, 0, 0);
        const ui::Dialog d = lastDialog();
        EXPECT_EQ(d.title, "Port Address");
        EXPECT_EQ(d.text, "Please enter the  \nPort Number of a machine \nrunning an SMTP mail server.\n"
                          " ex. (Default) 25 \n\n " +
                              std::to_string(before) + "\n");
        EXPECT_EQ(d.maxLength, 20);
        EXPECT_EQ(PortAddress.load(), c.port);
        EXPECT_EQ(setting("Port_Address"), c.typed);
    }
}

// With the box off, a single mail goes out using the dialog's fields instead of the settings. The
// recipients are split at the comma, and the body's "\n\r" line ends arrive as CRLF after the
// blank line that ends the headers.
TEST_F(MailSetupTest, TestMailWithTheBoxOffSendsTheDialogsFieldsAsOneMail) {
    SmtpServer server;
    ASSERT_TRUE(server.started());
    IPAddress.set("unused.example.com");
    const int panel = openTestMail();
    screen->preset(panel, MAIL_SERVER, server.address());
    screen->preset(panel, MAIL_FROM, std::string("cart7@example.com"));
    screen->preset(panel, MAIL_TO, std::string("nurse@example.com,tech@example.com"));
    screen->preset(panel, MAIL_SUBJECT, std::string("Dialog subject"));
    screen->preset(panel, MAIL_MESSAGE, std::string("line one\n\rline two\n\r"));
    SendMailCallback(panel, MAIL_SEND, ui::EVENT_COMMIT, 0, 0);

    const auto mails = server.received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, "cart7@example.com");
    EXPECT_EQ(mails[0].rcpt, (std::vector<std::string>{"nurse@example.com", "tech@example.com"}));
    EXPECT_NE(mails[0].data.find("Subject: Dialog subject\r\n"), std::string::npos) << mails[0].data;
    EXPECT_NE(mails[0].data.find("\r\n\r\nline one\r\nline two\r\n"), std::string::npos) << mails[0].data;
    EXPECT_EQ(screen->messages().size(), 0u);
}

// The field takes the whole setting as the alerts use it, so the test mail
// reaches the same server, however long its name.
TEST_F(MailSetupTest, TestMailGoesToTheServerSettingWhateverItsLength) {
    SmtpServer server;
    ASSERT_TRUE(server.started());
    // 127.0.0.1 in the v4-mapped IPv6 form with its port: as long as a
    // "192.168.100.20:2525" and longer.
    IPAddress.set("[::ffff:127.0.0.1]:" + std::to_string(server.port()));
    ASSERT_GT(IPAddress.get().size(), 19u);
    MailTo.set("nurse@example.com");
    MailFrom.set("cart7@example.com");
    MailSubject.set("Long server");
    const int panel = openTestMail();
    // The field shows the whole setting, not a cut copy.
    EXPECT_EQ(shown(panel, MAIL_SERVER), ui::CtrlValue(IPAddress.get()));
    SendMailCallback(panel, MAIL_SEND, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(screen->messages().size(), 0u);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_NE(server.received()[0].data.find("Subject: Long server\r\n"), std::string::npos);
}

// The server asks for authentication but offers no TLS. The call returns 0, no login is attempted,
// and no mail is delivered.
TEST_F(MailSetupTest, SmtpLogInIsNeverSentToAServerWithoutTls) {
    SmtpServer server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(server.setMode(SmtpServer::Mode::Auth));
    EXPECT_EQ(SendEmailSMTP("127.0.0.1", "cart7@example.com", "nurse@example.com", "Subject", "Body\n\r",
                            server.port(), "pw"),
              0);
    EXPECT_EQ(server.authAttempts(), std::vector<std::string>{});
    EXPECT_EQ(server.received().size(), 0u);
}

// The login is the sender address. TLS is required, and both the connect timeout and the overall
// timeout are 5 seconds.
TEST_F(MailSetupTest, SmtpLogInIsTheSenderOverTlsOnlyWithinFiveSeconds) {
    const MailOptions o = SendEmailSMTPOptions(587, "cart@example.com", "pw");
    EXPECT_EQ(o.port, 587);
    EXPECT_EQ(o.userName, "cart@example.com");
    EXPECT_EQ(o.password, "pw");
    EXPECT_TRUE(o.requireTls);
    EXPECT_EQ(o.connectTimeoutSeconds, 5);
    EXPECT_EQ(o.timeoutSeconds, 5);
}

// After registration, the two menu items load SETEMAIL and then MAIL, both as popups from
// SETUP.UIR. Every control callback listed can be found by its name.
TEST_F(MailSetupTest, MenuItemsOpenTheirDialogsFromTheSetupPanelFile) {
    RegisterMailSetupCallbacks();
    for (const char* item : {"EmailInfoCallback", "SetupMailCallback"}) {
        ui::MenuCallback callback = ui::FindMenuCallback(item);
        ASSERT_TRUE(callback) << item;
        callback(kTech, item, kTech);
    }
    EXPECT_EQ(screen->loads(), (std::vector<std::string>{"SETEMAIL", "MAIL"}));
    EXPECT_GT(SetEmailHandle.load(), 0);
    EXPECT_EQ(screen->panel(SetEmailHandle.load())->file, "SETUP.UIR");
    EXPECT_EQ(screen->popups().size(), 2u);
    for (const char* name : {"PasswCallback", "IPAddrCallback", "SenfInfoCallback", "RecInfoCallback", "SublecCallback",
                             "MesgCallback", "SetUpMesgCallback", "MsegSaveCallback", "MesgExitCallback",
                             "SendMailCallback", "MailExitCallback", "PortCallback"})
        EXPECT_TRUE(ui::FindCallback(name)) << name;
}

}  // namespace
