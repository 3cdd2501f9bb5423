// The controller command routines: requests on the wire, replies decoded,
// shared values written, and what a failure leaves behind.

#include <filesystem>
#include <functional>

#include "link/configuration.hpp"
#include "link/readings.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

// Builds a request the way the code under test frames it, so expected frames can be listed by
// command and payload alone.
std::vector<std::uint8_t> Framed(std::initializer_list<int> commandAndPayload) {
    return RequestFrame(commandAndPayload);
}

// Commands run against the emulator; failNext leaves the next three requests unanswered, which the
// failure checks use to see what a failed exchange leaves in its outputs.
class CommandsTest : public LinkTest {
protected:
    void failNext() { emulator->injectFault(sim::Fault::Silent, 3); }
    // Returns the first logged request whose byte after the length is the command, or an empty
    // vector when none was sent.
    std::vector<std::uint8_t> frameOf(std::uint8_t command) const {
        for (const auto& r : emulator->requests())
            if (r.frame.size() > 1 && r.frame[1] == command) return r.frame;
        return {};
    }
};

// SendBattery_Init sends the type, a zero, the unit letter and the amp-hour figure in thousands as
// one byte: 77000 as 77 (0x4D) and 246000 as 246 (0xF6), then day, month and two-digit year.
TEST_F(CommandsTest, RequestsGoOutAsFramed) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::uint8_t> frame;
    };
    // Set_Hardware sends unit, duration, day, month and year joined by commas in exactly 16 bytes:
    // "W,26,15,3,2011" is padded with zeros, "AmpHours,77,1,12,2011" is cut after "12".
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
        {"event count", [] { int n = 0; Read_Num_Events(n); }, Framed({0xAA})},
        {"coulomb count", [] { std::array<std::uint8_t, 7> r{}; Get_Coulumb_Count(r); }, Framed({0x97})},
        {"immediate sleep", [] { Set_sleep_cmd(); }, Framed({0xB0, 0x0C})},
        {"LED test", [] { LED_Test_Cmd(); }, Framed({0xB0, 0x03})},
        {"buzzer enabled", [] { Buzzer_Enable_Cmd(0); }, Framed({0xB2, 0x00})},
        {"buzzer disabled", [] { Buzzer_Enable_Cmd(1); }, Framed({0xB2, 0x01})},
        {"AC module on", [] { AC_Moduel_ON_OFF(1); }, Framed({0xBB, 0x01})},
        {"AC module off", [] { AC_Moduel_ON_OFF(0); }, Framed({0xBB, 0x00})},
        {"AC module query", [] { Get_AC_Moduel_ON_OFF(); }, Framed({0xBC})},
        {"diagnostic sub-code alone", [] { SendDiag_Message(0x03); }, Framed({0xB0, 0x03})},
        {"setup message", [] { SendSetup_Message(0x12, 0x34); }, Framed({0x00, 0x12, 0x34})},
        {"clear new battery status", [] { ClearNewBatteryStatus(); }, Framed({0xA8})},
        {"clear new battery type", [] { ClearNewBatteryType(); }, Framed({0xA8})},
        {"hardware record zero-filled", [] { Set_Hardware("W", 26, 15, 3, 2011); },
         Framed({0xA6, 'W', ',', '2', '6', ',', '1', '5', ',', '3', ',', '2', '0', '1', '1', 0, 0})},
        {"hardware record cut to 16 bytes", [] { Set_Hardware("AmpHours", 77, 1, 12, 2011); },
         Framed({0xA6, 'A', 'm', 'p', 'H', 'o', 'u', 'r', 's', ',', '7', '7', ',', '1', ',', '1', '2'})},
        {"hardware record read", [] { Get_Hardware(); }, Framed({0xA7})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the request log makes lastFrame show this call's frame rather than an earlier
        // one.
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
    // After a failed read both words are zeroed rather than keeping 0x1234 and 0x5678 from before.
    failNext();
    EXPECT_NE(Read_Status(w1, w2), COM_OK);
    EXPECT_EQ(w1, 0);
    EXPECT_EQ(w2, 0);
}

