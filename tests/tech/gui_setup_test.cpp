// The GUI Setup dialog: temperature unit and the thermometers' scale, the
// e-mail master switch, the gauge skin and a new technician password.

#include "tech/gui_setup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "tech/access.hpp"
#include "tech/passwords.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "tech/tech_panel.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/secret_hash.hpp"
#include "tests/support/file_size_limit.hpp"
#include "tests/support/link_fixture.hpp"
#include "tech/thermometer_scale.hpp"

using namespace testing_support;

namespace {

constexpr int kTech = 902;
const char* const kThermometers[] = {PANEL_NUMERICTHERM_1, PANEL_NUMERICTHERM_2, PANEL_NUMERICTHERM_3,
                                     PANEL_NUMERICTHERM_4};

// Fixture for the GUI Setup tests. It points both the technician panel and the menu handle at
// kTech, so the dialog callbacks and the four thermometers all act on one fake panel. The helpers
// read back what the code wrote to the screen and to the settings file.
class GuiSetupTest : public LinkTest {
protected:
    void SetUp() override {
        // The base SetUp runs first because it creates `screen` and `dir`, which the helpers below
        // rely on.
        LinkTest::SetUp();
        TechPanel.store(kTech);
        menuHandle.store(kTech);
    }
    // Opens the dialog through its menu callback. The callback stores the new panel handle in
    // `Sys_panel`, which is then returned to the caller.
    int openDialog() {
        SetInfoCAllback(kTech, SYSTEM_SETUP_GUISETUP, kTech);
        return Sys_panel.load();
    }
    // A click on a box: the box has toggled by the time its callback runs.
    void click(int panel, const char* box, int (*callback)(int, std::string_view, int, int, int)) {
        // Sets the box to the opposite of its current state before sending the commit event. A
        // real click has already toggled the box by the time its callback runs, so calling the
        // callback alone would leave the old value showing.
        screen->preset(panel, box, ui::GetCtrlInt(panel, box) != 0 ? 0 : 1);
        callback(panel, box, ui::EVENT_COMMIT, 0, 0);
    }
    ui::CtrlValue shown(int panel, const std::string& control) const {
        ui::CtrlValue v;
        // A control that was never written comes back as the string "<unset>". This lets a test
        // tell an untouched control apart from one set to 0 or to an empty string.
        if (screen->getCtrlVal(panel, control, v) != 0) return std::string("<unset>");
        return v;
    }
    // Reads the key straight from the settings file rather than from memory. It gives nullopt when
    // the key or the file is absent, so tests can prove that nothing was written.
    std::optional<std::string> setting(const char* section, const char* key) const {
        return profile::ReadProfileValue(section, key, dir.path() + "/Roreru-947.ini");
    }
    // Gives the menu item's dimmed attribute on the technician panel, where 1 means dimmed.
    int dimmed(const char* item) const { return screen->getMenuItemAttribute(kTech, item, "ATTR_DIMMED"); }
};

// Each step clicks one unit box and then checks every effect: the memory flag, the file key, the
// pair of boxes, the label, and the value and scale of all four thermometers. For example, 25 °C
// becomes 25*9/5+32 = 77 °F, and 77 °F goes back as (77-32)*5/9 = 25.
TEST_F(GuiSetupTest, FahrenheitShows25CAs77AndBackAs25WithScaleAndLabel) {
    for (const char* t : kThermometers) screen->preset(kTech, t, 25);
    // The label starts in Celsius, so the first click, on Fahrenheit, is a real change of unit and
    // the readings are converted.
    screen->preset(kTech, PANEL_TEXTMSG_53, std::string(" TEMPERATURE °C"));
    const int dialog = openDialog();
    // With no choice stored, the dialog opens with Celsius on.
    EXPECT_EQ(shown(dialog, GUISETUP_CELCIUS), ui::CtrlValue(1));
    EXPECT_EQ(shown(dialog, GUISETUP_FAHRENHEIT), ui::CtrlValue(0));

    struct Step {
        const char* box;
        int shownValue, low, high;
        const char* label;
        const char* stored;
    };
    // The low and high values are the thermometer limits: 30 to 160 in Fahrenheit and 0 to 70 in
    // Celsius. The `stored` field is the key's text in the file.
    const Step steps[] = {{GUISETUP_FAHRENHEIT, 77, 30, 160, " TEMPERATURE °F", "1"},
                          {GUISETUP_CELCIUS, 25, 0, 70, " TEMPERATURE °C", "0"}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.box);
        click(dialog, s.box, DegCallback);
        // `s.stored[0] - '0'` turns "1" or "0" into the int expected in the memory flag.
        EXPECT_EQ(giTemp_select_cel.load(), s.stored[0] - '0');
        EXPECT_EQ(setting("SYSTEM", "CelcuisToFahen"), s.stored);
        EXPECT_EQ(shown(dialog, s.box), ui::CtrlValue(1));
        // Whichever box was not clicked must be off, so the two boxes behave as an exclusive pair.
        EXPECT_EQ(shown(dialog, std::string_view(s.box) == GUISETUP_CELCIUS ? GUISETUP_FAHRENHEIT : GUISETUP_CELCIUS), ui::CtrlValue(0));
        EXPECT_EQ(shown(kTech, PANEL_TEXTMSG_53), ui::CtrlValue(std::string(s.label)));
        for (const char* t : kThermometers) {
            EXPECT_EQ(shown(kTech, t), ui::CtrlValue(s.shownValue)) << t;
            EXPECT_EQ(shown(kTech, std::string(t) + ".ATTR_MIN_VALUE"), ui::CtrlValue(s.low)) << t;
            EXPECT_EQ(shown(kTech, std::string(t) + ".ATTR_MAX_VALUE"), ui::CtrlValue(s.high)) << t;
        }
    }
}

