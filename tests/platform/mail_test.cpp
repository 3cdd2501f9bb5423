// One mail over SMTP against a real server on 127.0.0.1: envelope, headers,
// line ends and dots on the wire, every kind of failure, the log-in that
// only goes inside TLS, and the time-outs.

#include "platform/mail/mail.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/clock.hpp"
#include "tests/support/smtp_server.hpp"
#include "tests/support/soap_server.hpp"

using namespace testing_support;
using Mode = SmtpServer::Mode;

namespace {

// Measures real time with steady_clock, since the fixture's virtual clock only drives the mail's
// Date and the time-outs here pass in real time.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The part of a mail after its headers.
std::string Body(const std::string& data) {
    // Splits at the first empty line; with none, the result is empty, e.g. "H: v\r\n\r\nx" gives
    // "x".
    const auto split = data.find("\r\n\r\n");
    return split == std::string::npos ? std::string() : data.substr(split + 4);
}

// No CR without its LF and no LF without its CR.
bool OnlyCrLf(const std::string& data) {
    for (std::size_t i = 0; i < data.size(); ++i) {
        // A CR must be followed by LF: "a\r" fails at its last byte.
        if (data[i] == '\r' && (i + 1 == data.size() || data[i + 1] != '\n')) return false;
        // An LF must follow a CR: "a\n\r" fails at the LF because 'a' precedes it.
        if (data[i] == '\n' && (i == 0 || data[i - 1] != '\r')) return false;
    }
    return true;
}

class MailTest : public ::testing::Test {
protected:
    // The fixture's server must be listening, or every test here would fail for that reason alone.
    void SetUp() override { ASSERT_TRUE(server.started()); }

