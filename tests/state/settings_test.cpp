/*
 * Tests for the settings module, run against a fresh temporary program directory with every
 * setting global reset to its start value. Each test writes a settings file or leaves it absent,
 * calls InitSettingsFile, ReadSpectIni, GetApplicationIniLineItem, Update_iniFile or WriteSetting,
 * and then checks the globals, the file's bytes and the debug log. The cases cover the exact new
 * file, key matching that ignores case, number parsing and range checks, line ends, control
 * characters, encoding, length limits, the 4 MiB size cap, one shared parse at start-up, saving in
 * place, and an unwritable directory. All state lives in shared globals, so SetUp and TearDown
 * must bracket every test.
 */
#include "state/settings.hpp"
#include "tech/battery_setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/recording_ui.hpp"
#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;

namespace {

// The whole of a new settings file.
constexpr const char* kNewFileText =
    "[SYSTEM]\r\n"
    "Battery_type=0\r\n"
    "Batt_text=35 Amp Hr\r\n"
    "Service_date=1/12/2007\r\n"
    "Model_Type=PS-07731 KX\r\n"
    "Cart_ID=\r\n"
    "Mait_Cycle=0\r\n"
    "Cycle_text=In Cycles\r\n"
    "Duration=20 weeks\r\n"
    "CelcuisToFahen=0\r\n"
    "ShutDownPeriod=100\r\n"
    "Buzzer=0\r\n"
    "BaudRate=19200\r\n"
    "CartLocation=\r\n"
    "CartMangActive=0\r\n"
    "CartDataInterval=200\r\n"
    "URLAddress=\r\n"
    "URLDebugLink=0\r\n"
    "AutoDataLogger=0\r\n"
    "StartBattPercent=90\r\n"
    "StopBattPercent=50\r\n"
    "SOHCalculation=100\r\n"
    "SOHCalActive=1\r\n"
    "ShowSOHData=0\r\n"
    "SOHCycleCount=1\r\n"
    "ShowPowSavMenu=1\r\n"
    "[MAIL]\r\n"
    "IPAddress=\r\n"
    "MailTO=\r\n"
    "MailFrom=\r\n"
    "MailSubject=\r\n"
    "AutoShutDown=\r\n"
    "RecoveryFlag=\r\n"
    "BatteryFault=\r\n"
    "BatteryOverload=\r\n"
    "BatteryCycle=\r\n"
    "BatteryMaint=\r\n"
    "BadBattery=\r\n"
    "Port_Address=25\r\n"
    "MailStr1=\r\n"
    "MailStr2=\r\n"
    "EmailActive=1\r\n"
    "BatWarning=\r\n"
    "PasswordActive=0\r\n"
    "[USER]\r\n"
    "ManualName=Roreru 953 Manual.pdf\r\n"
    "[APPLICATION]\r\n"
    "Debug=0\r\n"
    "Verify=1\r\n"
    "HideNurseGuage=1\r\n"
    "NursePanelTitle=KRV power Monitor\r\n"
    "TrayIcon=Series863.ico\r\n"
    "Logo=.\\Logos\\GUI_KRV.jpg\r\n";

// Every integer and text setting of the file (Buzzer apart: it starts at 1).
std::atomic<int>* const kIntegerSettings[] = {
    &MaitCycle,         &giTemp_select_cel,  &BaudRate,           &FleetActive,       &CartDataInterval,
    &URLDebugLink,      &AutoDataLogger,     &StartBattPercent,   &StopBattPercent,   &SOHCalActive,
    &ShowSOHData,       &SOHCycleCount,      &ShowPowSavMenu,     &giDistrActive,     &LogTemp,
    &giAutoShut_sw,     &giRecoverFlag_sw,   &giBatteryFault_sw,  &giBatteryFault_sw1, &giBatteryFault_sw2,
    &giBatteryMaint_sw, &giBadBattery_sw,    &PortAddress,        &giEmailActive,     &giBatWarning_sw,
    &giPasswordActive,
};
// Every text setting that SetUp empties; the read-only test expects each one to still be empty at
// its end.
Guarded<std::string>* const kTextSettings[] = {
    &BattText,  &ServiceDate, &ModelType, &CartID,      &CycleText, &Duration,
    &NuresGUI,  &Cart_Location, &URLaddress, &IPAddress, &MailTo,   &MailFrom,
    &MailSubject, &MailStr1,  &MailStr2,  &IPPassword,  &ManualName,
};

// Fixture that gives each test its own directory and start values, and clears the debug mode and
// UI backend afterwards.
class SettingsTest : public ::testing::Test {
protected:
    // Runs before every test, so no value read or written by an earlier test can leak into the
    // next.
    void SetUp() override {
        // Stops the test if the temporary directory could not be made, rather than pointing the
        // program at an empty path.
        ASSERT_FALSE(tmp_.path().empty());
        // SettingsFile() and the debug log are placed inside this directory, as
        // NewFileIsWrittenExactly checks, so this must come before any settings call.
        sys::SetProgramDir(tmp_.path());
        // Every run of the program starts from these values.
        for (auto* setting : kIntegerSettings) setting->store(0);
        // Buzzer is kept out of kIntegerSettings and given 1 instead; ExistingFileIsReadAsItStands
        // relies on that 1 surviving a file that lacks the key.
        for (auto* setting : kTextSettings) setting->set("");
        Buzzer.store(1);
        // SOHCalculation is a float atomic, so it is not in the integer list.
        SOHCalculation.store(0.0f);
        // Battery_type is held in log_structure.batteryType, so the whole record is reset here.
        log_structure.set(MeasurementRecord{});
        // Tests that read from the panel set 9 themselves; 0 is the start value.
        SetupPanel.store(0);
    }
    // Drops any RecordingUi a test installed and turns debug logging back off, because both are
    // process-wide.
    void TearDown() override {
        ui::SetBackend(nullptr);
        DebugMode.store(0);
    }

