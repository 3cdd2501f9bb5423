// The cart service client against a SOAP service on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/cartproxy/cartproxy.hpp"
#include "tests/support/fd.hpp"
#include "tests/support/soap_server.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::ClosedPort;
using testing_support::Fd;
using testing_support::SoapServer;
using testing_support::TempDir;
using Clock = std::chrono::steady_clock;

constexpr const char* kEndpoint = "WSHttpBinding_ICartStatusService";
constexpr const char* kSoapContentType = "application/soap+xml; charset=utf-8; action=\"";

// The proxy library loaded for one scope, as a connection does it.
struct Connection {
    Connection() { Initialize_OBRAN_Norvo_Proxies(); }
    ~Connection() { Close_OBRAN_Norvo_Proxies(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

// Collects debug lines for one scope.
class DebugLines {
public:
    DebugLines() {
        SetCartProxyDebugSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~DebugLines() { SetCartProxyDebugSink(nullptr); }
    DebugLines(const DebugLines&) = delete;
    DebugLines& operator=(const DebugLines&) = delete;

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& line : lines())
            if (line.rfind(prefix, 0) == 0) out.push_back(line);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CartProxyTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server_.started()) << "soap_server.py did not start";
        ASSERT_FALSE(dir_.path().empty());
    }
    // Objects made outside a connection go with the thread's next full Close.
    void TearDown() override {
        Initialize_OBRAN_Norvo_Proxies();
        Close_OBRAN_Norvo_Proxies();
    }

    std::string address() const { return server_.baseUrl() + "/CartStatusService.svc"; }
    std::string configPath() const { return dir_.path() + "/app.config"; }

    void writeConfig(const std::string& settings) const {
        std::ofstream(configPath(), std::ios::binary | std::ios::trunc)
            << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n  <appSettings>\n"
            << settings << "  </appSettings>\n</configuration>\n";
    }

    // A new object for `where` with this test's app.config; 0 on failure.
    CommunicationHandle create(const std::string& where, int debug = 0) const {
        CommunicationHandle handle = -1;
        const int status = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, where, configPath(), debug);
        EXPECT_EQ(status, 0) << CDotNetGetErrorDescription(status);
        return handle;
    }
    CommunicationHandle create() const { return create(address()); }

    SoapServer server_;
    TempDir dir_{"cartproxy"};
};

using SendFunction = int (*)(CommunicationHandle, std::string_view);

struct SendCase {
    const char* operation;
    SendFunction send;
    const char* parameter;
};

constexpr SendCase kSends[] = {
    {"SendEventData", OBRAN_Norvo_Proxies_Communication_SendEventData, "eventData"},
    {"SendGUIData", OBRAN_Norvo_Proxies_Communication_SendGUIData, "guiData"},
};

TEST_F(CartProxyTest, EachSendDeliversItsLineExactlyInAnAddressedSoapCall) {
    const std::string line =
        "A1234,CART-PC,Ward <3> & \"East\",nurse,Rev C,947 V1.13.2,\tStation 4: café, 病棟 ✓\r\nsecond line\n";
    const Connection connection;
    const CommunicationHandle handle = create();
    for (const auto& c : kSends) {
        SCOPED_TRACE(c.operation);
        const std::size_t before = server_.received().size();
        const int status = c.send(handle, line);
        ASSERT_EQ(status, 0) << CDotNetGetErrorDescription(status);
        const auto got = server_.received();
        ASSERT_EQ(got.size(), before + 1);
        const auto& r = got.back();
        EXPECT_FALSE(r.malformed);
        EXPECT_EQ(r.operation, c.operation);
        EXPECT_EQ(r.operationNamespace, "http://tempuri.org/");
        EXPECT_EQ(r.parameter, c.parameter);
        EXPECT_EQ(r.parameterNamespace, "http://tempuri.org/");
        EXPECT_EQ(r.text, line);
        const std::string action = std::string("http://tempuri.org/ICartStatusService/") + c.operation;
        EXPECT_EQ(r.action, action);
        EXPECT_TRUE(r.actionMustUnderstand);
        EXPECT_EQ(r.to, address());
        EXPECT_TRUE(r.toMustUnderstand);
        EXPECT_EQ(r.replyTo, "http://www.w3.org/2005/08/addressing/anonymous");
        EXPECT_EQ(r.contentType, kSoapContentType + action + "\"");
    }
}

