// The cart report: its line byte for byte, the service address rule, and the
// reports themselves against a real SOAP service on loopback, sent by the
// poll loop on a virtual clock.

#include "monitor/cart_report.hpp"
#include "notify/cart_service.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <thread>

#include "link/readings.hpp"
#include "monitor/events.hpp"
#include "monitor/poll_thread.hpp"
#include "state/settings.hpp"
#include "platform/cartproxy/cartproxy.hpp"
#include "platform/system/host_address.hpp"
#include "tests/support/link_fixture.hpp"
#include "tests/support/soap_server.hpp"

using namespace testing_support;

namespace {

// Baseline inputs for every line case, traced into kSampleLine: status1 0x12AB prints as 12AB,
// battVoltsX100 2654 as 26.54, battAmpsX100 5 as 0.05, hours 3 and minutes 7 as 03:07, and only
// the last three temps (25, 26, 27) appear. The expected lines also print ledLevel one higher (16
// gives 17), cut soh toward zero (78.9 gives 78) and keep only the low four bits of status2
// (0x0035 gives 0005).
CartReportInputs Sample() {
    CartReportInputs in;
    in.serialNumber = "KRV-1234";
    in.hostName = "CART-PC";
    in.location = "Ward 3";
    in.userName = "nurse";
    in.boardVersion = "C";
    in.programVersion = "947 V1.13.2";
    in.firmVersion = "App 3.05";
    in.battText = "75 Ah SLA";
    in.cartId = "Cart 7";
    in.serviceDate = "3/15/2011";
    in.cycleText = "Weeks";
    in.duration = "26";
    in.ipAddress = "10.0.0.5";
    in.record.status1 = 0x12AB;
    in.record.status2 = 0x0035;
    in.record.watts = 412;
    in.record.loadAmpsX100 = 150;
    in.record.battVoltsX100 = 2654;
    in.record.battAmpsX100 = 5;
    in.record.temps = {30, 31, 32, 25, 26, 27};
    in.chargePercent = 87;
    in.hours = 3;
    in.minutes = 7;
    in.ledLevel = 16;
    in.soh = 78.9F;
    in.perLifeUsed = 37;
    return in;
}

// Expected CartReportLine output for Sample(). The line ends in a single newline, which stays
// inside the last field (the IP address) when the line is split on commas.
constexpr const char* kSampleLine =
    "KRV-1234,CART-PC,Ward 3,nurse,C,947 V1.13.2,App 3.05,75 Ah SLA,Cart 7,3/15/2011,Weeks,26,12AB,0005,03:07,412,87%,"
    "  0.00, 0.00,26.54, 0.05,25,26,27,17,78,37%,10.0.0.5\n";

// Splits on every comma with no quoting, so a comma left inside a text field would show up as an
// extra field. The vector starts with one empty string, so an empty line gives one field and a
// trailing newline stays in the last field.
std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out(1);
    for (const char c : line) {
        if (c == ',') out.emplace_back();
        else out.back() += c;
    }
    return out;
}