    // Binary mode keeps "\r", "\r\n" and NUL bytes exactly as given. The temporary stream
    // truncates the file and closes at the end of the statement, so the file is complete before
    // the next call.
    static void Put(const std::string& content) { std::ofstream(SettingsFile(), std::ios::binary) << content; }
    // The file's raw bytes, used to compare what was written.
    static std::string Get() { return testing_support::ReadFile(SettingsFile()); }
    // The debug log so far; each call starts a new one.
    std::string TakeDebugLog() const {
        // Removing the log after reading it means the next call returns only the lines written
        // since.
        const std::string log = (dir_ / "System_Log.txt").string();
        std::string text = testing_support::ReadFile(log);
        fs::remove(log);
        return text;
    }

    // Declared before dir_ because members are built in declaration order, and dir_ copies this
    // directory's path.
    testing_support::TempDir tmp_{"settings_test"};
    const fs::path dir_ = tmp_.path();
};

// The new file must match kNewFileText byte for byte, CRLF line ends included.
TEST_F(SettingsTest, NewFileIsWrittenExactly) {
    InitSettingsFile();
    EXPECT_EQ(SettingsFile(), (dir_ / "Roreru-947.ini").string());
    EXPECT_EQ(Get(), kNewFileText);
}

// A first run both writes the defaults and reads them back, so Buzzer goes from SetUp's 1 to the
// file's 0.
TEST_F(SettingsTest, FirstRunReadsTheNewFileBack) {
    InitSettingsFile();

    EXPECT_EQ(BaudRate, 19200);
    EXPECT_EQ(giEmailActive, 1);
    EXPECT_FLOAT_EQ(SOHCalculation, 100.0f);
    EXPECT_EQ(SOHCycleCount, 1);
    EXPECT_EQ(CartDataInterval, 200);
    EXPECT_EQ(ManualName.get(), "Roreru 953 Manual.pdf");
    EXPECT_EQ(StartBattPercent, 90);
    EXPECT_EQ(StopBattPercent, 50);
    EXPECT_EQ(PortAddress, 25);
    EXPECT_EQ(Buzzer, 0);
    EXPECT_EQ(ShowPowSavMenu, 1);
    EXPECT_EQ(BattText.get(), "35 Amp Hr");
    EXPECT_EQ(Duration.get(), "20 weeks");
    EXPECT_EQ(CartID.get(), "");
    // All eight alert switches have empty values in the new file, and each is expected to read as
    // 0.
    for (auto* alert : {&giAutoShut_sw, &giRecoverFlag_sw, &giBatteryFault_sw, &giBatteryFault_sw1,
                        &giBatteryFault_sw2, &giBatteryMaint_sw, &giBadBattery_sw, &giBatWarning_sw}) {
        EXPECT_EQ(*alert, 0);
    }

    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "0");
    // Written in lower case on purpose: lookups in [APPLICATION] ignore the case of the key.
    EXPECT_EQ(GetApplicationIniLineItem("hidenurseguage"), "1");
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), "KRV power Monitor");
    EXPECT_EQ(GetApplicationIniLineItem("TrayIcon"), "Series863.ico");
}