TEST_F(CartProxyTest, EveryCallCarriesAFreshMessageId) {
    const CommunicationHandle handle = create();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "e"), 0);
    std::string answer;
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_TestWebService(handle, answer), 0);
    std::set<std::string> ids;
    for (const auto& r : server_.received()) {
        EXPECT_THAT(r.messageId, StartsWith("urn:uuid:"));
        EXPECT_EQ(r.messageId.size(), std::string("urn:uuid:").size() + 36) << r.messageId;
        ids.insert(r.messageId);
    }
    EXPECT_EQ(ids.size(), 4u);
}

TEST_F(CartProxyTest, TestWebServiceReturnsTheServiceText) {
    const std::string text = "Cart service 2.1 <ok> & ready: ü";
    ASSERT_TRUE(server_.setTestResult(text));
    const CommunicationHandle handle = create();
    std::string answer;
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_TestWebService(handle, answer), 0);
    EXPECT_EQ(answer, text);
    const auto got = server_.received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].operation, "TestWebService");
    EXPECT_EQ(got[0].parameter, "");
    EXPECT_EQ(got[0].action, "http://tempuri.org/ICartStatusService/TestWebService");

    // A failed test leaves the caller's text alone.
    ASSERT_TRUE(server_.setMode(SoapServer::Mode::Fault));
    answer = "before";
    EXPECT_EQ(OBRAN_Norvo_Proxies_Communication_TestWebService(handle, answer), kCartProxySoapFault);
    EXPECT_EQ(answer, "before");
}

TEST_F(CartProxyTest, AnswersThatSayNoGiveTheirOwnStatusAndDescription) {
    struct Case {
        SoapServer::Mode mode;
        int status;
        std::string description;
    };
    const Case cases[] = {
        {SoapServer::Mode::Fault, kCartProxySoapFault,
         std::string("SOAP fault: s:Receiver: ") + SoapServer::kFaultReason},
        {SoapServer::Mode::Http500, kCartProxyHttpError, "HTTP 500 Internal Server Error from " + address()},
        {SoapServer::Mode::NotSoap, kCartProxyBadAnswer,
         "Unreadable answer from " + address() + ": not a SOAP 1.2 envelope"},
        {SoapServer::Mode::Huge, kCartProxyBadAnswer, "The answer from " + address() + " is larger than 1 MiB"},
    };
    const CommunicationHandle handle = create();
    std::set<int> statuses;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        ASSERT_TRUE(server_.setMode(c.mode));
        const int status = OBRAN_Norvo_Proxies_Communication_SendGUIData(handle, "line");
        EXPECT_EQ(status, c.status);
        EXPECT_LT(status, 0);
        EXPECT_EQ(CDotNetGetErrorDescription(status), c.description);
        EXPECT_FALSE(CartProxyNoAnswer(status));
        statuses.insert(status);
    }
    EXPECT_EQ(statuses.size(), 3u);
    // Only the latest failure keeps its details; another status reads generally.
    EXPECT_EQ(CDotNetGetErrorDescription(kCartProxySoapFault), "The cart service answered with a SOAP fault");
    EXPECT_EQ(CDotNetGetErrorDescription(0), "No error");
}

TEST_F(CartProxyTest, AClosedPortGivesANoAnswerStatusAtOnce) {
    const int port = ClosedPort();
    ASSERT_GT(port, 0);
    const std::string where = "http://127.0.0.1:" + std::to_string(port) + "/CartStatusService.svc";
    const CommunicationHandle handle = create(where);
    const auto start = Clock::now();
    const int status = OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "line");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(status, kCartProxyCannotConnect);
    EXPECT_TRUE(CartProxyNoAnswer(status));
    EXPECT_THAT(CDotNetGetErrorDescription(status), StartsWith("Cannot connect to " + where + ": "));
}

TEST_F(CartProxyTest, AServiceThatNeverAnswersTimesOutAfterTheConfiguredCallTimeOut) {
    writeConfig("    <add key=\"CallTimeoutSeconds\" value=\"1\" />\n");
    ASSERT_TRUE(server_.setMode(SoapServer::Mode::Hang));
    const CommunicationHandle handle = create();
    const auto start = Clock::now();
    const int status = OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "line");
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, kCartProxyTimeout);
    EXPECT_TRUE(CartProxyNoAnswer(status));
    EXPECT_EQ(CDotNetGetErrorDescription(status), "No answer within 1 s from " + address());
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(4));
    EXPECT_EQ(server_.received().size(), 1u);
}