    SmtpServer server;
    sys::VirtualClock clock;  // 2011-03-07 09:05:03, a Monday
    // Declared after clock, so it is destroyed first and the clock is no longer in use when clock
    // itself goes.
    sys::ScopedClock useClock{clock};
};

TEST_F(MailTest, OneMailArrivesWithItsEnvelopeAndHeaders) {
    // The recipient list has surrounding blanks, an empty entry and a trailing comma; only the two
    // real addresses reach RCPT and the To header.
    ASSERT_EQ(InetSendMail(server.address(), "cart@example.com", " ops@example.com , ,desk@example.com,",
                           "Cart 7 alert", "Line one\n\r", ""),
              0);
    const auto mails = server.received();
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(mails[0].from, "cart@example.com");
    EXPECT_EQ(mails[0].rcpt, (std::vector<std::string>{"ops@example.com", "desk@example.com"}));
    const std::string& data = mails[0].data;
    // Only the start of the Date header is fixed, taken from the virtual clock; what follows the
    // time is not checked.
    ASSERT_EQ(data.rfind("Date: Mon, 07 Mar 2011 09:05:03 ", 0), 0u) << data;
    // Checks the header order after Date and that the body's LF CR ends up as CRLF.
    EXPECT_NE(data.find("\r\nFrom: cart@example.com\r\n"
                        "To: ops@example.com, desk@example.com\r\n"
                        "Subject: Cart 7 alert\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=UTF-8\r\n"
                        "Content-Transfer-Encoding: 8bit\r\n"
                        "\r\n"
                        "Line one\r\n"),
              std::string::npos)
        << data;
}

TEST_F(MailTest, EveryLineEndGoesOnTheWireAsCrLfAndDotsSurvive) {
    struct Case {
        const char* message;
        const char* body;
    };
    // Every expected body ends in CRLF even when the message does not, and the lines ".", "..x"
    // and ".y" reach the server exactly as they were written.
    const Case cases[] = {
        {"a\n\rb\n\r", "a\r\nb\r\n"},                 // the alerts' LF CR
        {"a\r\nb\r\n", "a\r\nb\r\n"},
        {"a\nb\rc", "a\r\nb\r\nc\r\n"},               // lone LF, lone CR
        {"a\n\r\n\rb", "a\r\n\r\nb\r\n"},             // two line ends, not LF CRLF CR
        {"a\r\n\r\nb", "a\r\n\r\nb\r\n"},
        {"\n\r.\n\r..x\n\r.y\n\rz", "\r\n.\r\n..x\r\n.y\r\nz\r\n"},  // a lone dot does not end the mail
        {"S\xC3\xBC" "d 3\xC2\xB0\n\r", "S\xC3\xBC" "d 3\xC2\xB0\r\n"},  // UTF-8 as it is
        {"degree \xB0" "C\n\r", "degree \xC2\xB0" "C\r\n"},           // an older file's windows-1252
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::size_t before = server.received().size();
        ASSERT_EQ(InetSendMail(server.address(), "cart@example.com", "ops@example.com", "Lines", c.message, ""), 0);
        const auto mails = server.received();
        ASSERT_EQ(mails.size(), before + 1);
        EXPECT_EQ(Body(mails.back().data), c.body);
        // Checked over the whole mail, headers included, not only the body.
        EXPECT_TRUE(OnlyCrLf(mails.back().data));
    }
}

TEST_F(MailTest, SubjectLosesControlCharactersAndGoesAsUtf8EncodedWords) {
    struct Case {
        const char* subject;
        const char* field;
    };
    const Case cases[] = {
        {"S\xC3\xBC" "d 3\xC2\xB0", "Subject: =?UTF-8?B?U8O8ZCAzwrA=?=\r\n"},
        {"Temp 25\xB0" "C", "Subject: =?UTF-8?B?VGVtcCAyNcKwQw==?=\r\n"},  // windows-1252 made UTF-8
        {"Alert\r\nBcc: spy@example.com", "Subject: AlertBcc: spy@example.com\r\n"},
        // 42 bytes a word, words folded onto lines of their own.
        {"\xC2\xB0" "123456789012345678901234567890123456789012",
         "Subject: =?UTF-8?B?wrAxMjM0NTY3ODkwMTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0NTY3ODkw?=\r\n"
         " =?UTF-8?B?MTI=?=\r\n"},
        // A character is never cut between two words.
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xC2\xB0",
         "Subject: =?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?=\r\n"
         " =?UTF-8?B?wrA=?=\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject);
        ASSERT_EQ(InetSendMail(server.address(), "cart@example.com", "ops@example.com", c.subject, "x", ""), 0);
        const std::string data = server.received().back().data;
        // The field must sit directly before MIME-Version, so any folded continuation lines are
        // counted as part of it.
        EXPECT_NE(data.find(std::string("\r\n") + c.field + "MIME-Version"), std::string::npos) << data;
        // The CR LF in the third subject is dropped, leaving "AlertBcc: ..." inside the subject
        // and no Bcc header of its own.
        EXPECT_EQ(data.find("\r\nBcc:"), std::string::npos);
    }
}

TEST_F(MailTest, EachFailureHasItsOwnCodeAndText) {
    // ClosedPort() supplies the port for the "nothing listens" case.
    const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
    struct Case {
        const char* name;
        Mode mode;
        std::string server, from, to, attachments;
        int code;
    };
    const std::string up = server.address();
    // An empty server and a recipient list holding only blanks and a comma are both reported as
    // incomplete, before any connection is made.
    const Case cases[] = {
        {"sender refused", Mode::RefuseMail, up, "cart@example.com", "ops@example.com", "", kInetMailSenderRefused},
        {"recipient refused", Mode::RefuseRcpt, up, "cart@example.com", "ops@example.com", "",
         kInetMailRecipientRefused},
        {"message refused", Mode::RefuseData, up, "cart@example.com", "ops@example.com", "", kInetMailMessageRefused},
        {"nothing listens", Mode::Accept, closed, "cart@example.com", "ops@example.com", "", kInetMailCannotConnect},
        {"no server", Mode::Accept, "", "cart@example.com", "ops@example.com", "", kInetMailIncomplete},
        {"no recipient", Mode::Accept, up, "cart@example.com", " , ", "", kInetMailIncomplete},
        {"not a host", Mode::Accept, "mail server!", "cart@example.com", "ops@example.com", "", kInetMailBadServer},
        {"not a port", Mode::Accept, "127.0.0.1:smtp", "cart@example.com", "ops@example.com", "", kInetMailBadServer},
        {"port out of range", Mode::Accept, "127.0.0.1:70000", "cart@example.com", "ops@example.com", "",
         kInetMailBadServer},
        {"CR LF in the sender", Mode::Accept, up, "cart@example.com\r\nRCPT TO:<spy@example.com>", "ops@example.com",
         "", kInetMailBadAddress},
        {"LF in a recipient", Mode::Accept, up, "cart@example.com", "ops@example.com,spy@example.com\nDATA", "",
         kInetMailBadAddress},
        {"tab in a recipient", Mode::Accept, up, "cart@example.com", "ops@exa\tmple.com", "", kInetMailBadAddress},
        {"parameters after a sender", Mode::Accept, up, "cart@example.com> NOTIFY=NEVER", "ops@example.com", "",
         kInetMailBadAddress},
        {"a second address in a recipient", Mode::Accept, up, "cart@example.com", "ops@example.com> <x@example.com",
         "", kInetMailBadAddress},
        {"words after a named sender", Mode::Accept, up, "Cart 7 <cart@example.com> NOTIFY=NEVER", "ops@example.com",
         "", kInetMailBadAddress},
        {"a bracket in a sender's name", Mode::Accept, up, "Cart <7> <cart@example.com>", "ops@example.com", "",
         kInetMailBadAddress},
        {"CR LF in a sender's name", Mode::Accept, up, "Cart\r\nBcc: spy@example.com <cart@example.com>",
         "ops@example.com", "", kInetMailBadAddress},
        {"a blank in a named sender's address", Mode::Accept, up, "Cart 7 <cart @example.com>", "ops@example.com", "",
         kInetMailBadAddress},
        {"a named recipient", Mode::Accept, up, "cart@example.com", "Ops <ops@example.com>", "",
         kInetMailBadAddress},
        {"attachments", Mode::Accept, up, "cart@example.com", "ops@example.com", "report.txt", kInetMailNoAttachments},
    };
    std::vector<std::string> texts;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode applies to this case's send only; cases that never reach the server leave it
        // unused.
        ASSERT_TRUE(server.setMode(c.mode));
        EXPECT_EQ(InetSendMail(c.server, c.from, c.to, "Subject", "Body\n\r", c.attachments), c.code);
        texts.push_back(InetGetErrorMessage(c.code));
    }
    // Every case fails, so no mail was delivered.
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(InetGetErrorMessage(-1), "The mail was not sent because its settings are incomplete.");
    EXPECT_EQ(InetGetErrorMessage(kInetMailRecipientRefused), "The mail server refused every recipient address.");
    EXPECT_NE(InetGetErrorMessage(kInetMailSenderRefused), InetGetErrorMessage(kInetMailRecipientRefused));
}