// A file that already exists is left untouched. Its section and key names may be in any case,
// blanks around '=' are trimmed, and LF-only line ends are accepted.
TEST_F(SettingsTest, ExistingFileIsReadAsItStands) {
    const std::string file =
        "[system]\n"
        "cart_id = West Wing 4\n"
        "battery_TYPE=7\n"
        "DistBoardActive=1\n"
        "NurseGUI=Large\n"
        "[Mail]\n"
        "IPPassword=secret\n"
        "EmailActive=0\n"
        "[APPLICATION]\n"
        "Debug=1\n";
    Put(file);
    InitSettingsFile();

    EXPECT_EQ(Get(), file);
    EXPECT_EQ(CartID.get(), "West Wing 4");
    // Battery_type is stored in the measurement record, not in a setting global of its own.
    EXPECT_EQ(log_structure.get().batteryType, 7);
    EXPECT_EQ(giDistrActive, 1);
    EXPECT_EQ(NuresGUI.get(), "Large");
    EXPECT_EQ(IPPassword.get(), "") << "the SMTP password lives in a file of its own";
    EXPECT_EQ(giEmailActive, 0);
    EXPECT_EQ(BaudRate, 0);  // missing: stays at its start value
    // Missing from the file, so it keeps SetUp's 1 and is not reset to the new-file 0.
    EXPECT_EQ(Buzzer, 1);
    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "1");
    // A missing application item reads as an empty string.
    EXPECT_EQ(GetApplicationIniLineItem("HideNurseGuage"), "");
}

// The same value goes to an integer key and a float key. "19200 baud" gives 19200 for the integer,
// but 19200 is out of the 0 to 100 float range, so the float stays 55.5. "12.75" gives 12 and
// 12.75. "-3" is kept as an integer but is below the float range. ".5" has no leading integer
// digit, so BaudRate stays 77. "1e99" gives 1 for the integer and overflows the float.
TEST_F(SettingsTest, NumbersAreTakenFromTheStartOfTheValue) {
    struct Case {
        const char* value;
        int baud;
        float soh;
    };
    // 77 and 55.5 stand for "unchanged"; SOHCalculation takes only 0 to 100.
    const Case cases[] = {
        {"19200", 19200, 55.5f},
        {"19200 baud", 19200, 55.5f},
        {"\"  96\"", 96, 96.0f},
        {"12.75", 12, 12.75f},
        {"+42", 42, 42.0f},
        {"-3", -3, 55.5f},
        {"baud 19200", 77, 55.5f},
        {"", 77, 55.5f},
        {".5", 77, 0.5f},
        {"99999999999", 77, 55.5f},
        {"nan", 77, 55.5f},
        {"1e99", 1, 55.5f},
    };
    for (const Case& c : cases) {
        // One line per key with an identical value, so each case tests both parsers at once.
        Put(std::string("[SYSTEM]\nBaudRate=") + c.value + "\nSOHCalculation=" + c.value + "\n");
        // Sentinels are set after Put and before the read; still finding one afterwards means the
        // value was rejected.
        BaudRate.store(77);
        SOHCalculation.store(55.5f);
        // Reads the file that Put wrote, without making a new one.
        ReadSpectIni();
        EXPECT_EQ(BaudRate, c.baud) << c.value;
        EXPECT_FLOAT_EQ(SOHCalculation, c.soh) << c.value;
    }
}

