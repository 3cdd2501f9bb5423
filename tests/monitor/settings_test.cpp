/*
 * Checks the settings file kept in the program directory: the exact text of a new file, how an
 * existing file is read, how numbers are parsed and texts cut, how the battery setup is written
 * back, and what happens when the directory cannot be written. Each test points the program
 * directory at a fresh temporary directory and resets the shared settings globals to their start
 * values, so results do not depend on test order. Put and Get write and read the file byte for
 * byte, so line endings are compared too. Tests either call InitSettingsFile, which creates the
 * file when the directory has none, or write a file with Put and call ReadSpectIni directly.
 */
#include "monitor/settings.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>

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
// Text settings the file fills. A missing key empties them, while a missing integer key keeps its
// value (see TextsAreCutToTheirLimits and ExistingFileIsReadAsItStands).
Guarded<std::string>* const kTextSettings[] = {
    &BattText,  &ServiceDate, &ModelType, &CartID,      &CycleText, &Duration,
    &NuresGUI,  &Cart_Location, &URLaddress, &IPAddress, &MailTo,   &MailFrom,
    &MailSubject, &MailStr1,  &MailStr2,  &IPPassword,  &ManualName,
};

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(tmp_.path().empty());
        // The program directory is set first because SettingsFile() is built from it. The resets
        // follow because the settings are process-wide globals that an earlier test may have
        // changed.
        sys::SetProgramDir(tmp_.path());
        // Every run of the program starts from these values.
        for (auto* setting : kIntegerSettings) setting->store(0);
        for (auto* setting : kTextSettings) setting->set("");
        // Buzzer starts at 1, so a test can tell a value read as 0 from a key that is missing.
        Buzzer.store(1);
        SOHCalculation.store(0.0f);
        log_structure.set(MeasurementRecord{});
        SetupPanel.store(0);
    }
    // Drops the recording UI that BatterySetupIsSavedInPlace installs, so it does not outlive that
    // test.
    void TearDown() override { ui::SetBackend(nullptr); }

    // Binary mode keeps the given line endings unchanged, which lets Get() == file compare
    // exactly.
    static void Put(const std::string& content) { std::ofstream(SettingsFile(), std::ios::binary) << content; }
    static std::string Get() { return testing_support::ReadFile(SettingsFile()); }

    // Declared before dir_, so it is constructed first and dir_ can copy its path.
    testing_support::TempDir tmp_{"settings_test"};
    const fs::path dir_ = tmp_.path();
};

TEST_F(SettingsTest, NewFileIsWrittenExactly) {
    InitSettingsFile();
    EXPECT_EQ(SettingsFile(), (dir_ / "Roreru-947.ini").string());
    EXPECT_EQ(Get(), kNewFileText);
}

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
    for (auto* alert : {&giAutoShut_sw, &giRecoverFlag_sw, &giBatteryFault_sw, &giBatteryFault_sw1,
                        &giBatteryFault_sw2, &giBatteryMaint_sw, &giBadBattery_sw, &giBatWarning_sw}) {
        EXPECT_EQ(*alert, 0);
    }

    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "0");
    // Key matching ignores case: hidenurseguage finds the HideNurseGuage line.
    EXPECT_EQ(GetApplicationIniLineItem("hidenurseguage"), "1");
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), "KRV power Monitor");
    EXPECT_EQ(GetApplicationIniLineItem("TrayIcon"), "Series863.ico");
}

// Section and key names match whatever their case, spaces around the equals sign are dropped, and
// reading leaves an existing file byte for byte as it was.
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
    EXPECT_EQ(log_structure.get().batteryType, 7);
    EXPECT_EQ(giDistrActive, 1);
    EXPECT_EQ(NuresGUI.get(), "Large");
    EXPECT_EQ(IPPassword.get(), "secret");
    EXPECT_EQ(giEmailActive, 0);
    EXPECT_EQ(BaudRate, 0);  // missing: stays at its start value
    EXPECT_EQ(Buzzer, 1);
    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "1");
    // An application item the file lacks reads as an empty string.
    EXPECT_EQ(GetApplicationIniLineItem("HideNurseGuage"), "");
}

