// The event texts against byte strings written out by hand: time words per
// firmware version, date words, time remaining, names, the log row and the
// service line.

#include "monitor/event_log.hpp"

#include <gtest/gtest.h>

#include "state/settings.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

namespace {

// One event's numbers before packing: Record keeps only the low 16 bits of each word field and the
// low byte of each temperature.
struct Fields {
    unsigned time = 0, date = 0, kind = 0, status = 0, minutes = 0, charge = 0;
    std::array<unsigned, 6> temps{};
    unsigned volts = 0, amps = 0, load = 0;
};

// Packs the fields as little-endian 16-bit words at even offsets, with the six temperatures as
// single bytes at 14 to 19; r{} zeroes the record first, so bytes 20 to 23, which no field sets,
// stay 0.
EventRecord Record(const Fields& f) {
    EventRecord r{};
    auto put = [&](std::size_t at, unsigned v) {
        r[at] = static_cast<std::uint8_t>(v & 0xFF);
        r[at + 1] = static_cast<std::uint8_t>(v >> 8);
    };
    put(0, f.time);
    put(2, f.date);
    put(4, f.kind);
    put(6, 0xEEEE);  // words the texts do not use
    put(8, f.status);
    put(10, f.minutes);
    put(12, f.charge);
    for (std::size_t i = 0; i < 6; ++i) r[14 + i] = static_cast<std::uint8_t>(f.temps[i]);
    put(24, f.volts);
    put(26, f.amps);
    put(28, f.load);
    put(30, 0xEEEE);
    return r;
}

// 9:00:00 on 15 May 2015 with firmware 3.05, on battery.
Fields Sample() {
    Fields f;
    // Under 3050 each unit is two seconds, so 16200 gives 32400 s, 9:00:00; under 3040, as in the
    // edge test, it reads 4:30:00.
    f.time = 16200;
    f.date = 0x7A8F;
    f.kind = 0x1000;
    f.status = 0xABCD;
    f.minutes = 125;
    f.charge = 87;
    f.temps = {40, 38, 30, 200, 25, 24};
    // Volts, amps and load show divided by 100 with two decimals: 2567 is 25.67, 310 is 3.10 and 5
    // is 0.05.
    f.volts = 2567;
    f.amps = 310;
    f.load = 5;
    return f;
}

class EventLogTest : public ::testing::Test {
protected:
    // Globals are reset before and after each test, so the texts set here and a version changed by
    // a test never reach another test.
    void SetUp() override {
        ResetAllForTests();
        iVersion_number = 3050;
        SerialNumberBuf.set("ABC123");
        HostName.set("cart-pc");
        Cart_Location.set("Ward 3");
        UserName.set("nurse");
        Board_Version.set("B");
        FirmVersion.set("App 3.05");
        BattText.set("SLA 12V 33AH");
        CartID.set("C1");
    }
    void TearDown() override { ResetAllForTests(); }
};

TEST_F(EventLogTest, TimeWordsFollowTheFirmwareVersion) {
    const struct {
        int version;
        unsigned word;
        const char* text;
    } cases[] = {
        {3040, 0, " 0: 0: 0   "},     {3050, 0, " 0: 0: 0   "},
        {3040, 1, " 0: 0: 1   "},     {3050, 1, " 0: 0: 2   "},
        {3040, 3661, " 1: 1: 1   "},  {3050, 43200, "24: 0: 0   "},
        {3050, 0xFFFF, "36:24:30   "}, {3040, 0xFFFF, "18:12:15   "},
    };
    // Word 1 reads as 1 s under 3040 but 2 s under 3050, so 0xFFFF gives 65535 s (18:12:15) or
    // 131070 s (36:24:30).
    for (const auto& c : cases)
        EXPECT_EQ(Get_ContollerTime(c.version, static_cast<std::uint16_t>(c.word)), c.text)
            << c.version << " " << c.word;
}

TEST_F(EventLogTest, DateWordsTimeRemainingAndNames) {
    EXPECT_EQ(Get_ContollerDate(0x7A8F), " 5/15/2015 ");
    // 0xFFFF gives the largest parts the word can hold: month 15, day 31 and year 2000 + 127.
    EXPECT_EQ(Get_ContollerDate(0xFFFF), "15/31/2127 ");
    EXPECT_EQ(Get_ContollerDate(0), " 0/ 0/2000 ");
    // Minutes print as hours:minutes; 4320 (72 hours) and above show dashes, so 4319 is the
    // largest value shown.
    EXPECT_EQ(TimeRemainingText(4319), "71:59");
    EXPECT_EQ(TimeRemainingText(4320), "--:--");
    EXPECT_EQ(TimeRemainingText(5), "00:05");
    // The kind word's top four bits pick the name: 0x1234 gives 1 and 0xF000 gives 15.
    EXPECT_STREQ(EventNames[0x1234 >> 12], "On Batt");
    EXPECT_STREQ(EventNames[0xF000 >> 12], "Chg. Warn.");
}

TEST_F(EventLogTest, HeaderNamesSixteenColumns) {
    EXPECT_EQ(EventLogHeader(),
              "Serial Number, Date, Time, Type, Status, Charge, Time Remaining, Rail Amps, Batt Volt, Batt Amps,"
              "Tempc#1, Tempc#2, TempAC, Temp#1, Temp#2, Temp#3\n");
}

TEST_F(EventLogTest, RowAndServiceLineAreByteExact) {
    // The row right-aligns the serial in 13 characters and the type in 12, and writes the status
    // word as four lower-case hex digits.
    EXPECT_EQ(EventLogRow(Record(Sample())),
              "       ABC123,  5/15/2015 ,  9: 0: 0   ,     On Batt, 0xabcd,     87% ,  02:05,    0.05, 25.67,  3.10,"
              "     40,    38,   30,  200,   25,   24\n");
    // The line adds the unit's texts and a fixed 947 V1.13.2 field, narrows the type to 10
    // characters and keeps three of the six temperatures.
    EXPECT_EQ(EventReportLine(Record(Sample())),
              "ABC123,cart-pc,Ward 3,nurse,B,947 V1.13.2,App 3.05,SLA 12V 33AH,C1, 5/15/2015 , 9: 0: 0   ,"
              "   On Batt,0xabcd,   87% ,  02:05, 0.00, 0.05, 25.67,  3.10,   40,  200,   25\n");
}

TEST_F(EventLogTest, EdgeValuesOfTheRowAndTheLine) {
    Fields f = Sample();
    f.temps = {38, 41, 0, 0, 0, 0};
    f.kind = 0xF000;
    f.status = 0;
    f.minutes = 4320;
    f.charge = 0;
    f.volts = f.amps = f.load = 0;
    iVersion_number = 3040;
    SerialNumberBuf.set("ABCDEFGHIJKLMNO");  // wider than its field: widens it
    // The type 15 name is exactly 10 characters, so it fills the line's field with no padding,
    // while the row pads it to 12.
    EXPECT_EQ(EventLogRow(Record(f)),
              "ABCDEFGHIJKLMNO,  5/15/2015 ,  4:30: 0   ,  Chg. Warn., 0x0000,      0% ,  --:--,    0.00,  0.00,  0.00,"
              "     38,    41,    0,    0,    0,    0\n");
    // Here and in the sample, the line's first temperature is the larger of the first two bytes:
    // 41 here and 40 there.
    EXPECT_EQ(EventReportLine(Record(f)),
              "ABCDEFGHIJKLMNO,cart-pc,Ward 3,nurse,B,947 V1.13.2,App 3.05,SLA 12V 33AH,C1, 5/15/2015 , 4:30: 0   ,"
              "Chg. Warn.,0x0000,    0% ,  --:--, 0.00, 0.00,  0.00,  0.00,   41,    0,    0\n");
}

TEST_F(EventLogTest, SettingsTextsCannotAddFieldsOrLinesToTheServiceLine) {
    // Every text field, the unit's serial number and the battery name too.
    SerialNumberBuf.set("ABC,1\n23");
    Cart_Location.set("Ward, 3\nX");
    HostName.set("a,,b\t");
    UserName.set("n\x7fu,");
    Board_Version.set("B,\r");
    FirmVersion.set("App\t3.05,");
    BattText.set("SLA 12V,33AH\n");
    CartID.set("C1\r\n0x0,x");
    // Commas and control characters are dropped from each text while spaces stay, so the line
    // keeps its 21 commas and one closing newline.
    const std::string line = EventReportLine(Record(Sample()));
    const std::string fields = "ABC123,ab,Ward 3X,nu,B,947 V1.13.2,App3.05,SLA 12V33AH,C10x0x,";
    EXPECT_EQ(line.substr(0, fields.size()), fields);
    EXPECT_EQ(std::count(line.begin(), line.end(), ','), 21);
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
}

TEST_F(EventLogTest, CheckForCommaRemovesCommasAndControlCharacters) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a,b", "ab"}, {"a,,b", "ab"}, {"ab,", "ab"}, {"\ta b\n", "a b"}, {"x\x7f\x01y", "xy"}, {"", ""}};
    for (const auto& c : cases) {
        std::string text = c.in;
        // CheckForComma edits its argument in place and also returns that text; an empty string
        // stays empty.
        EXPECT_EQ(CheckForComma(text), c.out);
        EXPECT_EQ(text, c.out);
    }
}

}  // namespace