// Each case starts from a fresh Sample(), so one case's changes never leak into the next, and
// every line must split into exactly 28 fields.
TEST(CartReportLineTest, HoldsItsTwentyEightFieldsByteForByte) {
    struct Case {
        const char* name;
        std::function<void(CartReportInputs&)> change;
        const char* line;
    };
    const Case cases[] = {
        {"sample", [](CartReportInputs&) {}, kSampleLine},
        {"small figures keep their width",
         [](CartReportInputs& in) {
             in.chargePercent = 5;
             in.soh = 4.99F;
             in.perLifeUsed = 0;
             in.ledLevel = 0;
             in.record.status1 = 0x0001;
             in.record.status2 = 0xFFF0;
             in.record.battVoltsX100 = 0;
             in.hours = 71;
             in.minutes = 59;
         },
         "KRV-1234,CART-PC,Ward 3,nurse,C,947 V1.13.2,App 3.05,75 Ah SLA,Cart 7,3/15/2011,Weeks,26,0001,0000,71:59,412,"
         " 5%,  0.00, 0.00, 0.00, 0.05,25,26,27,1, 4, 0%,10.0.0.5\n"},
        {"more than 71 hours and a state of health cut toward zero",
         [](CartReportInputs& in) {
             in.hours = 72;
             in.soh = -3.7F;
         },
         "KRV-1234,CART-PC,Ward 3,nurse,C,947 V1.13.2,App 3.05,75 Ah SLA,Cart 7,3/15/2011,Weeks,26,12AB,0005,--:--,412,"
         "87%,  0.00, 0.00,26.54, 0.05,25,26,27,17,-3,37%,10.0.0.5\n"},
        {"link down", [](CartReportInputs& in) { in.linkDown = true; },
         "KRV-1234,CART-PC,Ward 3,nurse,C,947 V1.13.2,App 3.05,75 Ah SLA,Cart 7,3/15/2011,----,0,12AB,8000,03:07,412,"
         " 0%,  0.00, 0.00, 0.00, 0.00,0,0,0,17, 0,37%,10.0.0.5\n"},
    };
    for (const Case& c : cases) {
        CartReportInputs in = Sample();
        c.change(in);
        EXPECT_EQ(CartReportLine(in), c.line) << c.name;
        EXPECT_EQ(Fields(CartReportLine(in)).size(), 28u) << c.name;
    }
}

TEST(CartReportLineTest, NoTextFieldCanAddFieldsOrLines) {
    // Pointers to members let one loop feed the same hostile text into each of the 13 text fields
    // in turn.
    std::string CartReportInputs::*const texts[] = {
        &CartReportInputs::serialNumber, &CartReportInputs::hostName,       &CartReportInputs::location,
        &CartReportInputs::userName,     &CartReportInputs::boardVersion,   &CartReportInputs::programVersion,
        &CartReportInputs::firmVersion,  &CartReportInputs::battText,       &CartReportInputs::cartId,
        &CartReportInputs::serviceDate,  &CartReportInputs::cycleText,      &CartReportInputs::duration,
        &CartReportInputs::ipAddress};
    // Field index for each entry of texts. The address is field 27, the last one, so its expected
    // value still carries the line's newline.
    const int position[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 27};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        CartReportInputs in = Sample();
        // Commas, tab, CR, LF and DEL must all be dropped rather than replaced: "W,ard\t3" comes
        // out as "Ward3", with no space where the tab was.
        in.*texts[i] = "W,ard\t3,\r\n\x7f";
        const std::string line = CartReportLine(in);
        const auto fields = Fields(line);
        ASSERT_EQ(fields.size(), 28u) << i;
        EXPECT_EQ(fields[static_cast<std::size_t>(position[i])], i == 12 ? "Ward3\n" : "Ward3") << i;
        EXPECT_EQ(line.find_first_of("\r\t\x7f"), std::string::npos) << i;
        // The only newline left in the line is the terminator itself.
        EXPECT_EQ(line.find('\n'), line.size() - 1) << i;
    }
}

TEST(CartReportLineTest, TheServiceBaseAddressMustBeHttpOrHttpsWithAHost) {
    // Accepted only with an http or https scheme, two slashes and a non-empty host without spaces.
    // A missing host, a single slash, a third slash, another scheme or an empty string is
    // rejected, and upper-case hosts are allowed.
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8080", true},    {"https://carts.example.com", true}, {"http://CARTS.EXAMPLE.COM", true},
        {"http://10.0.0.1/", true},         {"zzz", false},                      {"http://", false},
        {"", false},                        {"ftp://carts.example.com", false},  {"http:/carts", false},
        {"http:///carts", false},           {"http://carts here", false},        {"https://", false},
    };
    for (const auto& [address, accepted] : cases) EXPECT_EQ(IsServiceBaseAddress(address), accepted) << address;
}

TEST(CartReportLineTest, TheHostAddressIsADottedIPv4Address) {
    const std::string address = sys::GetTCPHostAddr();
    int a = -1, b = -1, c = -1, d = -1;
    char end = 0;
    // The trailing %c catches anything after the fourth number, so sscanf returns exactly 4 only
    // for a bare dotted quad and returns 5 if text follows.
    EXPECT_EQ(std::sscanf(address.c_str(), "%d.%d.%d.%d%c", &a, &b, &c, &d, &end), 4) << address;
    EXPECT_NE(a, 127) << "never the loopback";
}

