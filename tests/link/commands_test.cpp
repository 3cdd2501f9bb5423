// The controller command routines: requests on the wire, replies decoded,
// shared values written, and what a failure leaves behind.

#include <functional>

#include "link/configuration.hpp"
#include "link/readings.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// count, command, payload and the checksum that makes them sum to 0.
std::vector<std::uint8_t> Framed(std::initializer_list<int> commandAndPayload) {
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(commandAndPayload.size() + 1)};
    unsigned sum = 0;
    for (int v : commandAndPayload) {
        frame.push_back(static_cast<std::uint8_t>(v));
        sum += static_cast<std::uint8_t>(v);
    }
    frame.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    return frame;
}

class CommandsTest : public LinkTest {
protected:
    void failNext() { emulator->injectFault(sim::Fault::Silent, 3); }
    std::vector<std::uint8_t> frameOf(std::uint8_t command) const {
        for (const auto& r : emulator->requests())
            if (r.frame.size() > 1 && r.frame[1] == command) return r.frame;
        return {};
    }
};

TEST_F(CommandsTest, RequestsGoOutAsFramed) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::uint8_t> frame;
    };
    const Case cases[] = {
        {"event 300", [] { std::array<std::uint8_t, 32> r{}; Read_Event(r, 300); }, Framed({0xA2, 0x20, 0x2C, 0x01})},
        {"battery init in weeks", [] { SendBattery_Init(4, 'W', 26, 15, 3, 11); },
         Framed({0xB1, 0x04, 0x00, 0x57, 0x1A, 0x0F, 0x03, 0x0B})},
        {"battery init 77000 Ah", [] { SendBattery_Init(8, 'A', 77000, 1, 2, 12); },
         Framed({0xB1, 0x08, 0x00, 0x41, 0x4D, 0x01, 0x02, 0x0C})},
        {"battery init 246000 Ah", [] { SendBattery_Init(11, 'A', 246000, 1, 2, 12); },
         Framed({0xB1, 0x0B, 0x00, 0x41, 0xF6, 0x01, 0x02, 0x0C})},
        {"fan on", [] { Fan_Cmd(1); }, Framed({0xB0, 0x01, 0x01})},
        {"buzzer off", [] { Buzzer_Cmd(1); }, Framed({0xB0, 0x02, 0x01})},
        {"sleep", [] { Sleep_Cmd(); }, Framed({0xB0, 0x07})},
        {"run on battery", [] { Switch_Cmd(1); }, Framed({0xB0, 0x10, 0x01})},
        {"clear events", [] { Clear_Event_Counter(); }, Framed({0xA3})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearLog();
        c.call();
        EXPECT_EQ(lastFrame(), c.frame);
    }
}

TEST_F(CommandsTest, StatusWordsAreHighByteFirstAndZeroAfterAFailure) {
    emulator->setStatus(0x1234, 0x5678);
    int w1 = -1, w2 = -1;
    EXPECT_EQ(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0x1234);
    EXPECT_EQ(w2, 0x5678);
    failNext();
    EXPECT_NE(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0);
    EXPECT_EQ(w2, 0);
}