// Minutes split into hours and minutes, 9999 as 166 h 39 min (166 × 60 + 39); the watts figure is
// in tenths, so 65535 gives 6553; level 17 with 61 minutes is thrown away, while 60 minutes or the
// 9999 no-estimate value pass.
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
        // Sentinel values show whether a case wrote the record: the discarded reading must leave 7
        // and 8.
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
    // A timeout zeroes the level but leaves hours and minutes at their old 5.
    EXPECT_EQ(level, 0);
    EXPECT_EQ(hours, 5);
    EXPECT_EQ(minutes, 5);
    // Level 17 with 61 minutes is discarded while level 12 with 61 minutes is read, so the
    // 61-minute check is tied to levels above 16 as far as these cases show.
    emulator->setGauge(17, 61, 10);
    Read_Gauge(level, hours, minutes);
    emulator->setGauge(12, 61, 10);
    Read_Gauge(level, hours, minutes);
    const std::string log = debugLog();
    EXPECT_NE(log.find("Read Guage 0 ComStatus 8\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Guage Message Thrown away\r\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("\r\n\r\n"), std::string::npos) << log;  // the text's own line end gives way
    EXPECT_NE(log.find("Read Guage 12 ComStatus 1\r\n"), std::string::npos) << log;
}

// 2355 tenths is stored as 235 watts, the half dropped, and with TechPanel and ActiveScreen set
// the read still writes nothing to the screen.
TEST_F(CommandsTest, TheGaugeReadKeepsTheWattsAndShowsNothing) {
    emulator->setGauge(10, 30, 2355);
    TechPanel.store(7);
    ActiveScreen.store(1);
    int level = 0, hours = 0, minutes = 0;
    ASSERT_EQ(Read_Gauge(level, hours, minutes), COM_OK);
    EXPECT_EQ(log_structure.get().watts, 235);
    EXPECT_TRUE(screen->writes().empty());
    // Both globals are put back so later tests start without a panel on screen.
    ActiveScreen.store(0);
    TechPanel.store(0);
}

TEST_F(CommandsTest, ReadingsDecoded) {
    // Signed bytes across their whole range, -128 and 127 included, come back unchanged.
    emulator->setTemperatures({-5, 30, 41, 22, -128, 127});
    std::array<std::int8_t, 6> temps{};
    ASSERT_EQ(Read_Temperature(temps), COM_OK);
    EXPECT_EQ(temps, (std::array<std::int8_t, 6>{-5, 30, 41, 22, -128, 127}));

    emulator->modify([](sim::ControllerState& s) {
        // Words from -300 to 900 in steps of 100 check that negative readings keep their sign.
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
    // A failed count read leaves 0 rather than the 300 read before.
    failNext();
    Read_Event_Count(count);
    EXPECT_EQ(count, 0);

    ASSERT_EQ(GetSOHFromController(), COM_OK);
    EXPECT_EQ(log_structure.get().controllerSOH, 87);
}

TEST_F(CommandsTest, EventRecordIsCopiedUnchanged) {
    sim::EventRecord event;
    // The 32 bytes are all distinct (i × 7, at most 217), so any reordering or change would show.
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
    // The clock goes out seconds first: 3, 5, 9, then day 14, month 12 and the year as 26.
    EXPECT_EQ(lastFrame(), Framed({0x92, 3, 5, 9, 14, 12, 26}));
    // After the request, a 0.005-s settle and a 2-s wait: 2.005 s in all.
    EXPECT_NEAR(clock.elapsedSeconds() - start, 0.005 + 2.0, 1e-6);
    std::string text;
    ASSERT_EQ(Read_Device_Time(text), COM_OK);
    EXPECT_EQ(text, " 9:5:5");  // the controller's clock ran on through the 2-s wait
}

TEST_F(CommandsTest, ConfigurationStringGoesOutWhole) {
    ServiceDate.set("01/02/2012");
    ModelType.set("M1");
    CartID.set("C1");
    MaitCycle.store(2);
    log_structure.update([](MeasurementRecord& r) { r.batteryType = 5; });
    Duration.set("26");
    ASSERT_EQ(SendConfigString(), COM_OK);
    // Date, model, cart, cycle, battery type and duration in that order, each ended by a colon.
    const std::string text = "01/02/2012:M1:C1:2:5:26:";
    // A length byte counting everything after it, the command, the text and a checksum that brings
    // the bytes after the length to a multiple of 256.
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
    // Length byte, command, 93 text bytes and checksum make 96; the length byte is 93 + 2 = 95.
    EXPECT_EQ(lastFrame().size(), 96u);
    EXPECT_EQ(lastFrame()[0], 95);
}

// Six colon-ended fields are needed, and with fewer nothing changes; blanks leave the date and
// control bytes and line ends leave the texts; a battery index is taken for 1 through 22 and a
// cycle only for 2 or 3, and a rejected one keeps its old value, is logged, and does not stop the
// other fields.
TEST_F(CommandsTest, ConfigurationStringReadBack) {
    struct Case {
        const char* name;
        std::string block;
        std::string date, model, cart;
        int cycle, battery;
        std::string duration;
        std::string logged;  // the debug line it leaves, if any
    };
    // settings start as date "D0", model "M0", cart "C0", cycle 3, battery 9, duration "X"
    const Case cases[] = {
        {"the documented example", "01/02/2012:M1:C1:2:5:26:", "01/02/2012", "M1", "C1", 2, 5, "26", ""},
        {"blanks dropped from the date", " 1/ 2/2012:M1:C1:2:5:26:", "1/2/2012", "M1", "C1", 2, 5, "26", ""},
        {"empty cart id stays empty", "01/02/2012:M1::2:5:26:", "01/02/2012", "M1", "", 2, 5, "26", ""},
        {"five colons change nothing", "01/02/2012:M1:C1:2:5:26", "D0", "M0", "C0", 3, 9, "X", ""},
        {"battery index outside the catalogue is ignored", "1/1/2011:M:C:2:23:26:", "1/1/2011", "M", "C", 2, 9,
         "26", "Config string battery type 23 out of range"},
        {"battery index 0 is ignored", "1/1/2011:M:C:2:0:26:", "1/1/2011", "M", "C", 2, 9, "26",
         "Config string battery type 0 out of range"},
        {"battery index 1", "1/1/2011:M:C:2:1:26:", "1/1/2011", "M", "C", 2, 1, "26", ""},
        {"battery index 22", "1/1/2011:M:C:2:22:26:", "1/1/2011", "M", "C", 2, 22, "26", ""},
        {"maintenance cycle -5 is ignored", "1/1/2011:M:C:-5:5:26:", "1/1/2011", "M", "C", 3, 5, "26",
         "Config string MaitCycle -5 out of range"},
        {"maintenance cycle 2113 is ignored", "1/1/2011:M:C:2113:5:26:", "1/1/2011", "M", "C", 3, 5, "26",
         "Config string MaitCycle 2113 out of range"},
        {"maintenance cycle 1 is ignored", "1/1/2011:M:C:1:5:26:", "1/1/2011", "M", "C", 3, 5, "26",
         "Config string MaitCycle 1 out of range"},
        {"maintenance cycle 4 is ignored", "1/1/2011:M:C:4:5:26:", "1/1/2011", "M", "C", 3, 5, "26",
         "Config string MaitCycle 4 out of range"},
        {"control bytes dropped from the texts", "1/1/\x01" "2011:M\x7F" "1\t:C\x1B" "1:2:5:2\x1F" "6:", "1/1/2011",
         "M1", "C1", 2, 5, "26", ""},
        {"line ends dropped from the texts", "1/1/2011\r:M1\r\n:C\n1:2\r:5:26\r\n:", "1/1/2011", "M1", "C1", 2, 5,
         "26", ""},
    };
    // Debug mode on, so rejected values write their lines to the debug log.
    DebugMode.store(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the log file before each case leaves the debug log holding only this case's
        // lines.
        std::filesystem::remove(dir.path() + "/System_Log.txt");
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
        if (c.logged.empty())
            EXPECT_EQ(debugLog(), "");
        else
            EXPECT_NE(debugLog().find(" " + c.logged + "\r\n"), std::string::npos) << debugLog();
    }
    // The read request is six bytes: length, 0xB3, three more bytes and the checksum.
    EXPECT_EQ(frameOf(0xB3).size(), 6u);

    // A cycle of 3 (amp-hours) is taken as well.
    MaitCycle.store(2);
    emulator->setConfigString("1/1/2011:M:C:3:5:26:");
    EXPECT_EQ(ReadConfigString(), COM_OK);
    EXPECT_EQ(MaitCycle.load(), 3);
}

TEST_F(CommandsTest, AConfigurationTextLongerThanTheBlockDoesNotComeBackWhole) {
    const std::string text = "01/02/2012:PS-07731 KX:CART-0042:2:5:26:";
    emulator->setConfigString(text);
    // ModelType starts as M0 so any effect of the partial block would show.
    ModelType.set("M0");
    EXPECT_EQ(ReadConfigString(), COM_OK);
    // the first 32 bytes hold only four colons
    EXPECT_EQ(ModelType.get(), "M0");
}

// The stored type is the reply plus one: reply 4 matches stored 5 and reply 7 becomes 8, which
// also reaches the change handler; a reply past the catalogue is ignored. When the type read fails
// the status word supplies the type (0x4003 gives 4) without calling the handler, and when both
// fail the stored type stays.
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
        // Six unanswered requests make the status read fail as well.
        if (c.statusFails) emulator->injectFault(sim::Fault::Silent, 6);
        std::vector<int> told;
        SetBatteryTypeChangeHandler([&](int type) { told.push_back(type); });
        GetBatteryType();
        SetBatteryTypeChangeHandler(nullptr);
        // The fault is cleared in every case, so it cannot reach the next one.
        emulator->injectFault(sim::Fault::None, 0);
        EXPECT_EQ(log_structure.get().batteryType, c.after);
        EXPECT_EQ(told, c.configCalled ? std::vector<int>{c.after} : std::vector<int>{});
    }
}

TEST_F(CommandsTest, BoardVersionLetters) {
    // Revisions 16 and 255 both read as "*C", unlike the single letters of the revisions from 0 to
    // 15 tested.
    const std::pair<int, const char*> cases[] = {{0, "C"}, {1, "E"}, {2, "F"}, {15, "S"}, {16, "*C"}, {255, "*C"}};
    for (const auto& [revision, letter] : cases) {
        emulator->modify([&](sim::ControllerState& s) { s.boardRevision = static_cast<std::uint8_t>(revision); });
        ASSERT_EQ(Get_Boad_Version(), COM_OK);
        EXPECT_EQ(Board_Version.get(), letter) << revision;
    }
}

TEST_F(CommandsTest, FactorAndPowerSaveAreWrittenAndRead) {
    ASSERT_EQ(SetVoltsFactor(1100), COM_OK);
    // The factor goes out low byte first: 1100 is 0x044C, sent as 4C 04; 180 minutes likewise
    // becomes B4 00.
    EXPECT_EQ(lastFrame(), Framed({0xB7, 0x4C, 0x04}));
    ASSERT_EQ(SetPowerSave(180), COM_OK);
    EXPECT_EQ(lastFrame(), Framed({0xBD, 0xB4, 0x00}));
    // The setter has lowered Halt_Flag again by the time it returns.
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
    // Unit 'W' is shown as "Weeks" and 'A' as "AmpHours", and the read leaves Halt_Flag at 0 even
    // though it was 1 before the call.
    EXPECT_EQ(CycleText.get(), "Weeks");
    EXPECT_EQ(Halt_Flag.load(), 0);
    emulator->modify([](sim::ControllerState& s) { s.cycleUnit = 'A'; });
    GetSetupInfo();
    EXPECT_EQ(CycleText.get(), "AmpHours");
    // A failed read keeps the last cycle text.
    failNext();
    GetSetupInfo();
    EXPECT_EQ(CycleText.get(), "AmpHours");
}

TEST_F(CommandsTest, MaintenanceRecordIsDecoded) {
    emulator->modify([](sim::ControllerState& s) {
        s.cycleUnit = 'A';
        s.daysInService = 0x0102;
        s.ampHoursUsed = 0x030405;  // the third byte counts too
        s.installDay = 15;
        s.installMonth = 3;
        s.installYear = 11;
    });
    SetupInfo info;
    ASSERT_EQ(ReadSetupRecord(info), COM_OK);
    EXPECT_EQ(lastFrame(), Framed({0xB5}));
    EXPECT_EQ(info.unit, 'A');
    EXPECT_EQ(info.daysInService, 0x0102);
    EXPECT_EQ(info.ampHoursUsed, 0x030405);
    EXPECT_EQ(info.installDay, 15);
    EXPECT_EQ(info.installMonth, 3);
    EXPECT_EQ(info.installYear, 11);

    // A failed read leaves the caller's record as it was, its 7 days included.
    failNext();
    SetupInfo untouched;
    untouched.daysInService = 7;
    EXPECT_NE(ReadSetupRecord(untouched), COM_OK);
    EXPECT_EQ(untouched.daysInService, 7);
}

// Diag_Test returns 0 for a pass and 1 for a failure; a missing answer counts as a failure.
TEST_F(CommandsTest, DiagnosticTests) {
    EXPECT_EQ(Diag_Test(0, 0x05), 0);
    emulator->modify([](sim::ControllerState& s) { s.dacTestFails = true; });
    EXPECT_EQ(Diag_Test(0, 0x06), 1);
    // a controller that never answers has not passed
    failNext();
    EXPECT_EQ(Diag_Test(0, 0x05), 1);
}

// Each command makes one write with its own write and read time-outs in milliseconds; Halt_Flag is
// 1 during the write only for GetSetupInfo, SetVoltsFactor and SetPowerSave, and 0 again after
// each call.
TEST_F(CommandsTest, EachCommandSetsItsTimeOutsAndOnlyTheSettersHoldTheLink) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::uint8_t command;
        ftdi::DWORD writeMs, readMs;
        bool halted;  // Halt_Flag raised during the exchange
    };
    const Case cases[] = {
        {"Read_USB_Version", [] { std::uint8_t k, a, b; Read_USB_Version(k, a, b); }, 0x90, 5000, 2000, false},
        {"Read_Temperature", [] { std::array<std::int8_t, 6> t{}; Read_Temperature(t); }, 0x91, 2000, 2000, false},
        {"Write_device_time", [] { Write_device_time(); }, 0x92, 3000, 3000, false},
        {"Read_Device_Time", [] { std::string t; Read_Device_Time(t); }, 0x93, 2000, 2000, false},
        {"Read_Status", [] { int a, b; Read_Status(a, b); }, 0x94, 2000, 2000, false},
        {"Read_Gauge", [] { int a, b, c; Read_Gauge(a, b, c); }, 0x95, 2000, 2000, false},
        {"Get_AD_Reading", [] { std::array<std::int16_t, 13> w{}; Get_AD_Reading(w); }, 0x96, 2000, 2000, false},
        {"Get_Coulumb_Count", [] { std::array<std::uint8_t, 7> r{}; Get_Coulumb_Count(r); }, 0x97, 2000, 2000,
         false},
        {"Read_Event_Count", [] { int n; Read_Event_Count(n); }, 0xA1, 2000, 2000, false},
        {"Read_Event", [] { std::array<std::uint8_t, 32> r{}; Read_Event(r, 1); }, 0xA2, 2000, 2000, false},
        {"Clear_Event_Counter", [] { Clear_Event_Counter(); }, 0xA3, 2000, 2000, false},
        {"GetSOHFromController", [] { GetSOHFromController(); }, 0xA9, 2000, 2000, false},
        {"Read_Num_Events", [] { int n; Read_Num_Events(n); }, 0xAA, 2000, 2000, false},
        {"SendSetup_Message", [] { SendSetup_Message(1, 2); }, 0x00, 2000, 2000, false},
        {"Set_Hardware", [] { Set_Hardware("W", 26, 15, 3, 2011); }, 0xA6, 1000, 5000, false},
        {"Get_Hardware", [] { Get_Hardware(); }, 0xA7, 1000, 1000, false},
        {"ClearNewBatteryStatus", [] { ClearNewBatteryStatus(); }, 0xA8, 2000, 2000, false},
        {"ClearNewBatteryType", [] { ClearNewBatteryType(); }, 0xA8, 2000, 2000, false},
        {"Fan_Cmd", [] { Fan_Cmd(1); }, 0xB0, 1000, 50000, false},
        {"Buzzer_Cmd", [] { Buzzer_Cmd(0); }, 0xB0, 1000, 50000, false},
        {"Sleep_Cmd", [] { Sleep_Cmd(); }, 0xB0, 1000, 50000, false},
        {"Switch_Cmd", [] { Switch_Cmd(0); }, 0xB0, 1000, 50000, false},
        {"Diag_Test", [] { Diag_Test(0, 0x05); }, 0xB0, 1000, 50000, false},
        {"Set_sleep_cmd", [] { Set_sleep_cmd(); }, 0xB0, 1000, 1000, false},
        {"LED_Test_Cmd", [] { LED_Test_Cmd(); }, 0xB0, 500, 50000, false},
        {"Buzzer_Enable_Cmd", [] { Buzzer_Enable_Cmd(1); }, 0xB2, 500, 50000, false},
        {"AC_Moduel_ON_OFF", [] { AC_Moduel_ON_OFF(1); }, 0xBB, 500, 50000, false},
        {"Get_AC_Moduel_ON_OFF", [] { Get_AC_Moduel_ON_OFF(); }, 0xBC, 500, 50000, false},
        {"SendDiag_Message", [] { SendDiag_Message(0x03); }, 0xB0, 2000, 2000, false},
        {"SendBattery_Init", [] { SendBattery_Init(4, 'W', 26, 15, 3, 11); }, 0xB1, 2000, 2000, false},
        {"ReadConfigString", [] { ReadConfigString(); }, 0xB3, 2000, 2000, false},
        {"SendConfigString", [] { SendConfigString(); }, 0xB4, 2000, 2000, false},
        {"GetSetupInfo", [] { GetSetupInfo(); }, 0xB5, 2000, 2000, true},
        {"ReadSetupRecord", [] { SetupInfo i; ReadSetupRecord(i); }, 0xB5, 500, 500, false},
        {"Get_Boad_Version", [] { Get_Boad_Version(); }, 0xB6, 2000, 2000, false},
        {"SetVoltsFactor", [] { SetVoltsFactor(1000); }, 0xB7, 2000, 2000, true},
        {"GetVoltsFactor", [] { GetVoltsFactor(); }, 0xB8, 2000, 2000, false},
        {"GetBatteryType", [] { GetBatteryType(); }, 0xBA, 2000, 2000, false},
        {"SetPowerSave", [] { SetPowerSave(180); }, 0xBD, 2000, 2000, true},
        {"GetPowerSave", [] { int m; GetPowerSave(m); }, 0xBE, 2000, 2000, false},
    };
    std::vector<int> halt;  // Halt_Flag at each write
    // The observer samples Halt_Flag at the moment of each write, so a flag raised and lowered
    // around the write is caught.
    backend->setWriteObserver([&] { halt.push_back(Halt_Flag.load()); });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        backend->clearCalls();
        halt.clear();
        c.call();
        const std::vector<ftdi::SimWrite> writes = backend->writes();
        // One write per call: a controller that answers is asked once.
        ASSERT_EQ(writes.size(), 1u);
        ASSERT_GE(writes[0].data.size(), 3u);
        EXPECT_EQ(writes[0].data[1], c.command);
        EXPECT_EQ(writes[0].writeMs, c.writeMs);
        EXPECT_EQ(writes[0].readMs, c.readMs);
        EXPECT_EQ(halt, std::vector<int>{c.halted ? 1 : 0});
        EXPECT_EQ(Halt_Flag.load(), 0);
    }
    backend->setWriteObserver(nullptr);
}