// Reports to the service, with the controller in process and the clock virtual.
class CartReportTest : public LinkTest {
protected:
    // Points the client at the loopback server, pins the calendar so send times are repeatable,
    // and fills the text settings the report carries.
    void SetUp() override {
        LinkTest::SetUp();
        ASSERT_TRUE(server.started());
        clock.setCalendar(sys::CalendarTime{2026, 12, 14, 10, 0, 0});
        URLaddress.set(server.baseUrl());
        SerialNumberBuf.set("KRV-1234");
        CycleText.set("Weeks");
        Duration.set("26");
    }
    // Only dialogs titled Error Wendrel are kept; these are the failure notices the tests count.
    std::vector<ui::Dialog> wendrel() const {
        std::vector<ui::Dialog> out;
        for (const auto& d : screen->dialogs())
            if (d.title == "Error Wendrel") out.push_back(d);
        return out;
    }
    // Writes app.config into the fixture's directory with CallTimeoutSeconds set to 1, so a
    // hanging or closed service fails within that call timeout.
    void shortCallTimeOut() const {
        std::ofstream(dir.path() + "/app.config") << "<configuration><appSettings><add key=\"CallTimeoutSeconds\" "
                                                     "value=\"1\"/></appSettings></configuration>";
    }
    // One poll pass, and the report it handed over sent.
    void pollAndSend() {
        // PollPass only hands the report over. WaitForCartService then blocks until the client is
        // done, so server.received() is settled before the test reads it.
        PollPass(state);
        WaitForCartService();
    }
    // A report from the poll thread's side, sent.
    static void sendReport() {
        SendTheData();
        WaitForCartService();
    }
    // Loopback SOAP service; it records each call's action, address, text and whether it
    // overlapped another call.
    SoapServer server;
    // Carries poll timing between passes; tests reset it with PollState{} to start a fresh loop.
    PollState state;
};

TEST_F(CartReportTest, ThePollLoopReportsAtOnceAndThenAfterEachFullInterval) {
    FleetActive = 1;
    CartDataInterval = 120;
    std::vector<long long> sentAt;
    // Watches for new reports pass by pass and stamps each one with LastCartSend, the calendar
    // second the loop recorded for it.
    for (int pass = 0; pass < 300; ++pass) {
        pollAndSend();
        const auto received = server.received();
        if (received.size() == sentAt.size()) continue;
        // A single pass never sends more than one report.
        ASSERT_EQ(received.size(), sentAt.size() + 1);
        sentAt.push_back(LastCartSend.load());
        const auto& r = received.back();
        EXPECT_EQ(r.action, "http://tempuri.org/ICartStatusService/SendGUIData");
        EXPECT_EQ(r.to, server.baseUrl() + "/CartStatusService.svc");
        // The posted text is exactly the line built from the values gathered at that moment.
        EXPECT_EQ(r.text, CartReportLine(GatherCartReport()));
    }
    // The first pass reports at once. Each later report comes more than 120 s after the one
    // before, late by at most one step of the pass clock.
    ASSERT_EQ(sentAt.size(), 3u);
    for (std::size_t i = 1; i < sentAt.size(); ++i) {
        EXPECT_GT(sentAt[i] - sentAt[i - 1], 120);
        EXPECT_LE(sentAt[i] - sentAt[i - 1], 123);
    }
    EXPECT_TRUE(wendrel().empty());
}