// The test expects these ranges: Battery_type 1 to 22, Mait_Cycle 2 to 3, SOHCalculation 0 to 100,
// SOHCycleCount 1 upward, and the start and stop percents 0 to 100. A rejected value leaves the
// setting unchanged and logs exactly one line.
TEST_F(SettingsTest, ANumberOutOfRangeCountsAsAMissingKey) {
    struct Setting {
        const char* key;
        std::function<void(double)> set;
        std::function<double()> get;
    };
    // Binds by reference to a global atomic, which outlives every Setting made here.
    auto integer = [](const char* key, std::atomic<int>& setting) {
        return Setting{key, [&setting](double v) { setting.store(static_cast<int>(v)); },
                       [&setting] { return static_cast<double>(setting.load()); }};
    };
    // Battery type is written through log_structure.update, so the test reads and writes it the
    // same way the settings code does.
    const Setting batteryType{
        "Battery_type",
        [](double v) { log_structure.update([&](MeasurementRecord& r) { r.batteryType = static_cast<int>(v); }); },
        [] { return static_cast<double>(log_structure.get().batteryType); }};
    const Setting soh{"SOHCalculation", [](double v) { SOHCalculation.store(static_cast<float>(v)); },
                      [] { return static_cast<double>(SOHCalculation.load()); }};
    const Setting cycle = integer("Mait_Cycle", MaitCycle);
    const Setting cycles = integer("SOHCycleCount", SOHCycleCount);
    const Setting start = integer("StartBattPercent", StartBattPercent);
    const Setting stop = integer("StopBattPercent", StopBattPercent);

    struct Case {
        const Setting& setting;
        const char* value;
        bool taken;
    };
    const Case cases[] = {
        {batteryType, "-7", false}, {batteryType, "999", false}, {batteryType, "0", false},
        {batteryType, "23", false}, {batteryType, "1", true},    {batteryType, "22", true},
        {cycle, "-3", false},       {cycle, "1", false},         {cycle, "4", false},
        {cycle, "2", true},         {cycle, "3", true},          {soh, "882", false},
        {soh, "-0.5", false},       {soh, "100.5", false},       {soh, "0", true},
        {soh, "100", true},         {cycles, "0", false},        {cycles, "-1", false},
        {cycles, "1", true},        {cycles, "2147483647", true}, {start, "-1", false},
        {start, "101", false},      {start, "0", true},          {start, "100", true},
        {stop, "-1", false},        {stop, "101", false},        {stop, "0", true},
        {stop, "100", true},
    };
    // Rejection lines are only logged in debug mode; TearDown turns it back off.
    DebugMode.store(1);
    // 55 differs from every value in the cases, so a setting still holding 55 after the read shows
    // its value was rejected.
    constexpr double kBefore = 55;
    for (const Case& c : cases) {
        // Only the tested key is present, so any other number keeps its value and cannot add log
        // lines.
        Put(std::string("[SYSTEM]\r\n") + c.setting.key + "=" + c.value + "\r\n");
        c.setting.set(kBefore);
        ReadSpectIni();
        const std::string line = std::string("Roreru-947.ini: ") + c.setting.key + " " + c.value +
                                 " is out of range, ignored\r\n";
        if (c.taken) {
            // Every accepted value, 2147483647 included, converts to double exactly, so plain
            // equality works.
            EXPECT_EQ(c.setting.get(), std::stod(c.value)) << c.setting.key << "=" << c.value;
            EXPECT_EQ(TakeDebugLog(), "") << c.setting.key << "=" << c.value;
        } else {
            EXPECT_EQ(c.setting.get(), kBefore) << c.setting.key << "=" << c.value;
            const std::string log = TakeDebugLog();
            // Only the end is compared, so anything the logger writes before the message is
            // allowed.
            EXPECT_TRUE(log.ends_with(line)) << log;
            // The first '\n' must be the last byte, meaning exactly one line was logged for the
            // rejected value.
            EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
        }
    }
}