// Nothing the service does holds a program that ends: a call is given up as
// soon as its cancel says so, which it is asked about every 50 ms while the
// service is silent (libcurl left to itself would ask once a second), and a
// later call starts nothing.
TEST_F(CartProxyTest, ACallIsGivenUpAsSoonAsItsCancelSaysSo) {
    writeConfig("    <add key=\"CallTimeoutSeconds\" value=\"600\" />\n");
    ASSERT_TRUE(server_.setMode(SoapServer::Mode::Hang));
    const CommunicationHandle handle = create();
    std::atomic<bool> held{false};
    std::thread watcher([&] {
        const auto patience = Clock::now() + SoapServer::kPatience;
        while (server_.received().empty() && Clock::now() < patience)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        held.store(true);
    });
    constexpr std::size_t kAsks = 40;
    std::vector<Clock::time_point> asked;  // on the calling thread only
    ASSERT_EQ(CartProxyCancelWhen(handle,
                                  [&] {
                                      if (held.load()) asked.push_back(Clock::now());
                                      return asked.size() >= kAsks;
                                  }),
              0);
    const int status = OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "line");
    const auto ended = Clock::now();
    watcher.join();
    EXPECT_EQ(status, kCartProxyCancelled);
    EXPECT_FALSE(CartProxyNoAnswer(status));
    EXPECT_EQ(CDotNetGetErrorDescription(status), "Call to " + address() + " given up");
    ASSERT_EQ(asked.size(), kAsks);
    EXPECT_LT(ended - asked.back(), std::chrono::seconds(2));
    // About a second at 50 ms; once a second would take ten times as long.
    EXPECT_LT(asked.back() - asked.front(), std::chrono::seconds(5))
        << kAsks << " asks in " << std::chrono::duration<double>(asked.back() - asked.front()).count() << " s";

    EXPECT_EQ(OBRAN_Norvo_Proxies_Communication_SendGUIData(handle, "line"), kCartProxyCancelled);
    EXPECT_EQ(server_.received().size(), 1u);
}

TEST_F(CartProxyTest, WithoutAppConfigTheDefaultsHold) {
    CartProxySettings settings;
    settings.callTimeoutSeconds = 99;
    ASSERT_EQ(ReadCartProxySettings(configPath(), settings), 0);
    EXPECT_EQ(settings.serviceNamespace, "http://tempuri.org/");
    EXPECT_EQ(settings.contractName, "ICartStatusService");
    EXPECT_EQ(settings.guiDataParameter, "guiData");
    EXPECT_EQ(settings.eventDataParameter, "eventData");
    EXPECT_EQ(settings.connectTimeoutSeconds, 5);
    EXPECT_EQ(settings.callTimeoutSeconds, 15);
}

TEST_F(CartProxyTest, AppConfigNamesTheContractAndTheElements) {
    writeConfig(
        "    <add key=\"ServiceNamespace\" value=\"urn:roreru:carts/\"/>\n"
        "    <add key=\"contractname\" value=\"IFleet\"/>\n"
        "    <add key=\"GUIDataParameter\" value=\"report\"/>\n"
        "    <add key=\"EventDataParameter\" value=\"evt\"/>\n"
        "    <add key=\"ConnectTimeoutSeconds\" value=\" 7 \"/>\n"
        "    <add key=\"SomeoneElses\" value=\"anything at all\"/>\n");
    CartProxySettings settings;
    ASSERT_EQ(ReadCartProxySettings(configPath(), settings), 0);
    EXPECT_EQ(settings.connectTimeoutSeconds, 7);
    EXPECT_EQ(settings.callTimeoutSeconds, 15);

    const CommunicationHandle handle = create();
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_SendGUIData(handle, "g"), 0);
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "e"), 0);
    const auto got = server_.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].action, "urn:roreru:carts/IFleet/SendGUIData");
    EXPECT_EQ(got[0].operationNamespace, "urn:roreru:carts/");
    EXPECT_EQ(got[0].parameter, "report");
    EXPECT_EQ(got[1].action, "urn:roreru:carts/IFleet/SendEventData");
    EXPECT_EQ(got[1].parameter, "evt");
}