// The envelope takes the address, the From header the name with it.
TEST_F(MailTest, ASenderWithANameGivesTheEnvelopeItsAddress) {
    struct Case {
        const char* sender;
        const char* header;
    };
    // Outer blanks are trimmed, a bare bracketed address loses its brackets, a name with a comma
    // is quoted, and a non-ASCII name is sent as an encoded word.
    const Case cases[] = {
        {" Cart 7 West <cart@example.com> ", "From: Cart 7 West <cart@example.com>\r\n"},
        {"<cart@example.com>", "From: cart@example.com\r\n"},
        {"Cart 7, West <cart@example.com>", "From: \"Cart 7, West\" <cart@example.com>\r\n"},
        {"Wagen S\xC3\xBC" "d <cart@example.com>", "From: =?UTF-8?B?V2FnZW4gU8O8ZA==?= <cart@example.com>\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sender);
        ASSERT_EQ(InetSendMail(server.address(), c.sender, "ops@example.com", "Subject", "Body\n\r", ""), 0);
        const auto mail = server.received().back();
        // The envelope always gets the bare address, whatever form the sender takes.
        EXPECT_EQ(mail.from, "cart@example.com");
        EXPECT_NE(mail.data.find(std::string("\r\n") + c.header), std::string::npos) << mail.data;
    }
}

TEST_F(MailTest, TheMailReachesEveryRecipientTheServerTakesAndNamesTheRefused) {
    ASSERT_TRUE(server.refuseRecipient("gone@example.com"));
    ASSERT_TRUE(server.refuseRecipient("left@example.com"));
    std::vector<std::string> refused;
    MailOptions options;
    // refused receives the addresses the server turned down during the send.
    options.refused = &refused;
    EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "gone@example.com, ops@example.com",
                               "S", "B"),
              0);
    // One address refused and one taken still counts as success, and the refused one is named.
    EXPECT_EQ(refused, std::vector<std::string>{"gone@example.com"});
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].rcpt, std::vector<std::string>{"ops@example.com"});

    EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "gone@example.com,left@example.com",
                               "S", "B"),
              kInetMailRecipientRefused);
    // Had the names from the first send been kept, this would hold three entries; it holds only
    // this send's two, in the order given.
    EXPECT_EQ(refused, (std::vector<std::string>{"gone@example.com", "left@example.com"}));
    // With every recipient refused no message is sent, so the count stays at 1.
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(MailTest, AnEmptySenderGoesAsTheNullPath) {
    ASSERT_EQ(InetSendMail(server.address(), "", "ops@example.com", "Subject", "Body\n\r", ""), 0);
    const auto mails = server.received();
    ASSERT_EQ(mails.size(), 1u);
    // An empty sender goes as MAIL FROM:<> and the mail gets no From header.
    EXPECT_EQ(mails[0].from, "<>");
    EXPECT_EQ(mails[0].data.find("From:"), std::string::npos);
}