TEST_F(CommandsTest, TheAcModuleIsSwitchedAndAskedFor) {
    ASSERT_EQ(AC_Moduel_ON_OFF(0), COM_OK);
    EXPECT_EQ(Get_AC_Moduel_ON_OFF(), 0);
    ASSERT_EQ(AC_Moduel_ON_OFF(1), COM_OK);
    EXPECT_EQ(Get_AC_Moduel_ON_OFF(), 1);
    failNext();
    // Get_AC_Moduel_ON_OFF returns the module's state, 0 or 1, and -1 when the controller does not
    // answer.
    EXPECT_EQ(Get_AC_Moduel_ON_OFF(), -1);
}

TEST_F(CommandsTest, SetupInfoWaitsBeforeAndImmediateSleepAfterItsRequest) {
    const double start = clock.elapsedSeconds();
    ASSERT_EQ(GetSetupInfo(), COM_OK);
    // GetSetupInfo waits 0.1 s before its request goes out.
    EXPECT_NEAR(emulator->requests().back().time - start, 0.1, 1e-6);

    Set_sleep_cmd();
    const double sent = emulator->requests().back().time;
    // the settle delay, then a second for the controller to go to sleep
    EXPECT_NEAR(clock.elapsedSeconds() - sent, 0.005 + 1.0, 1e-6);
    // The emulator counted exactly one immediate sleep.
    EXPECT_EQ(emulator->state().immediateSleeps, 1);
}