TEST_F(CartReportTest, AReportIsDueOnlyOnceTheIntervalHasFullyPassed) {
    FleetActive = 1;
    CartDataInterval = 300;
    // The pass reads the clock one second on, after its wait.
    const long long now = sys::CalendarSeconds() + 1;
    // Elapsed time of exactly 300 s against an interval of 300 gives no report, while 301 s gives
    // one, so a report is due only when the elapsed time is strictly greater.
    const std::pair<long long, std::size_t> cases[] = {{now - 300, 0}, {now - 301, 1}};
    for (const auto& [last, reports] : cases) {
        // Each pass moves the virtual clock forward, so the calendar is reset and the state
        // cleared before every case.
        clock.setCalendar(sys::CalendarTime{2026, 12, 14, 10, 0, 0});
        state = PollState{};
        LastCartSend.store(last);
        const std::size_t before = server.received().size();
        pollAndSend();
        EXPECT_EQ(server.received().size() - before, reports) << last;
    }
    // Compared unsigned: an interval below zero never comes due.
    CartDataInterval = -1;
    LastCartSend.store(0);
    state = PollState{};
    pollAndSend();
    // The count stays at the single report from the 301 s case.
    EXPECT_EQ(server.received().size(), 1u) << "negative interval";
    FleetActive = 0;
    CartDataInterval = 300;
    state = PollState{};
    pollAndSend();
    EXPECT_EQ(server.received().size(), 1u) << "reporting off";
}

// With an empty address the maintenance record (command 0xB5) is still read from the controller,
// but nothing is posted and no dialog is raised.
TEST_F(CartReportTest, WithoutAnAddressTheMaintenanceRecordIsStillReadButNothingIsSent) {
    URLaddress.set("");
    emulator->clearLog();
    sendReport();
    EXPECT_EQ(commandsSeen(), std::vector<std::uint8_t>{0xB5});
    EXPECT_TRUE(server.received().empty());
    EXPECT_TRUE(screen->dialogs().empty());
}

TEST_F(CartReportTest, ALinkThatIsDownSendsPlaceholdersAndLeavesTheSharedValuesAlone) {
    emulator->setPlugged(false);
    // Nonzero shared readings, so the test can tell whether the link-down report overwrote them
    // with its placeholders.
    log_structure.update([](MeasurementRecord& r) {
        r.status2 = 0x0035;
        r.battVoltsX100 = 2654;
        r.battAmpsX100 = 5;
        r.loadAmpsX100 = 150;
        r.temps = {30, 31, 32, 25, 26, 27};
    });
    SOHCalculation.store(78.9F);
    const MeasurementRecord before = log_structure.get();
    sendReport();
    ASSERT_EQ(FirmwareKind.load(), FIRMWARE_NO_LINK);
    const auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    const auto fields = Fields(received[0].text);
    ASSERT_EQ(fields.size(), 28u);
    // Positions in the 28-field line: 10 cycle, 11 duration, 13 status2, 16 charge, 19 and 20
    // volts and amps, 21 to 23 the temps, 25 soh.
    EXPECT_EQ(fields[10], "----");
    EXPECT_EQ(fields[11], "0");
    EXPECT_EQ(fields[13], "8000");
    EXPECT_EQ(fields[16], " 0%");
    EXPECT_EQ(fields[19], " 0.00");
    EXPECT_EQ(fields[20], " 0.00");
    EXPECT_EQ((std::vector<std::string>(fields.begin() + 21, fields.begin() + 24)),
              (std::vector<std::string>{"0", "0", "0"}));
    EXPECT_EQ(fields[25], " 0");

    // The placeholders exist only in the sent line; the shared record, cycle text, duration and
    // SOH keep their earlier values.
    const MeasurementRecord after = log_structure.get();
    EXPECT_EQ(after.status2, before.status2);
    EXPECT_EQ(after.battVoltsX100, before.battVoltsX100);
    EXPECT_EQ(after.battAmpsX100, before.battAmpsX100);
    EXPECT_EQ(after.loadAmpsX100, before.loadAmpsX100);
    EXPECT_EQ(after.temps, before.temps);
    EXPECT_EQ(CycleText.get(), "Weeks");
    EXPECT_EQ(Duration.get(), "26");
    EXPECT_FLOAT_EQ(SOHCalculation.load(), 78.9F);
}