TEST_F(CartProxyTest, ABadAppConfigFailsTheCreationNamingFileAndProblem) {
    struct Case {
        std::string content;
        std::string problem;
    };
    const auto settings = [](const std::string& key, const std::string& value) {
        return "<configuration><appSettings><add key=\"" + key + "\" value=\"" + value +
               "\"/></appSettings></configuration>";
    };
    const Case cases[] = {
        {"<configuration><appSettings>", "not well-formed XML: "},
        {"", "not well-formed XML: "},
        {"<configuration/><extra/>", "not well-formed XML: "},
        {"<settings/>", "the root element is <settings>, not <configuration>"},
        {settings("CallTimeoutSeconds", "0"),
         "CallTimeoutSeconds must be a whole number of seconds from 1 to 600, not \"0\""},
        {settings("CallTimeoutSeconds", "601"), "CallTimeoutSeconds must be a whole number of seconds from 1 to 600"},
        {settings("ConnectTimeoutSeconds", "5s"), "ConnectTimeoutSeconds must be a whole number of seconds"},
        {settings("GUIDataParameter", "1line"), "GUIDataParameter must be an XML name, not \"1line\""},
        {settings("EventDataParameter", "a b"), "EventDataParameter must be an XML name"},
        {settings("ServiceNamespace", "urn:a&quot;b"), "ServiceNamespace must be a namespace name"},
        {"<configuration><appSettings><add key=\"ContractName\"/></appSettings></configuration>",
         "lacks its key or its value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        std::ofstream(configPath(), std::ios::binary | std::ios::trunc) << c.content;
        CommunicationHandle handle = -1;
        const int status = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, address(), configPath(), 0);
        EXPECT_EQ(status, kCartProxyConfigError);
        EXPECT_EQ(handle, 0);
        EXPECT_THAT(CDotNetGetErrorDescription(status), StartsWith(configPath() + ": "));
        EXPECT_THAT(CDotNetGetErrorDescription(status), HasSubstr(c.problem));
    }
    // A folder where the file should be cannot be read.
    CommunicationHandle handle = -1;
    const int status = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, address(), dir_.path(), 0);
    EXPECT_EQ(status, kCartProxyConfigError);
    EXPECT_EQ(CDotNetGetErrorDescription(status),
              dir_.path() + ": cannot be read: the file is not a regular file; not opened");
}