// Both "\r" and "\r\n" end a line. The trailing "\r" in the CR CR LF case is not kept in the
// value, and control bytes are removed from texts.
TEST_F(SettingsTest, TextsKeepNoLineEndOrControlCharacter) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string file;
        const char* cartId;
    };
    const Case cases[] = {
        {"CR CR LF", "[SYSTEM]\r\r\nCart_ID=C1\r\r\nBaudRate=19200\r\r\n[USER]\r\r\nManualName=M.pdf\r\r\n", "C1"},
        {"lone CR at the end", "[SYSTEM]\r\nCart_ID=C1\r\nBaudRate=19200\r\n[USER]\r\nManualName=M.pdf\r", "C1"},
        {"CR only", "[SYSTEM]\rCart_ID=C1\rBaudRate=19200\r[USER]\rManualName=M.pdf\r", "C1"},
        {"control characters",
         "[SYSTEM]\nCart_ID=\x01" "C\0" " 1\x7F\x1B\t2\x1F\xC3\xA9~\nBaudRate=19200\n[USER]\nManualName=M.pdf\x7F\n"s,
         "C 12\xC3\xA9~"},
    };
    for (const Case& c : cases) {
        Put(c.file);
        // Zeroed each round: reading 19200 afterwards proves the line after Cart_ID was split off
        // correctly.
        BaudRate.store(0);
        ReadSpectIni();
        EXPECT_EQ(CartID.get(), c.cartId) << c.name;
        EXPECT_EQ(ManualName.get(), "M.pdf") << c.name;
        EXPECT_EQ(BaudRate, 19200) << c.name;
    }
    // Only the ESC byte and the final CR are removed; the printable "[2J" after ESC stays.
    Put("[APPLICATION]\nNursePanelTitle=\x1B[2JKRV\r");
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), "[2JKRV");
}

// Valid UTF-8 is kept. Otherwise the value is read as windows-1252 and converted: 0xFC becomes C3
// BC, 0xB0 becomes C2 B0 and 0x80 becomes E2 82 AC.
TEST_F(SettingsTest, TextsAreUtf8WhateverEncodingTheFileHolds) {
    struct Case {
        const char* name;
        std::string value;     // as the file holds it
        std::string location;  // as read
    };
    const Case cases[] = {
        {"UTF-8 kept", "Station S\xC3\xBC" "d 3\xC2\xB0", "Station S\xC3\xBC" "d 3\xC2\xB0"},
        {"windows-1252 taken over", "Station S\xFC" "d 3\xB0 \x80", "Station S\xC3\xBC" "d 3\xC2\xB0 \xE2\x82\xAC"},
        // 51 bytes at most, and never half a character: the umlaut at bytes 50 and 51 stays whole.
        {"cut before a character", std::string(49, 'a') + "\xC3\xBC", std::string(49, 'a') + "\xC3\xBC"},
        {"cut inside a character", std::string(50, 'a') + "\xC3\xBC", std::string(50, 'a')},
    };
    for (const Case& c : cases) {
        Put("[SYSTEM]\nCartLocation=" + c.value + "\n");
        ReadSpectIni();
        EXPECT_EQ(Cart_Location.get(), c.location) << c.name;
    }
}

// The largest settings file read: 4 MiB.
constexpr std::size_t kLargestFile = 4 * 1024 * 1024;

// Two files of exactly the 4 MiB limit, one all blank lines and one full of short keys. Cart_ID is
// on the last line, so finding it proves the whole file was read.
TEST_F(SettingsTest, AFullSizeFileIsReadQuickly) {
    const std::string head = "[SYSTEM]\r\n";
    const std::string tail = "\r\nCart_ID=Found\r\n";
    // The middle fills the rest of the file, so every file reaches kLargestFile exactly; one byte
    // more is refused, as ATooLargeFileIsNeitherReadNorOverwritten checks.
    const std::size_t fill = kLargestFile - head.size() - tail.size();
    std::string keyLines;
    // Each line here is under 24 bytes (at most 18 with six-digit numbers), so stopping with 24
    // bytes spare keeps keyLines within fill.
    for (int i = 0; keyLines.size() + 24 < fill; ++i)
        keyLines += "Key" + std::to_string(i) + "=" + std::to_string(i) + "\r\n";
    // Pads the gap left by the loop with blank lines up to fill.
    keyLines.resize(fill, '\n');
    for (const std::string& middle : {std::string(fill, '\n'), keyLines}) {
        Put(head + middle + tail);
        // Checks that the file is exactly at the limit, so the case above the limit stays one byte
        // away.
        ASSERT_EQ(fs::file_size(SettingsFile()), kLargestFile);
        // The processor time this thread spent, which a busy machine does not
        // stretch as it does the wall clock.
        const auto cpu = [] {
            timespec t{};
            ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
            return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
        };
        // Times the whole start-up sequence together, because the reads before and after
        // InitSettingsFile are meant to share one parse.
        const auto began = cpu();
        // Start-up's reads: the items it reads before and after the settings
        // come from the same parse.
        GetApplicationIniLineItem("Debug");
        GetApplicationIniLineItem("TrayIcon");
        InitSettingsFile();
        GetApplicationIniLineItem("NursePanelTitle");
        GetApplicationIniLineItem("HideNurseGuage");
        const auto took = cpu() - began;
        EXPECT_EQ(CartID.get(), "Found");
        // Generous for a sanitizer build (about 1 s); a parse per key took minutes.
        EXPECT_LT(took, std::chrono::seconds(4)) << took.count() << " ns";
    }
}