TEST_F(CommandsTest, GaugeReadings) {
    struct Case {
        const char* name;
        std::uint16_t level, minutes, wattsX10;
        int result, levelOut, hoursOut, minutesOut;
        int watts, minutesLeft;  // log_structure afterwards
    };
    // outputs start at 5/5/5 and log_structure at watts 7, minutes 8
    const Case cases[] = {
        {"full charge", 16, 60, 1000, COM_OK, 16, 1, 0, 100, 60},
        {"level above 16 with an hour or less passes", 17, 60, 1000, COM_OK, 17, 1, 0, 100, 60},
        {"no estimate 9999 passes", 17, 9999, 1000, COM_OK, 17, 166, 39, 100, 9999},
        {"largest watts figure", 3, 75, 65535, COM_OK, 3, 1, 15, 6553, 75},
        // a garbled reading changes nothing at all
        {"implausible reading", 17, 61, 1000, COM_GAUGE_DISCARDED, 5, 5, 5, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log_structure.update([](MeasurementRecord& r) {
            r.watts = 7;
            r.minutesLeft = 8;
        });
        emulator->setGauge(c.level, c.minutes, c.wattsX10);
        int level = 5, hours = 5, minutes = 5;
        EXPECT_EQ(Read_Gauge(level, hours, minutes), c.result);
        EXPECT_EQ(level, c.levelOut);
        EXPECT_EQ(hours, c.hoursOut);
        EXPECT_EQ(minutes, c.minutesOut);
        EXPECT_EQ(log_structure.get().watts, c.watts);
        EXPECT_EQ(log_structure.get().minutesLeft, c.minutesLeft);
    }
}

TEST_F(CommandsTest, GaugeFailureZeroesTheLevelOnlyAndDebugLogs) {
    DebugMode.store(1);
    int level = 5, hours = 5, minutes = 5;
    failNext();
    EXPECT_EQ(Read_Gauge(level, hours, minutes), COM_TIMEOUT);
    EXPECT_EQ(level, 0);
    EXPECT_EQ(hours, 5);
    EXPECT_EQ(minutes, 5);
    emulator->setGauge(17, 61, 10);
    Read_Gauge(level, hours, minutes);
    emulator->setGauge(12, 61, 10);
    Read_Gauge(level, hours, minutes);
    const std::string log = debugLog();
    EXPECT_NE(log.find("Read Guage 0 ComStatus 8\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Guage Message Thrown away\r\n\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Read Guage 12 ComStatus 1\r\n"), std::string::npos) << log;
}

TEST_F(CommandsTest, TheGaugeReadKeepsTheWattsAndShowsNothing) {
    emulator->setGauge(10, 30, 2355);
    TechPanel.store(7);
    ActiveScreen.store(1);
    int level = 0, hours = 0, minutes = 0;
    ASSERT_EQ(Read_Gauge(level, hours, minutes), COM_OK);
    EXPECT_EQ(log_structure.get().watts, 235);
    EXPECT_TRUE(screen->writes().empty());
    ActiveScreen.store(0);
    TechPanel.store(0);
}

TEST_F(CommandsTest, ReadingsDecoded) {
    emulator->setTemperatures({-5, 30, 41, 22, -128, 127});
    std::array<std::int8_t, 6> temps{};
    ASSERT_EQ(Read_Temperature(temps), COM_OK);
    EXPECT_EQ(temps, (std::array<std::int8_t, 6>{-5, 30, 41, 22, -128, 127}));

    emulator->modify([](sim::ControllerState& s) {
        for (int i = 0; i < 13; ++i) s.ad[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(i * 100 - 300);
        s.soh = 87;
        s.newEvents = 300;
    });
    std::array<std::int16_t, 13> words{};
    ASSERT_EQ(Get_AD_Reading(words), COM_OK);
    EXPECT_EQ(words[0], -300);
    EXPECT_EQ(words[4], 100);
    EXPECT_EQ(words[12], 900);

    int count = -1;
    ASSERT_EQ(Read_Event_Count(count), COM_OK);
    EXPECT_EQ(count, 300);
    failNext();
    Read_Event_Count(count);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(GetSOHFromController(), COM_OK);
    EXPECT_EQ(log_structure.get().controllerSOH, 87);
}

TEST_F(CommandsTest, EventRecordIsCopiedUnchanged) {
    sim::EventRecord event;
    for (std::size_t i = 0; i < 32; ++i) event.bytes[i] = static_cast<std::uint8_t>(i * 7);
    emulator->addEvent(event);
    std::array<std::uint8_t, 32> record{};
    ASSERT_EQ(Read_Event(record, 1), COM_OK);
    EXPECT_EQ(record, event.bytes);
}

TEST_F(CommandsTest, ClockIsSetFromThePcAndReadBack) {
    clock.setCalendar({2026, 12, 14, 9, 5, 3});
    const double start = clock.elapsedSeconds();
    ASSERT_EQ(Write_device_time(), COM_OK);
    EXPECT_EQ(lastFrame(), Framed({0x92, 3, 5, 9, 14, 12, 26}));
    EXPECT_NEAR(clock.elapsedSeconds() - start, 0.005 + 2.0, 1e-6);
    std::string text;
    ASSERT_EQ(Read_Device_Time(text), COM_OK);
    EXPECT_EQ(text, " 9:5:3");
}

TEST_F(CommandsTest, ConfigurationStringGoesOutWhole) {
    ServiceDate.set("01/02/2012");
    ModelType.set("M1");
    CartID.set("C1");
    MaitCycle.store(2);
    log_structure.update([](MeasurementRecord& r) { r.batteryType = 5; });
    Duration.set("26");
    ASSERT_EQ(SendConfigString(), COM_OK);
    const std::string text = "01/02/2012:M1:C1:2:5:26:";
    std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(text.size() + 2), 0xB4};
    for (char c : text) frame.push_back(static_cast<std::uint8_t>(c));
    unsigned sum = 0;
    for (std::size_t i = 1; i < frame.size(); ++i) sum += frame[i];
    frame.push_back(static_cast<std::uint8_t>(0x100 - (sum & 0xFF)));
    EXPECT_EQ(lastFrame(), frame);

    // The longest settings never run past the request buffer: the text is cut at 93.
    CartID.set(std::string(51, 'C'));
    ModelType.set(std::string(19, 'M'));
    ServiceDate.set(std::string(31, 'D'));
    ASSERT_EQ(SendConfigString(), COM_OK);
    EXPECT_EQ(lastFrame().size(), 96u);
    EXPECT_EQ(lastFrame()[0], 95);
}

TEST_F(CommandsTest, ConfigurationStringReadBack) {
    struct Case {
        const char* name;
        std::string block;
        std::string date, model, cart;
        int cycle, battery;
        std::string duration;
    };
    // settings start as date "D0", model "M0", cart "C0", cycle 3, battery 9, duration "X"
    const Case cases[] = {
        {"the documented example", "01/02/2012:M1:C1:2:5:26:", "01/02/2012", "M1", "C1", 2, 5, "26"},
        {"blanks dropped from the date", " 1/ 2/2012:M1:C1:2:5:26:", "1/2/2012", "M1", "C1", 2, 5, "26"},
        {"empty cart id stays empty", "01/02/2012:M1::2:5:26:", "01/02/2012", "M1", "", 2, 5, "26"},
        {"five colons change nothing", "01/02/2012:M1:C1:2:5:26", "D0", "M0", "C0", 3, 9, "X"},
        {"battery index outside the catalogue is ignored", "1/1/2011:M:C:2:23:26:", "1/1/2011", "M", "C", 2, 9,
         "26"},
        {"battery index 0 is ignored", "1/1/2011:M:C:2:0:26:", "1/1/2011", "M", "C", 2, 9, "26"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceDate.set("D0");
        ModelType.set("M0");
        CartID.set("C0");
        MaitCycle.store(3);
        log_structure.update([](MeasurementRecord& r) { r.batteryType = 9; });
        Duration.set("X");
        emulator->setConfigString(c.block);
        EXPECT_EQ(ReadConfigString(), COM_OK);
        EXPECT_EQ(ServiceDate.get(), c.date);
        EXPECT_EQ(ModelType.get(), c.model);
        EXPECT_EQ(CartID.get(), c.cart);
        EXPECT_EQ(MaitCycle.load(), c.cycle);
        EXPECT_EQ(log_structure.get().batteryType, c.battery);
        EXPECT_EQ(Duration.get(), c.duration);
    }
    EXPECT_EQ(frameOf(0xB3).size(), 6u);
}

TEST_F(CommandsTest, AConfigurationTextLongerThanTheBlockDoesNotComeBackWhole) {
    const std::string text = "01/02/2012:PS-07731 KX:CART-0042:2:5:26:";
    emulator->setConfigString(text);
    ModelType.set("M0");
    EXPECT_EQ(ReadConfigString(), COM_OK);
    // the first 32 bytes hold only four colons
    EXPECT_EQ(ModelType.get(), "M0");
}

TEST_F(CommandsTest, BatteryTypeFromTheController) {
    struct Case {
        const char* name;
        bool typeFails, statusFails;
        std::uint8_t reply;
        std::uint16_t status1;
        int stored, after;
        bool configCalled;
    };
    const Case cases[] = {
        {"same type", false, false, 4, 0, 5, 5, false},
        {"new type", false, false, 7, 0, 5, 8, true},
        {"type beyond the catalogue", false, false, 30, 0, 5, 5, false},
        {"from the status word", true, false, 0, 0x4003, 9, 4, false},
        {"both fail", true, true, 0, 0x4003, 9, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator->clearLog();
        log_structure.update([&](MeasurementRecord& r) {
            r.batteryType = c.stored;
            r.sohFromController = 0;
        });
        emulator->modify([&](sim::ControllerState& s) {
            s.batteryType = c.reply;
            s.batteryTypeFails = c.typeFails;
            s.status1 = c.status1;
        });
        if (c.statusFails) emulator->injectFault(sim::Fault::Silent, 6);
        std::vector<int> told;
        SetBatteryTypeChangeHandler([&](int type) { told.push_back(type); });
        GetBatteryType();
        SetBatteryTypeChangeHandler(nullptr);
        emulator->injectFault(sim::Fault::None, 0);
        EXPECT_EQ(log_structure.get().batteryType, c.after);
        EXPECT_EQ(told, c.configCalled ? std::vector<int>{c.after} : std::vector<int>{});
    }
}

TEST_F(CommandsTest, BoardVersionLetters) {
    const std::pair<int, const char*> cases[] = {{0, "C"}, {1, "E"}, {2, "F"}, {15, "S"}, {16, "*C"}, {255, "*C"}};
    for (const auto& [revision, letter] : cases) {
        emulator->modify([&](sim::ControllerState& s) { s.boardRevision = static_cast<std::uint8_t>(revision); });
        ASSERT_EQ(Get_Boad_Version(), COM_OK);
        EXPECT_EQ(Board_Version.get(), letter) << revision;
    }
}

TEST_F(CommandsTest, FactorAndPowerSaveAreWrittenAndRead) {
    ASSERT_EQ(SetVoltsFactor(1100), COM_OK);
    EXPECT_EQ(lastFrame(), Framed({0xB7, 0x4C, 0x04}));
    ASSERT_EQ(SetPowerSave(180), COM_OK);
    EXPECT_EQ(lastFrame(), Framed({0xBD, 0xB4, 0x00}));
    EXPECT_EQ(Halt_Flag.load(), 0);

    ASSERT_EQ(GetVoltsFactor(), COM_OK);
    EXPECT_EQ(iFactor.load(), 1100);
    int minutes = 0;
    ASSERT_EQ(GetPowerSave(minutes), COM_OK);
    EXPECT_EQ(minutes, 180);
    EXPECT_TRUE(screen->writes().empty()) << "the link leaves the windows to the monitor";
}

TEST_F(CommandsTest, SetupInfoSetsTheCycleUnit) {
    emulator->modify([](sim::ControllerState& s) { s.cycleUnit = 'W'; });
    Halt_Flag.store(1);
    ASSERT_EQ(GetSetupInfo(), COM_OK);
    EXPECT_EQ(CycleText.get(), "Weeks");
    EXPECT_EQ(Halt_Flag.load(), 0);
    emulator->modify([](sim::ControllerState& s) { s.cycleUnit = 'A'; });
    GetSetupInfo();
    EXPECT_EQ(CycleText.get(), "AmpHours");
    failNext();
    GetSetupInfo();
    EXPECT_EQ(CycleText.get(), "AmpHours");
}

TEST_F(CommandsTest, DiagnosticTests) {
    EXPECT_EQ(Diag_Test(0, 0x05), 0);
    emulator->modify([](sim::ControllerState& s) { s.dacTestFails = true; });
    EXPECT_EQ(Diag_Test(0, 0x06), 1);
    // a controller that never answers has not passed
    failNext();
    EXPECT_EQ(Diag_Test(0, 0x05), 1);
}

}  // namespace