TEST_F(CartReportTest, FailuresOnThePollThreadAreNoticesWithTheirTexts) {
    // The first report gets a SOAP fault, and the second uses an ftp address that the client
    // refuses before any call.
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Fault));
    sendReport();
    URLaddress.set("ftp://carts");
    sendReport();
    const auto boxes = wendrel();
    ASSERT_EQ(boxes.size(), 2u);
    const std::string advice =
        "Please change your account control settings \r\n to allow communication with Wendrel \r\n"
        " Please see readme file for more details \r\n ";
    // rfind with position 0 checks that the fault notice begins with the fixed advice text, CRLF
    // breaks included.
    EXPECT_EQ(boxes[0].text.rfind(advice, 0), 0u) << boxes[0].text;
    EXPECT_NE(boxes[0].text.find(SoapServer::kFaultReason), std::string::npos);
    EXPECT_EQ(boxes[0].text.back(), '\n');
    // The sender thread's own description of its failure, which names the address.
    EXPECT_NE(boxes[1].text.find("ftp://carts/CartStatusService.svc"), std::string::npos) << boxes[1].text;
    EXPECT_EQ(boxes[1].text.back(), '\n');
    for (const auto& box : boxes) EXPECT_EQ(box.kind, ui::Dialog::Kind::Notice);
    // Only the faulted call reached the server; the ftp report never left the process.
    EXPECT_EQ(server.received().size(), 1u);
}

// Run once against the hanging server and once against a closed loopback port, the same report
// must fail both ways without stalling the poll thread.
TEST_F(CartReportTest, ADeadServiceCostsOneTimeOutPerReportAndThePollingGoesOn) {
    FleetActive = 1;
    CartDataInterval = 120;
    shortCallTimeOut();
    ASSERT_TRUE(server.setMode(SoapServer::Mode::Hang));
    for (const std::string& base : {server.baseUrl(), "http://127.0.0.1:" + std::to_string(ClosedPort())}) {
        URLaddress.set(base);
        // A zero last send time makes a report due on this very pass.
        LastCartSend.store(0);
        state = PollState{};
        const std::size_t shown = wendrel().size();
        const auto start = std::chrono::steady_clock::now();
        emulator->clearLog();
        PollPass(state);
        // The pass hands the report over and goes on: it never waits for the service.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900)) << base;
        WaitForCartService();
        EXPECT_EQ(wendrel().size(), shown + 1) << base;
        EXPECT_EQ(wendrel().back().kind, ui::Dialog::Kind::Notice);
        // The failed report still counts: the next cycles read and do not try again.
        EXPECT_NE(LastCartSend.load(), 0);
        // Four more passes must not retry: the controller log shows the gauge command 0x95 three
        // times but the report's 0xB5 read only once.
        for (int i = 0; i < 4; ++i) pollAndSend();
        const auto seen = commandsSeen();
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0x95), 3) << base << ": a gauge read each cycle";
        EXPECT_EQ(std::count(seen.begin(), seen.end(), 0xB5), 1) << base << ": one report";
        EXPECT_EQ(wendrel().size(), shown + 1) << base;
    }
    // Only the hanging server ever received a request; the closed port took none.
    EXPECT_EQ(server.received().size(), 1u);
}

// The poll thread's event upload and a report from the user-interface thread
// share the one service client.
TEST_F(CartReportTest, ReportsAndEventUploadsNeverOverlap) {
    FleetActive = 1;
    // A 30 ms delay per call makes any two calls that share the client at once show up as
    // overlapping.
    ASSERT_TRUE(server.setDelay(std::chrono::milliseconds(30)));
    for (int i = 0; i < 6; ++i) emulator->addEvent(emulator->makeEvent(1 + i, 0));
    // Three modal reports race the poll-side event uploads of the six events added above.
    std::thread reporter([] {
        for (int i = 0; i < 3; ++i) SendTheData(ReportBoxes::Modal);
    });
    // The upload gives the link up to a report that waits for it and a later
    // cycle goes on with the rest; each cycle clears as the status step does.
    const auto cycle = [] {
        if (Get_Events()) ClearUploadedEvents();
    };
    cycle();
    reporter.join();
    cycle();
    WaitForCartService();
    const auto received = server.received();
    // Nine calls in all, three of them the reports, and none may overlap another.
    EXPECT_EQ(received.size(), 9u);
    for (const auto& r : received) EXPECT_FALSE(r.overlap) << r.operation;
    EXPECT_TRUE(wendrel().empty());
}

}  // namespace