// Reads are taken from the saved parse while the file keeps the same length and time stamp; a
// newer time stamp makes the next read parse the file again.
TEST_F(SettingsTest, StartUpReadsEverySettingFromOneParse) {
    Put("[APPLICATION]\r\nNursePanelTitle=One\r\n[SYSTEM]\r\nCart_ID=C1\r\n");
    // Called before InitSettingsFile, as start-up does; Debug is absent, so the result is "".
    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "");
    InitSettingsFile();
    // The same bytes' worth changed in place with the old time stamp: a read
    // from the start-up's parse does not see it.
    const auto stamp = fs::last_write_time(SettingsFile());
    {
        std::fstream file(SettingsFile(), std::ios::in | std::ios::out | std::ios::binary);
        // Moves to the first byte of the title's value. "Two" has the same length as "One", so the
        // file size does not change.
        file.seekp(static_cast<std::streamoff>(std::string("[APPLICATION]\r\nNursePanelTitle=").size()));
        file << "Two";
    }
    // Puts back the old time stamp, so only the content differs from what was parsed.
    fs::last_write_time(SettingsFile(), stamp);
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), "One");
    EXPECT_EQ(CartID.get(), "C1");
    // A file changed since is parsed again.
    fs::last_write_time(SettingsFile(), stamp + std::chrono::seconds(1));
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), "Two");
}

// A file one byte over 4 MiB is refused: InitSettingsFile returns false, texts are emptied as for
// a missing key, numbers keep their values, no write reaches the file, and the debug log says why.
TEST_F(SettingsTest, ATooLargeFileIsNeitherReadNorOverwritten) {
    const std::string head = "[SYSTEM]\r\nCart_ID=Big\r\nBaudRate=19200\r\n";
    // Padded with blank lines to a total of kLargestFile + 1.
    const std::string big = head + std::string(kLargestFile + 1 - head.size(), '\n');
    Put(big);
    // A RecordingUi is installed so any user-interface calls go to it during the refused read and
    // save.
    auto ui = std::make_shared<ui::RecordingUi>();
    ui::SetBackend(ui);
    DebugMode.store(1);
    // Values set beforehand show the texts being emptied ("Old" to "") while numbers stay (77).
    CartID.set("Old");
    BaudRate.store(77);

    EXPECT_FALSE(InitSettingsFile());
    // Saving after a refused read must also leave the oversized file alone.
    Update_iniFile();

    EXPECT_EQ(CartID.get(), "");  // as for a missing key
    EXPECT_EQ(BaudRate, 77);
    EXPECT_FALSE(WriteSetting("SYSTEM", "Cart_ID", "New"));
    // EXPECT_TRUE so that a mismatch does not print both 4 MiB strings.
    EXPECT_TRUE(Get() == big);  // not EXPECT_EQ: a failure would print 4 MiB
    EXPECT_TRUE(TakeDebugLog().ends_with(
        " Roreru-947.ini is larger than 4194304 bytes: not read, default settings used\r\n"));
}