TEST_F(CommandsTest, EventNumberAndCoulombCountAreRead) {
    for (int i = 0; i < 3; ++i) emulator->addEvent(sim::EventRecord{});
    int count = -1;
    ASSERT_EQ(Read_Num_Events(count), COM_OK);
    EXPECT_EQ(count, 3);
    failNext();
    EXPECT_NE(Read_Num_Events(count), COM_OK);
    // As with the event count, a failed read leaves 0.
    EXPECT_EQ(count, 0);

    emulator->modify([](sim::ControllerState& s) { s.coulombCount = {0x01, 0x02, 0x03, 0x04, 0xF0}; });
    std::array<std::uint8_t, 7> reply{};
    // With the 0x20 header the seven bytes sum to 0x200, so the last byte 0xE6 balances all the
    // bytes before it.
    ASSERT_EQ(Get_Coulumb_Count(reply), COM_OK);
    // the whole reply, header and checksum included
    EXPECT_EQ(reply, (std::array<std::uint8_t, 7>{0x20, 0x01, 0x02, 0x03, 0x04, 0xF0, 0xE6}));
}

// The record Set_Hardware writes is read back into CycleText, Duration and ServiceDate, the date
// as month/day/year; at most 15 bytes return, so "A,246,31,12,2011" loses its last digit, and a
// record cut before the year leaves the date unchanged.
TEST_F(CommandsTest, HardwareRecordComesBackAsWritten) {
    struct Case {
        const char* name;
        std::string unit;
        int duration, day, month, year;
        std::string cycle, length, date;  // CycleText, Duration, ServiceDate afterwards
    };
    // settings start as cycle "C0", duration "X", date "D0"
    const Case cases[] = {
        {"weeks", "W", 26, 15, 3, 2011, "W", "26", "3/15/2011"},
        {"amp-hours", "A", 77, 1, 12, 11, "A", "77", "12/1/11"},
        // only 15 of the 16 bytes come back: the year loses its last digit
        {"a record of 16 bytes", "A", 246, 31, 12, 2011, "A", "246", "12/31/201"},
        {"a date cut off keeps the old one", "AmpHours", 77, 1, 12, 2011, "AmpHours", "77", "D0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CycleText.set("C0");
        Duration.set("X");
        ServiceDate.set("D0");
        ASSERT_EQ(Set_Hardware(c.unit, c.duration, c.day, c.month, c.year), COM_OK);
        ASSERT_EQ(Get_Hardware(), COM_OK);
        EXPECT_EQ(CycleText.get(), c.cycle);
        EXPECT_EQ(Duration.get(), c.length);
        EXPECT_EQ(ServiceDate.get(), c.date);
    }
    // A failed read also keeps the date.
    failNext();
    EXPECT_NE(Get_Hardware(), COM_OK);
    EXPECT_EQ(ServiceDate.get(), "D0");
}

TEST_F(CommandsTest, AnUnacknowledgedHardwareRecordIsLogged) {
    DebugMode.store(1);
    ASSERT_EQ(Set_Hardware("W", 26, 15, 3, 2011), COM_OK);
    // A write that is acknowledged logs no "No Ack" line.
    EXPECT_EQ(debugLog().find("No Ack"), std::string::npos);
    failNext();
    // Without an acknowledgement Set_Hardware returns COM_TIMEOUT and logs " Set Hardware  No Ack"
    // with a single line end.
    EXPECT_EQ(Set_Hardware("W", 26, 15, 3, 2011), COM_TIMEOUT);
    EXPECT_NE(debugLog().find(" Set Hardware  No Ack\r\n"), std::string::npos) << debugLog();
    EXPECT_EQ(debugLog().find("\r\n\r\n"), std::string::npos) << debugLog();
}

}  // namespace