TEST_F(SettingsTest, NumbersAreTakenFromTheStartOfTheValue) {
    struct Case {
        const char* value;
        int baud;
        float soh;
    };
    // 77 and 55.5 stand for "unchanged".
    const Case cases[] = {
        {"19200", 19200, 19200.0f},
        {"19200 baud", 19200, 19200.0f},
        {"\"  9600\"", 9600, 9600.0f},
        {"12.75", 12, 12.75f},
        {"+42", 42, 42.0f},
        {"-3", -3, -3.0f},
        {"baud 19200", 77, 55.5f},
        {"", 77, 55.5f},
        {".5", 77, 0.5f},
        {"99999999999", 77, 99999999999.0f},
        {"nan", 77, 55.5f},
        {"1e99", 1, 55.5f},
    };
    // Each value goes to both an int and a float setting. For example, "12.75" gives BaudRate 12
    // and SOHCalculation 12.75. ".5" leaves BaudRate at 77 but gives 0.5. "99999999999" does not
    // fit an int, so BaudRate stays 77 while the float takes it. "1e99" gives BaudRate 1 but does
    // not fit a float, so SOHCalculation stays 55.5.
    for (const Case& c : cases) {
        Put(std::string("[SYSTEM]\nBaudRate=") + c.value + "\nSOHCalculation=" + c.value + "\n");
        BaudRate.store(77);
        SOHCalculation.store(55.5f);
        ReadSpectIni();
        EXPECT_EQ(BaudRate, c.baud) << c.value;
        EXPECT_FLOAT_EQ(SOHCalculation, c.soh) << c.value;
    }
}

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
    // Digits 0 to 9 repeated up to 300 characters, so any cut shows as a prefix of known length. A
    // limit of 19, for example, leaves "0123456789012345678".
    const std::string longText = [] {
        std::string text;
        for (int i = 0; text.size() < 300; ++i) text += std::to_string(i % 10);
        return text;
    }();
    for (const Case& c : cases) {
        Put(std::string("[") + c.section + "]\n" + c.key + "=" + longText + "\n");
        // Set to a non-empty value first, so a result that was emptied or left unchanged fails the
        // check.
        c.setting->set("before");
        ReadSpectIni();
        EXPECT_EQ(c.setting->get(), longText.substr(0, c.limit)) << c.key;
    }

    // A text whose key is missing is emptied.
    Put("[SYSTEM]\n");
    // A non-empty value is set first, so the test sees the text being cleared rather than merely
    // left empty.
    CartID.set("Old Cart");
    ReadSpectIni();
    EXPECT_EQ(CartID.get(), "");
}

TEST_F(SettingsTest, ApplicationItemsHoldAtMost99Characters) {
    Put("[APPLICATION]\nNursePanelTitle=" + std::string(150, 'T') + "\n");
    EXPECT_EQ(GetApplicationIniLineItem("NursePanelTitle"), std::string(99, 'T'));
    // TrayIcon is absent from this file, so it reads as empty.
    EXPECT_EQ(GetApplicationIniLineItem("TrayIcon"), "");
}

TEST_F(SettingsTest, BatterySetupIsSavedInPlace) {
    InitSettingsFile();
    auto panel = std::make_shared<ui::RecordingUi>();
    ui::SetBackend(panel);
    // SetupPanel names panel 9, whose preset controls Update_iniFile reads. BattText, CycleText,
    // Buzzer and the SOH values come from the globals set below instead.
    SetupPanel.store(9);
    panel->preset(9, std::string(SERIES863_BATTYPE), 12);
    panel->preset(9, std::string(SERIES863_DATE), std::string("3/4/2024"));
    panel->preset(9, std::string(SERIES863_MODEL), std::string(60, 'M'));
    panel->preset(9, std::string(SERIES863_CARTID), std::string("Cart 12"));
    panel->preset(9, std::string(SERIES863_CYCLE), 3);
    panel->preset(9, std::string(SERIES863_DURATION), std::string("120000"));
    BattText.set("40 Amp Hr LiFePO4");
    CycleText.set("AmpHours");
    Buzzer.store(1);
    SOHCalculation.store(97.5f);
    SOHCycleCount.store(4);

    Update_iniFile();

    EXPECT_EQ(log_structure.get().batteryType, 12);
    EXPECT_EQ(ServiceDate.get(), "3/4/2024");
    // Sixty characters were preset, and the saved model is cut to 19, the same limit as on
    // reading.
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
        // Each key is matched as a whole line between CRLFs. Cart_ID= therefore cannot match the
        // start of a longer line, and a line that moved would not be found.
        const std::string line = std::string("\r\n") + from + "\r\n";
        const auto at = expected.find(line);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, line.size(), "\r\n" + to + "\r\n");
    }
    // The exact comparison shows the float setting written with six decimals (97.5 as 97.500000)
    // and every other line unchanged.
    EXPECT_EQ(Get(), expected);

    // And the next start reads the saved setup back.
    SOHCalculation.store(0.0f);
    // Zeroed first, so the 97.5 can only come from the saved file.
    ReadSpectIni();
    EXPECT_FLOAT_EQ(SOHCalculation, 97.5f);
    EXPECT_EQ(log_structure.get().batteryType, 12);
}

TEST_F(SettingsTest, ReadOnlyProgramDirectoryRunsOnStartValues) {
    ::chmod(dir_.c_str(), 0555);
    // Permission bits do not stop root; /proc refuses new files to everyone.
    if (::access(dir_.c_str(), W_OK) == 0) sys::SetProgramDir("/proc");

    // Neither call may create the file, and every setting must keep its SetUp value.
    InitSettingsFile();
    Update_iniFile();

    EXPECT_FALSE(fs::exists(SettingsFile()));
    for (auto* setting : kIntegerSettings) EXPECT_EQ(*setting, 0);
    for (auto* setting : kTextSettings) EXPECT_EQ(setting->get(), "");
    EXPECT_EQ(Buzzer, 1);
    EXPECT_EQ(GetApplicationIniLineItem("Debug"), "");
    // A single write also reports the failure, by returning false.
    EXPECT_FALSE(WriteSetting("MAIL", "EmailActive", "1"));
}

}  // namespace