TEST_F(MailTest, ALogInIsNeverSentOutsideTls) {
    ASSERT_TRUE(server.setMode(Mode::Auth));
    MailOptions options;
    options.userName = "cart@example.com";
    options.password = "secret";
    EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "ops@example.com", "S", "B"),
              kInetMailTlsFailed);
    // The server recorded no log-in attempt, so the credentials never went out in the clear.
    EXPECT_TRUE(server.authAttempts().empty());
    EXPECT_TRUE(server.received().empty());

    // TLS required without a log-in: refused as well when the server has none.
    MailOptions tlsOnly;
    tlsOnly.requireTls = true;
    EXPECT_EQ(InetSendMailWith(tlsOnly, server.address(), "cart@example.com", "ops@example.com", "S", "B"),
              kInetMailTlsFailed);
    EXPECT_TRUE(server.received().empty());
}

// The server's certificate is self-signed: it does not verify.
TEST_F(MailTest, StartTlsIsUsedWhenOfferedAndOnlyALogInNeedsAVerifiedCertificate) {
    ASSERT_TRUE(server.setMode(Mode::Tls)) << "no openssl to make the server's certificate";
    ASSERT_EQ(InetSendMail(server.address(), "cart@example.com", "ops@example.com", "S", "B", ""), 0);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_TRUE(server.received()[0].tls);

    MailOptions login;
    login.userName = "cart@example.com";
    login.password = "secret";
    MailOptions tlsOnly;
    tlsOnly.requireTls = true;
    // Both a log-in and a TLS requirement need a certificate that verifies, so against this
    // self-signed one each is refused before the mail is sent.
    for (const MailOptions& options : {login, tlsOnly})
        EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "ops@example.com", "S", "B"),
                  kInetMailTlsFailed);
    // Only the first mail, sent without a log-in, arrived.
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(MailTest, AServerWithoutStartTlsGetsTheMailInClear) {
    ASSERT_EQ(InetSendMail(server.address(), "cart@example.com", "ops@example.com", "S", "B", ""), 0);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_FALSE(server.received()[0].tls);
}

TEST_F(MailTest, AServerThatNeverAnswersIsGivenUpAtTheTimeOut) {
    ASSERT_TRUE(server.setMode(Mode::Hang));
    MailOptions options;
    // One second; the bounds below allow a tenth of a second early and up to five seconds late.
    options.timeoutSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "ops@example.com", "S", "B"),
              kInetMailTimeout);
    EXPECT_GE(SecondsSince(start), 0.9);
    EXPECT_LT(SecondsSince(start), 5.0);
}