// An app.config saved by an older editor holds windows-1252 bytes: its texts
// are taken over as UTF-8 (bytes that are UTF-8 already stay), so the file
// still reads and its values are quoted as written. A file that declares
// another encoding is read in that one.
TEST_F(CartProxyTest, AnAppConfigThatIsNotUtf8IsReadAsWindows1252) {
    const auto config = [](const std::string& declaration, const std::string& contract) {
        return declaration + "<configuration><!-- Ger\xE4te: Station S\xFC" "d 3\xB0 --><appSettings>"
               "<add key=\"SomeoneElses\" value=\"Stra\xDF" "e \x80 5\"/>"
               "<add key=\"ContractName\" value=\"" + contract + "\"/></appSettings></configuration>";
    };
    const struct {
        const char* what;
        std::string content;
        std::string problem;  // empty: read
    } cases[] = {
        {"no declaration", config("", "IFleet"), ""},
        {"declared UTF-8", config("<?xml version=\"1.0\" encoding=\"UTF-8\"?>", "IFleet"), ""},
        {"a value quoted", config("", "Gr\xF6\xDF" "e"), "ContractName must be an XML name, not \"Größe\""},
        {"UTF-8 and windows-1252 in one value", config("", "S\xC3\xBC" "d\x80"),
         "ContractName must be an XML name, not \"Süd€\""},
        {"declared ISO-8859-1", config("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", "Gr\xF6\xDF" "e"),
         "ContractName must be an XML name, not \"Größe\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(configPath(), std::ios::binary | std::ios::trunc) << c.content;
        CartProxySettings settings;
        const int status = ReadCartProxySettings(configPath(), settings);
        if (c.problem.empty()) {
            EXPECT_EQ(status, 0) << CDotNetGetErrorDescription(status);
            EXPECT_EQ(settings.contractName, "IFleet");
        } else {
            EXPECT_EQ(status, kCartProxyConfigError);
            EXPECT_EQ(CDotNetGetErrorDescription(status), configPath() + ": " + c.problem);
        }
    }
}

TEST_F(CartProxyTest, OnlyHttpAndHttpsAddressesWithAHostMakeAnObject) {
    struct Case {
        std::string address;
        std::string problem;
    };
    const Case bad[] = {
        {"ftp://x/CartStatusService.svc", "the scheme \"ftp\" is not http or https"},
        {"http://", "No host"},
        {"no scheme", "white space"},
        {"noscheme/CartStatusService.svc", ""},
        {"", "the address is empty"},
        {"/CartStatusService.svc", ""},
        {"http:///CartStatusService.svc", "no host after http://"},
        {"http:/host/CartStatusService.svc", "no host after http://"},
        {"https://cart server/x", "white space"},
        {"http://host/x\n", "white space"},
        {"https://user:pw@/x", ""},
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.address);
        CommunicationHandle handle = -1;
        const int status = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, c.address, configPath(), 0);
        EXPECT_EQ(status, kCartProxyBadAddress);
        EXPECT_EQ(handle, 0);
        const std::string description = CDotNetGetErrorDescription(status);
        EXPECT_THAT(description, StartsWith("Bad service address \""));
        EXPECT_THAT(description, HasSubstr(c.problem));
        EXPECT_THAT(description, Not(HasSubstr("pw")));
    }
    const Connection connection;
    for (const char* good : {"https://carts.example.org/CartStatusService.svc", "HTTP://10.0.0.7:8080/x.svc",
                                   "http://[::1]:5000//CartStatusService.svc"}) {
        SCOPED_TRACE(good);
        EXPECT_GT(create(good), 0);
    }
}

TEST_F(CartProxyTest, TextsXmlCannotCarryAreRefusedBeforeSending) {
    const CommunicationHandle handle = create();
    for (const std::string& text : {std::string("bell\x07"), std::string("nul\0x", 5), std::string("bad \xff utf-8"),
                                   std::string("cut \xc3")}) {
        const int status = OBRAN_Norvo_Proxies_Communication_SendEventData(handle, text);
        EXPECT_EQ(status, kCartProxyBadText) << text;
        EXPECT_FALSE(CartProxyNoAnswer(status));
    }
    EXPECT_TRUE(server_.received().empty());
}

TEST_F(CartProxyTest, DebugLinesShowRequestAndAnswerButNeverThePassword) {
    const std::string where = "http://cartuser:secret@127.0.0.1:" + std::to_string(server_.port()) +
                              "/CartStatusService.svc";
    const DebugLines debug;
    const Connection connection;
    const CommunicationHandle handle = create(where, 1);
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "event <1>\n"), 0);
    ASSERT_TRUE(server_.setMode(SoapServer::Mode::Fault));
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "event 2"), kCartProxySoapFault);

    const auto requests = debug.starting("URL request: ");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_THAT(requests[0], HasSubstr("<eventData>event &lt;1&gt;\\n</eventData>"));
    EXPECT_THAT(requests[0], HasSubstr(address()));
    const auto answers = debug.starting("URL answer: ");
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_THAT(answers[0], StartsWith("URL answer: HTTP 200 OK: "));
    EXPECT_THAT(answers[0], HasSubstr("<SendEventDataResult>true</SendEventDataResult>"));
    EXPECT_EQ(debug.starting("URL failure: "),
              std::vector<std::string>{std::string("URL failure: SOAP fault: s:Receiver: ") + SoapServer::kFaultReason});
    for (const auto& line : debug.lines()) {
        EXPECT_THAT(line, Not(HasSubstr("secret"))) << line;
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    }
    // The server saw the address without its credentials.
    ASSERT_FALSE(server_.received().empty());
    EXPECT_EQ(server_.received()[0].to, address());

    // A failure to connect names the address, still without the password.
    const std::string closed = "http://cartuser:secret@127.0.0.1:" + std::to_string(ClosedPort()) + "/x";
    const int status = OBRAN_Norvo_Proxies_Communication_SendEventData(create(closed, 1), "e");
    EXPECT_EQ(status, kCartProxyCannotConnect);
    EXPECT_THAT(CDotNetGetErrorDescription(status), Not(HasSubstr("secret")));
    EXPECT_THAT(debug.lines().back(), StartsWith("URL failure: Cannot connect to http://127.0.0.1:"));
}