// A converted reading is cut toward zero, never rounded.
TEST_F(GuiSetupTest, AConvertedReadingIsCutTowardZero) {
    // `label` gives the unit the panel shows before the call. Since it differs from the target
    // unit, each case makes a real conversion.
    const struct {
        int toFahrenheit;
        const char* label;  // the unit shown before
        int before;
        int after;
    } cases[] = {{1, " TEMPERATURE °C", 21, 69}, {0, " TEMPERATURE °F", 69, 20}, {0, " TEMPERATURE °F", 20, -6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        // The flag is set to the target unit as well as passed to the call, so both agree as they
        // would after a click.
        giTemp_select_cel.store(c.toFahrenheit);
        screen->preset(kTech, PANEL_TEXTMSG_53, std::string(c.label));
        screen->preset(kTech, PANEL_NUMERICTHERM_1, c.before);
        CelToFahrenDisplay(c.toFahrenheit);
        EXPECT_EQ(shown(kTech, PANEL_NUMERICTHERM_1), ui::CtrlValue(c.after));
    }
}

// Clicking Fahrenheit while Fahrenheit is already in force must not convert, must not write the
// file, and must leave the box on.
TEST_F(GuiSetupTest, AClickOnTheUnitInForceConvertsNothingAndKeepsItsBox) {
    giTemp_select_cel.store(1);
    screen->preset(kTech, PANEL_NUMERICTHERM_1, 77);
    screen->preset(kTech, PANEL_TEXTMSG_53, std::string(" TEMPERATURE °F"));
    const int dialog = openDialog();
    // Clearing the recorded writes and deleting the settings file means any write the click makes
    // will show up: either a write to kTech or the key reappearing.
    screen->clearWrites();
    std::filesystem::remove(dir.path() + "/Roreru-947.ini");

    click(dialog, GUISETUP_FAHRENHEIT, DegCallback);
    EXPECT_EQ(shown(kTech, PANEL_NUMERICTHERM_1), ui::CtrlValue(77));
    EXPECT_EQ(shown(dialog, GUISETUP_FAHRENHEIT), ui::CtrlValue(1));
    EXPECT_EQ(giTemp_select_cel.load(), 1);
    EXPECT_FALSE(setting("SYSTEM", "CelcuisToFahen"));
    // Every write recorded after the click must go to the dialog; none may go to the technician
    // panel.
    for (const auto& w : screen->writes()) EXPECT_NE(w.panel, kTech) << w.control;

    // Called again for the unit the panel already shows (as at every opening): scale only.
    CelToFahrenDisplay(1);
    // 77 stays 77, so a repeated call with the same unit leaves the readings untouched.
    EXPECT_EQ(shown(kTech, PANEL_NUMERICTHERM_1), ui::CtrlValue(77));
}

// At a step value a ramp gives that step's own colour, between steps it interpolates, and past the
// last step (161 °F, 71 °C) it gives kRampTransparent. For example, Battery in Fahrenheit at 118
// lies between the steps at 113 and 122, which are both FFFF00 in the ramp text checked in the
// next test, so the result is yellow.
TEST_F(GuiSetupTest, RampsGiveTheirStepColoursInterpolateBetweenAndNoneAbove) {
    constexpr int kRed = 0xFF0000, kBlack = 0x000000, kDarkGreen = 0x009933, kYellow = 0xFFFF00;
    struct Case {
        Thermometer thermometer;
        bool fahrenheit;
        double value;
        int colour;
    };
    const Case cases[] = {
        {Thermometer::Battery, true, 149, kRed},
        {Thermometer::Battery, true, 160, kBlack},
        {Thermometer::Battery, true, 161, kRampTransparent},
        {Thermometer::Battery, true, 118, kYellow},
        {Thermometer::Battery, true, 30, kDarkGreen},
        {Thermometer::Controller, true, 149, kRed},
        {Thermometer::Controller, true, 160, kBlack},
        {Thermometer::Controller, true, 144.5, 0xFF8000},
        {Thermometer::Controller, false, 59, 0xC0FF40},
        {Thermometer::Controller, false, 70, kRed},
        {Thermometer::Controller, false, 71, kRampTransparent},
        {Thermometer::Battery, false, 65, kRed},
        {Thermometer::Battery, false, 70, kBlack},
        {Thermometer::Battery, false, -5, kDarkGreen},
    };
    // The failure output names the kind, the unit and the value, so a failing case can be found
    // among the fourteen.
    for (const Case& c : cases)
        EXPECT_EQ(RampColour(ThermometerRamp(c.thermometer, c.fahrenheit), c.value), c.colour)
            << static_cast<int>(c.thermometer) << " " << c.fahrenheit << " " << c.value;
}

TEST_F(GuiSetupTest, EachThermometerGetsTheRampOfItsKindAndUnit) {
    // The ramp text lists value:colour pairs in ascending order, separated by semicolons. The
    // final "above" entry is the colour for readings past the last step.
    EXPECT_EQ(RampText(ThermometerRamp(Thermometer::Battery, true)),
              "30:009933;50:009933;104:80FF80;113:FFFF00;122:FFFF00;149:FF0000;160:000000;above:1000000");
    // Both units are tried in turn, Fahrenheit first. Each call must give every thermometer the
    // ramp of its kind in that unit; the first thermometer is the Controller kind.
    for (int fahrenheit : {1, 0}) {
        CelToFahrenDisplay(fahrenheit);
        for (const char* t : kThermometers) {
            const auto kind = t == std::string(PANEL_NUMERICTHERM_1) ? Thermometer::Controller : Thermometer::Battery;
            EXPECT_EQ(shown(kTech, std::string(t) + ".ATTR_COLOR_RAMP"),
                      ui::CtrlValue(RampText(ThermometerRamp(kind, fahrenheit != 0))))
                << t << " " << fahrenheit;
        }
    }
}

// TechCallback asks for a password and processes events while it waits. The hook types "TEC" once
// the password panel exists, and the technician panel that then loads must show the Fahrenheit
// label and scale.
TEST_F(GuiSetupTest, TheTechnicianPanelOpensWithTheScaleOfTheUnitInForce) {
    ReadPassword();
    giTemp_select_cel.store(1);
    screen->onProcessEvents([this] {
        // The hook runs on every event pass and does nothing until `paswHandle` holds a panel.
        if (paswHandle.load() == 0) return;
        screen->preset(paswHandle.load(), PASSW_PASSWORD, std::string("TEC"));
        PasswordCallback(paswHandle.load(), PASSW_PASSWORD, ui::EVENT_COMMIT, ui::VAL_ENTER_VKEY, 0);
    });
    ASSERT_EQ(TechCallback(1, "", ui::EVENT_COMMIT, 0, 0), 0);
    const int panel = TechPanel.load();
    // A new panel handle must have been loaded, rather than the fixture's kTech.
    ASSERT_NE(panel, kTech);
    EXPECT_EQ(shown(panel, PANEL_TEXTMSG_53), ui::CtrlValue(std::string(" TEMPERATURE °F")));
    // 160 is the Fahrenheit upper limit, so the third thermometer was scaled for the unit in
    // force.
    EXPECT_EQ(shown(panel, std::string(PANEL_NUMERICTHERM_3) + ".ATTR_MAX_VALUE"), ui::CtrlValue(160));
    ExitCallback(panel, SYSTEM_FILE_EXIT, panel);
}

// Each click on the e-mail box toggles the flag and writes it to the file at once. While the
// switch is off, both mail menu items are dimmed; `1 - s.on` is 1 when off.
TEST_F(GuiSetupTest, TheEmailSwitchDimsBothMailItemsAndIsStoredAtOnce) {
    giEmailActive.store(1);
    const int dialog = openDialog();
    EXPECT_EQ(shown(dialog, GUISETUP_EMAIL), ui::CtrlValue(1));
    EXPECT_EQ(shown(dialog, GUISETUP_TEXTMSG_8), ui::CtrlValue(std::string("Email Enabled")));
    struct Step {
        int on;
        const char* text;
    };
    for (const Step& s : {Step{0, "Email Disabled"}, Step{1, "Email Enabled"}}) {
        click(dialog, GUISETUP_EMAIL, EmailUseCallback);
        EXPECT_EQ(giEmailActive.load(), s.on);
        EXPECT_EQ(setting("MAIL", "EmailActive"), std::to_string(s.on));
        EXPECT_EQ(dimmed(SYSTEM_SETUP_EMAILINFO), 1 - s.on);
        EXPECT_EQ(dimmed(SYSTEM_SETUP_TESTEMAIL), 1 - s.on);
        EXPECT_EQ(shown(dialog, GUISETUP_TEXTMSG_8), ui::CtrlValue(std::string(s.text)));
    }
}

// On a full disk the file keeps the old value: so do memory and the dialog,
// and one box says why.
TEST_F(GuiSetupTest, AChangeTheFullDiskRefusesShowsFileErrorAndLeavesTheValueInForce) {
    // Each case pairs a box with its callback, its memory flag and its file key, so the same
    // full-disk check runs for the unit and for e-mail.
    struct Case {
        const char* box;
        int (*callback)(int, std::string_view, int, int, int);
        std::atomic<int>* setting;
        const char* section;
        const char* key;
    };
    const Case cases[] = {{GUISETUP_FAHRENHEIT, DegCallback, &giTemp_select_cel, "SYSTEM", "CelcuisToFahen"},
                          {GUISETUP_EMAIL, EmailUseCallback, &giEmailActive, "MAIL", "EmailActive"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        // A fresh settings file is created and read back, so memory and file agree before the
        // click.
        iniFile();
        ReadSpectIni();
        const std::optional<std::string> before = setting(c.section, c.key);
        const int inForce = c.setting->load();
        const int dialog = openDialog();
        const int boxBefore = ui::GetCtrlInt(dialog, c.box);
        // Recorded dialogs are cleared so that only the click's message is counted.
        screen->clearDialogs();
        {
            // The size limit of 16 applies only inside this block. Once the block ends it is
            // lifted, so the reads and the exit that follow work normally.
            FileSizeLimit full(16);
            ASSERT_TRUE(full.ok());
            click(dialog, c.box, c.callback);
        }
        const auto messages = screen->messages();
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].title, "File Error");
        // The message names the settings file and carries the system's "File too large" text.
        EXPECT_NE(messages[0].text.find(SettingsFile()), std::string::npos) << messages[0].text;
        EXPECT_NE(messages[0].text.find("File too large"), std::string::npos) << messages[0].text;
        EXPECT_EQ(setting(c.section, c.key), before);
        EXPECT_EQ(c.setting->load(), inForce);
        // The box goes back to its state before the click, so dialog, memory and file all keep the
        // old value.
        EXPECT_EQ(shown(dialog, c.box), ui::CtrlValue(boxBefore));
        SetupExitCallback(dialog, GUISETUP_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    }
    // After both cases the label was never written, so the refused unit change never reached the
    // thermometers.
    EXPECT_EQ(shown(kTech, PANEL_TEXTMSG_53), ui::CtrlValue(std::string("<unset>"))) << "no unit change shown";
}

TEST_F(GuiSetupTest, OpeningShowsTheGaugeSkinInForce) {
    // With the default skin, the box is on and the select button is dimmed. With any other skin,
    // both are off. The name field shows the skin either way.
    for (const std::string gauge : {"Default (KRV)", "Large.uir"}) {
        NuresGUI.set(gauge);
        const int dialog = openDialog();
        const int isDefault = gauge == "Default (KRV)" ? 1 : 0;
        EXPECT_EQ(shown(dialog, GUISETUP_NURSE), ui::CtrlValue(isDefault)) << gauge;
        EXPECT_EQ(shown(dialog, std::string(GUISETUP_SELGUAGE) + ".ATTR_DIMMED"), ui::CtrlValue(isDefault)) << gauge;
        EXPECT_EQ(shown(dialog, GUISETUP_GUAGENAME), ui::CtrlValue(gauge));
        SetupExitCallback(dialog, GUISETUP_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
        // Exit closes the dialog and sets `Sys_panel` back to 0.
        EXPECT_FALSE(screen->isOpen(dialog));
        EXPECT_EQ(Sys_panel.load(), 0);
    }
}

// Switching the box off blanks the name to 16 spaces and enables the selector, but stores nothing.
// Switching it on again restores "Default (KRV)" and writes it to the file and to memory.
TEST_F(GuiSetupTest, TheDefaultBoxStoresOnlyWhenSwitchedOn) {
    NuresGUI.set("Default (KRV)");
    const int dialog = openDialog();
    click(dialog, GUISETUP_NURSE, GuageCallback);
    EXPECT_EQ(shown(dialog, GUISETUP_GUAGENAME), ui::CtrlValue(std::string(16, ' ')));
    EXPECT_EQ(shown(dialog, std::string(GUISETUP_SELGUAGE) + ".ATTR_DIMMED"), ui::CtrlValue(0));
    EXPECT_FALSE(setting("SYSTEM", "NurseGUI"));

    click(dialog, GUISETUP_NURSE, GuageCallback);
    EXPECT_EQ(shown(dialog, GUISETUP_GUAGENAME), ui::CtrlValue(std::string("Default (KRV)")));
    EXPECT_EQ(shown(dialog, std::string(GUISETUP_SELGUAGE) + ".ATTR_DIMMED"), ui::CtrlValue(1));
    EXPECT_EQ(setting("SYSTEM", "NurseGUI"), "Default (KRV)");
    EXPECT_EQ(NuresGUI.get(), "Default (KRV)");
}

// A file under the program directory is stored relative to it, and any other file is stored whole.
// The "-other" directory shares the program directory's text as a prefix, yet it is still stored
// whole. An empty choice stores nothing and leaves the field as it was.
TEST_F(GuiSetupTest, AChosenGaugeFileIsStoredRelativeInsideTheProgramDirectoryElseWhole) {
    NuresGUI.set("Default (KRV)");
    struct Case {
        std::string chosen;
        std::optional<std::string> stored;  // nothing: cancelled
    };
    const Case cases[] = {
        {dir.path() + "/Large.uir", "Large.uir"},
        {dir.path() + "/skins/Small.uir", "skins/Small.uir"},
        {dir.path() + "-other/Large.uir", dir.path() + "-other/Large.uir"},
        {"/opt/skins/Large.uir", "/opt/skins/Large.uir"},
        {"", std::nullopt},
    };
    const int dialog = openDialog();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        // The file and the name field are reset on each pass, so each case shows only its own
        // effect.
        std::filesystem::remove(dir.path() + "/Roreru-947.ini");
        screen->preset(dialog, GUISETUP_GUAGENAME, std::string("before"));
        screen->answer({1, c.chosen});
        SelGuageCallback(dialog, GUISETUP_SELGUAGE, ui::EVENT_COMMIT, 0, 0);
        // The file dialog opens in the program directory with an empty name and the *.uir filter.
        EXPECT_EQ(screen->dialogs().back().title, "Load Data");
        EXPECT_EQ(screen->dialogs().back().directory, dir.path());
        EXPECT_EQ(screen->dialogs().back().text, "") << "no pattern in the name field";
        EXPECT_EQ(screen->dialogs().back().filter, "*.uir");
        EXPECT_EQ(setting("SYSTEM", "NurseGUI"), c.stored);
        EXPECT_EQ(shown(dialog, GUISETUP_GUAGENAME), ui::CtrlValue(c.stored.value_or("before")));
    }
    // Choosing files writes only the file key and the field; the skin in memory stays the default.
    EXPECT_EQ(NuresGUI.get(), "Default (KRV)");
}

// 15 characters are kept as typed, 16 are cut to 15, and an empty entry is refused with one
// message while the dialog stays open. The file then holds a single line: a salted hash with no
// plain text.
TEST_F(GuiSetupTest, ANewTechnicianPasswordIsTypedMaskedAndStoredOnlyAsASaltedHash) {
    const std::string file = dir.path() + "/CUSTDAT.PSW";
    struct Case {
        std::string typed;
        std::string kept;  // empty: refused
    };
    const Case cases[] = {
        {"NEWPASS15CHARS!", "NEWPASS15CHARS!"},
        {"SIXTEEN-CHARS-XY", "SIXTEEN-CHARS-X"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        {
            // The braces end the stream's scope, so "old\n" is flushed and closed before the
            // callbacks read the file.
            std::ofstream(file, std::ios::binary) << "old\n";
        }
        Password_name.set("old");
        SetPassCallback(Sys_panel.load(), GUISETUP_SETPASS, ui::EVENT_COMMIT, 0, 0);
        const int dialog = PassSetPanel.load();
        ASSERT_GT(dialog, 0);
        EXPECT_EQ(screen->panel(dialog)->name, NEWPASSW);
        EXPECT_EQ(shown(dialog, std::string(NEWPASSW_PASSWORD) + ".ATTR_PASSWORD_MASK"), ui::CtrlValue("*"));
        EXPECT_EQ(shown(dialog, NEWPASSW_TEXTMSG),
                  ui::CtrlValue(std::string("Please Enter the Password\n(15) characters max...")));
        screen->preset(dialog, NEWPASSW_PASSWORD, c.typed);
        // Counting the boxes first means a refusal shows as exactly one more message.
        const std::size_t boxes = screen->messages().size();
        SavePassword(dialog, NEWPASSW_SAVE, ui::EVENT_COMMIT, 0, 0);

        const std::string content = ReadFile(file);
        if (c.kept.empty()) {
            EXPECT_EQ(content, "old\n");
            EXPECT_EQ(Password_name.get(), "old");
            EXPECT_EQ(screen->messages().size(), boxes + 1);
            EXPECT_TRUE(screen->isOpen(dialog));
            // Cancel closes the refused dialog, so the checks after the branch hold in both cases.
            CancelPassword(dialog, NEWPASSW_CANCEL, ui::EVENT_COMMIT, 0, 0);
        } else {
            ASSERT_TRUE(content.ends_with("\n"));
            const std::string line = content.substr(0, content.size() - 1);
            EXPECT_EQ(line.find(c.kept), std::string::npos);
            EXPECT_TRUE(sys::CheckSaltedHash(c.kept, line));
            // The password held in memory is the first 15 characters of the hash line.
            EXPECT_EQ(Password_name.get(), line.substr(0, 15));
            EXPECT_EQ(screen->messages().size(), boxes);
        }
        EXPECT_FALSE(screen->isOpen(dialog));
        EXPECT_EQ(PassSetPanel.load(), 0);
    }
}

// Cancel leaves the file and memory as they were. A directory is then placed at the file's path so
// the write fails. Even so, memory takes the new hash and the dialog closes.
TEST_F(GuiSetupTest, CancelChangesNothingAndAnUnwritableFileStillSetsThePasswordForThisRun) {
    const std::string file = dir.path() + "/CUSTDAT.PSW";
    std::ofstream(file, std::ios::binary) << "old\n";
    Password_name.set("old");
    SetPassCallback(0, GUISETUP_SETPASS, ui::EVENT_COMMIT, 0, 0);
    screen->preset(PassSetPanel.load(), NEWPASSW_PASSWORD, std::string("unused"));
    CancelPassword(PassSetPanel.load(), NEWPASSW_CANCEL, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(ReadFile(file), "old\n");
    EXPECT_EQ(Password_name.get(), "old");

    std::filesystem::remove(file);
    // A directory in place of the file makes opening it for writing fail.
    std::filesystem::create_directory(file);
    SetPassCallback(0, GUISETUP_SETPASS, ui::EVENT_COMMIT, 0, 0);
    screen->preset(PassSetPanel.load(), NEWPASSW_PASSWORD, std::string("NEWPASS"));
    SavePassword(PassSetPanel.load(), NEWPASSW_SAVE, ui::EVENT_COMMIT, 0, 0);
    EXPECT_TRUE(std::filesystem::is_directory(file));
    EXPECT_TRUE(Password_name.get().starts_with("pbkdf2-sha256$"));
    EXPECT_EQ(PassSetPanel.load(), 0);
}

// At first "TEC" opens level 1 and "CARTEC 947" opens level 2. After saving, "Bench-7" opens level
// 1, "TEC" opens nothing, level 2 is unchanged, and Access.ini never holds the plain text.
TEST_F(GuiSetupTest, TheNewTechnicianPasswordOpensLevelOneInPlaceOfTheOldOne) {
    ASSERT_EQ(MatchAccessLevel("TEC"), 1);
    SetPassCallback(0, GUISETUP_SETPASS, ui::EVENT_COMMIT, 0, 0);
    screen->preset(PassSetPanel.load(), NEWPASSW_PASSWORD, std::string("Bench-7"));
    SavePassword(PassSetPanel.load(), NEWPASSW_SAVE, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(PassSetPanel.load(), 0);
    EXPECT_TRUE(screen->messages().empty());

    EXPECT_EQ(MatchAccessLevel("Bench-7"), 1);
    EXPECT_EQ(MatchAccessLevel("TEC"), 0);
    // The other entries keep their passwords.
    EXPECT_EQ(MatchAccessLevel("CARTEC 947"), 2);
    const std::string access = ReadFile(dir.path() + "/Access.ini");
    EXPECT_EQ(access.find("Bench-7"), std::string::npos);
    // The password file keeps its one line.
    const std::string line = ReadFile(dir.path() + "/CUSTDAT.PSW");
    // Exactly one newline means the file was replaced, not appended to.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
    EXPECT_TRUE(sys::CheckSaltedHash("Bench-7", line.substr(0, line.size() - 1)));
}

// Access.ini is made a directory so it cannot be written. The save is refused with one File Error
// box, the file and memory keep "old", and the dialog stays open.
TEST_F(GuiSetupTest, AnAccessFileThatCannotBeWrittenLeavesTheTechnicianPasswordAsItWas) {
    const std::string file = dir.path() + "/CUSTDAT.PSW";
    std::ofstream(file, std::ios::binary) << "old\n";
    Password_name.set("old");
    std::filesystem::create_directory(dir.path() + "/Access.ini");
    SetPassCallback(0, GUISETUP_SETPASS, ui::EVENT_COMMIT, 0, 0);
    const int dialog = PassSetPanel.load();
    screen->preset(dialog, NEWPASSW_PASSWORD, std::string("Bench-7"));
    SavePassword(dialog, NEWPASSW_SAVE, ui::EVENT_COMMIT, 0, 0);
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "File Error");
    EXPECT_EQ(screen->messages()[0].text, " Access.ini cannot be written...\n The technician password is unchanged.");
    EXPECT_EQ(ReadFile(file), "old\n");
    EXPECT_EQ(Password_name.get(), "old");
    EXPECT_TRUE(screen->isOpen(dialog));
}

}  // namespace