// The whole mail, its QUIT included, keeps to the time-out: a server that
// took the mail slowly and never answers QUIT does not hold the sender on.
TEST_F(MailTest, AQuitNeverAnsweredStillEndsWithinTheTimeOut) {
    ASSERT_TRUE(server.setMode(Mode::SlowNoQuit));
    MailOptions options;
    options.timeoutSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "ops@example.com", "S", "B"), 0);
    // The 2 s time-out plus 0.6 s of slack covers the whole exchange, the unanswered QUIT
    // included.
    EXPECT_LT(SecondsSince(start), 2.6);
    EXPECT_EQ(server.received().size(), 1u);
}

TEST_F(MailTest, AMailUnderWayIsGivenUpWhenCancelled) {
    ASSERT_TRUE(server.setMode(Mode::Hang));
    std::atomic<bool> cancel{false};
    MailOptions options;
    // The send asks this callback while it runs; it turns true once the helper thread sets the
    // flag.
    options.cancelled = [&cancel] { return cancel.load(); };
    const auto start = std::chrono::steady_clock::now();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel.store(true);
    });
    EXPECT_EQ(InetSendMailWith(options, server.address(), "cart@example.com", "ops@example.com", "S", "B"),
              kInetMailCancelled);
    // Joined before the time is checked, so the thread never outlives the test.
    canceller.join();
    EXPECT_LT(SecondsSince(start), 5.0);
}

// A server that holds the message holds no program that ends: the cancel is
// asked about every 50 ms while the server is silent (libcurl left to itself
// would ask once a second), and the mail is given up as soon as it says so.
TEST_F(MailTest, TheCancelIsAskedEveryFiftyMillisecondsWhileTheServerHoldsTheMail) {
    ASSERT_TRUE(server.setMode(Mode::Stall));
    std::atomic<bool> held{false};
    std::thread watcher([&] {
        // Waits up to 15 s for the server to report it is holding a message, then sets held either
        // way.
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (server.stalled() == 0 && std::chrono::steady_clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held.store(true);
    });
    constexpr std::size_t kAsks = 40;
    std::mutex askedMutex;  // asked from the sending thread and a helper of the send
    std::vector<std::chrono::steady_clock::time_point> asked;
    MailOptions options;
    // Times are recorded only after the server holds the mail, at most kAsks of them, and the
    // callback reports a cancel once all are in.
    options.cancelled = [&] {
        const std::lock_guard lock(askedMutex);
        if (held.load() && asked.size() < kAsks) asked.push_back(std::chrono::steady_clock::now());
        return asked.size() >= kAsks;
    };
    const int result = InetSendMailWith(options, server.address(), "cart@example.com", "ops@example.com", "S", "B");
    const auto ended = std::chrono::steady_clock::now();
    watcher.join();
    EXPECT_EQ(result, kInetMailCancelled);
    ASSERT_EQ(asked.size(), kAsks);
    // The send ended within 2 s of the last ask, the one that reported the cancel.
    EXPECT_LT(ended - asked.back(), std::chrono::seconds(2));
    // About a second at 50 ms; once a second would take ten times as long.
    const double span = std::chrono::duration<double>(asked.back() - asked.front()).count();
    EXPECT_LT(span, 5.0) << kAsks << " asks in " << span << " s";
    // The server held exactly one message.
    EXPECT_EQ(server.stalled(), 1);
}

// A listener whose queue of connections is full: the kernel drops further
// SYNs, so a connection to it is never made.
TEST_F(MailTest, AConnectionThatIsNeverMadeIsGivenUpAfterFiveSeconds) {
    const Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Zeroed, so port 0 is bound and the kernel picks a free port, which getsockname() reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // A backlog of 0 gives the smallest queue the kernel allows.
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &size), 0);
    std::vector<Fd> fillers;
    for (int i = 0; i < 2; ++i) {
        // Non-blocking connects that are left pending fill the queue; their results are not
        // checked.
        fillers.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(fillers.back().get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    const std::string target = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(InetSendMail(target, "cart@example.com", "ops@example.com", "S", "B", ""), kInetMailTimeout);
    // The bounds of 4.8 s and 7 s sit around the five-second connection limit.
    EXPECT_GE(SecondsSince(start), 4.8);
    EXPECT_LT(SecondsSince(start), 7.0);
}

}  // namespace