// Each text longer than its limit is cut to that many characters. With the repeating digits, a
// limit of 19 keeps "0123456789012345678", so the exact cut point is visible.
TEST_F(SettingsTest, TextsAreCutToTheirLimits) {
    struct Case {
        const char* section;
        const char* key;
        Guarded<std::string>* setting;
        std::size_t limit;
    };
    const Case cases[] = {
        {"SYSTEM", "Model_Type", &ModelType, 19},
        {"SYSTEM", "Batt_text", &BattText, 39},
        {"SYSTEM", "Service_date", &ServiceDate, 31},
        {"SYSTEM", "Cart_ID", &CartID, 51},
        {"SYSTEM", "URLAddress", &URLaddress, 79},
        {"MAIL", "MailTO", &MailTo, 255},
        {"MAIL", "MailSubject", &MailSubject, 255},
        {"MAIL", "MailStr1", &MailStr1, 79},
        {"USER", "ManualName", &ManualName, 51},
    };
    const std::string longText = [] {
        std::string text;
        // Builds "0123456789" repeated until the text is 300 characters long.
        for (int i = 0; text.size() < 300; ++i) text += std::to_string(i % 10);
        return text;
    }();
    for (const Case& c : cases) {
        Put(std::string("[") + c.section + "]\n" + c.key + "=" + longText + "\n");
        // Seeded with "before" so a value left unread would show up in the comparison.
        c.setting->set("before");
        ReadSpectIni();
        EXPECT_EQ(c.setting->get(), longText.substr(0, c.limit)) << c.key;
    }

    // A text whose key is missing is emptied.
    Put("[SYSTEM]\n");
    // A missing text key empties the text, unlike a missing number, which keeps its value.
    CartID.set("Old Cart");
    ReadSpectIni();
    EXPECT_EQ(CartID.get(), "");
}

TEST_F(SettingsTest, ApplicationItemsHoldAtMost99Characters) {
    // 150 characters go in and the first 99 come back.
    Put("[APPLICATION]\nNursePanelTitle=" + std::string(150, 'T') + "\n");
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), std::string(99, 'T'));
    EXPECT_EQ(GetApplicationIniLineItem("TrayIcon"), "");
}

// Date, model, cart and duration come from panel 9's controls; the other values come from the
// globals. Update_iniFile rewrites only those lines in place and cuts the 60-character model to
// 19. The float is saved as "97.500000", which a later read turns back into 97.5.
TEST_F(SettingsTest, BatterySetupIsSavedInPlace) {
    InitSettingsFile();
    auto panel = std::make_shared<ui::RecordingUi>();
    ui::SetBackend(panel);
    // Matches the panel id given to preset, so Update_iniFile reads the preset controls.
    SetupPanel.store(9);
    log_structure.update([](MeasurementRecord& r) { r.batteryType = 12; });
    panel->preset(9, std::string(SERIES863_DATE), std::string("3/4/2024"));
    panel->preset(9, std::string(SERIES863_TYPE), std::string(60, 'M'));
    panel->preset(9, std::string(SERIES863_CART), std::string("Cart 12"));
    MaitCycle.store(3);
    panel->preset(9, std::string(SERIES863_VALUE), std::string("120000"));
    BattText.set("40 Amp Hr LiFePO4");
    CycleText.set("AmpHours");
    Buzzer.store(1);
    SOHCalculation.store(97.5f);
    SOHCycleCount.store(4);

    Update_iniFile();

    // Battery type is taken from log_structure, not from the panel, so it stays 12.
    EXPECT_EQ(log_structure.get().batteryType, 12);
    EXPECT_EQ(ServiceDate.get(), "3/4/2024");
    EXPECT_EQ(ModelType.get(), std::string(19, 'M'));
    EXPECT_EQ(CartID.get(), "Cart 12");
    EXPECT_EQ(MaitCycle, 3);
    EXPECT_EQ(Duration.get(), "120000");

    // Only the battery-setup lines change; every line keeps its place.
    std::string expected = kNewFileText;
    const std::pair<const char*, std::string> changes[] = {
        {"Battery_type=0", "Battery_type=12"},
        {"Batt_text=35 Amp Hr", "Batt_text=40 Amp Hr LiFePO4"},
        {"Service_date=1/12/2007", "Service_date=3/4/2024"},
        {"Model_Type=PS-07731 KX", "Model_Type=" + std::string(19, 'M')},
        {"Cart_ID=", "Cart_ID=Cart 12"},
        {"Mait_Cycle=0", "Mait_Cycle=3"},
        {"Cycle_text=In Cycles", "Cycle_text=AmpHours"},
        {"Duration=20 weeks", "Duration=120000"},
        {"Buzzer=0", "Buzzer=1"},
        {"SOHCalculation=100", "SOHCalculation=97.500000"},
        {"SOHCycleCount=1", "SOHCycleCount=4"},
    };
    for (const auto& [from, to] : changes) {
        // Wrapping in "\r\n" makes "Cart_ID=" match only the whole empty line, not the start of
        // another line.
        const std::string line = std::string("\r\n") + from + "\r\n";
        const auto at = expected.find(line);
        ASSERT_NE(at, std::string::npos) << from;
        // Replacing in place keeps every other line, and the order of all lines, as in
        // kNewFileText.
        expected.replace(at, line.size(), "\r\n" + to + "\r\n");
    }
    EXPECT_EQ(Get(), expected);

    // And the next start reads the saved setup back.
    SOHCalculation.store(0.0f);
    ReadSpectIni();
    EXPECT_FLOAT_EQ(SOHCalculation, 97.5f);
    EXPECT_EQ(log_structure.get().batteryType, 12);
}