TEST_F(CartProxyTest, APasswordIsHiddenWhateverCharactersItHolds) {
    for (const std::string password : {"se#cret", "se/cret", "se?cret", "se@cret", "secret"}) {
        SCOPED_TRACE(password);
        CommunicationHandle handle = 0;
        const std::string where = "http://cartuser:" + password + "@127.0.0.1:" + std::to_string(ClosedPort());
        const int status = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, where, configPath(), 0);
        const std::string said = status < 0 ? CDotNetGetErrorDescription(status)
                                            : CDotNetGetErrorDescription(
                                                  OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "e"));
        EXPECT_THAT(said, Not(HasSubstr("cret"))) << said;
        EXPECT_THAT(said, Not(HasSubstr("cartuser"))) << said;
    }
}

TEST_F(CartProxyTest, WithoutTheDebugFlagNothingGoesToTheSink) {
    const DebugLines debug;
    ASSERT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(create(), "e"), 0);
    EXPECT_TRUE(debug.lines().empty());
}

TEST_F(CartProxyTest, CloseReleasesTheThreadsObjectsWhenItsLastInitializeIsUndone) {
    // A Close on a thread that holds nothing changes nothing.
    const CommunicationHandle loose = create();
    EXPECT_EQ(Close_OBRAN_Norvo_Proxies(), 0);
    EXPECT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(loose, "e"), 0);

    EXPECT_EQ(Initialize_OBRAN_Norvo_Proxies(), 0);
    EXPECT_EQ(Initialize_OBRAN_Norvo_Proxies(), 0);  // the same thread takes the lock again
    const CommunicationHandle handle = create();
    EXPECT_NE(handle, loose);
    EXPECT_EQ(Close_OBRAN_Norvo_Proxies(), 0);
    EXPECT_EQ(OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "e"), 0);
    EXPECT_EQ(Close_OBRAN_Norvo_Proxies(), 0);
    for (const CommunicationHandle gone : {handle, loose, 0}) {
        const int status = OBRAN_Norvo_Proxies_Communication_SendEventData(gone, "e");
        EXPECT_EQ(status, kCartProxyUnknownHandle);
        EXPECT_EQ(CDotNetGetErrorDescription(status), "No Communication object with handle " + std::to_string(gone));
    }
}

TEST_F(CartProxyTest, ObjectsAreCappedUntilCloseReleasesThem) {
    for (int round = 0; round < 2; ++round) {
        const Connection connection;
        constexpr int kCap = 64;
        for (int i = 0; i < kCap; ++i) ASSERT_GT(create(), 0) << i;
        CommunicationHandle handle = -1;
        const int status = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, address(), configPath(), 0);
        EXPECT_EQ(status, kCartProxyTooManyObjects);
        EXPECT_EQ(handle, 0);
    }
}

TEST_F(CartProxyTest, TwoThreadsSendingAtOnceNeverOverlapAtTheService) {
    // Each answer is held back a while, so calls that were let through
    // together would meet at the server.
    ASSERT_TRUE(server_.setDelay(std::chrono::milliseconds(40)));
    constexpr int kCalls = 4;
    std::vector<int> statuses(2 * kCalls, -100);
    const auto sender = [&](int first, bool connect) {
        if (connect) Initialize_OBRAN_Norvo_Proxies();
        CommunicationHandle handle = 0;
        OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpoint, address(), configPath(), 0);
        for (int i = 0; i < kCalls; ++i)
            statuses[first + i] = OBRAN_Norvo_Proxies_Communication_SendEventData(handle, "line");
        if (!connect) Initialize_OBRAN_Norvo_Proxies();  // so the Close below releases its object
        Close_OBRAN_Norvo_Proxies();
    };
    // One thread holds the connection, the other calls without loading it.
    std::thread a(sender, 0, true), b(sender, kCalls, false);
    a.join();
    b.join();
    EXPECT_EQ(statuses, std::vector<int>(2 * kCalls, 0));
    const auto got = server_.received();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(2 * kCalls));
    for (const auto& r : got) EXPECT_FALSE(r.overlap);
}

}  // namespace