// Only the outer quotes are removed when reading, so blanks and inner quotes inside them are kept.
// The expected Duration has 19 characters, 9 of text and 10 blanks, so the cut lands inside the
// run of blanks, and those trailing blanks must survive the save and the re-read.
TEST_F(SettingsTest, SavedTextsKeepTheirBlanks) {
    Put("[SYSTEM]\r\nCart_ID=\"  Cart 12  \"\r\nModel_Type=\" \"PS\" \"\r\nService_date=\"\"3/4/2024\"\"\r\n");
    ReadSpectIni();
    ASSERT_EQ(CartID.get(), "  Cart 12  ");
    ASSERT_EQ(ModelType.get(), " \"PS\" ");
    ASSERT_EQ(ServiceDate.get(), "\"3/4/2024\"");
    // Duration comes from the panel, cut at its limit inside a run of blanks.
    auto panel = std::make_shared<ui::RecordingUi>();
    ui::SetBackend(panel);
    SetupPanel.store(9);
    panel->preset(9, std::string(SERIES863_VALUE), " 20 weeks" + std::string(30, ' ') + "x");

    Update_iniFile();
    const std::string saved = Get();
    // All four are overwritten, so the re-read values can only come from the saved file.
    for (auto* text : {&CartID, &ModelType, &ServiceDate, &Duration}) text->set("changed");
    ReadSpectIni();

    EXPECT_EQ(CartID.get(), "  Cart 12  ") << saved;
    EXPECT_EQ(ModelType.get(), " \"PS\" ") << saved;
    EXPECT_EQ(ServiceDate.get(), "\"3/4/2024\"") << saved;
    EXPECT_EQ(Duration.get(), " 20 weeks" + std::string(10, ' ')) << saved;
}

// Mode 0555 stops new files from being made. If the directory is still writable, as it is for
// root, /proc is used instead. The expected result is no file, every start value kept, and
// WriteSetting failing.
TEST_F(SettingsTest, ReadOnlyProgramDirectoryRunsOnStartValues) {
    ::chmod(dir_.c_str(), 0555);
    // Permission bits do not stop root; /proc refuses new files to everyone.
    if (::access(dir_.c_str(), W_OK) == 0) sys::SetProgramDir("/proc");

    InitSettingsFile();
    Update_iniFile();

    // Neither the start-up nor the save created a settings file.
    EXPECT_FALSE(fs::exists(SettingsFile()));
    for (auto* setting : kIntegerSettings) EXPECT_EQ(*setting, 0);
    for (auto* setting : kTextSettings) EXPECT_EQ(setting->get(), "");
    EXPECT_EQ(Buzzer, 1);
    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "");
    EXPECT_FALSE(WriteSetting("MAIL", "EmailActive", "1"));
}

}  // namespace
