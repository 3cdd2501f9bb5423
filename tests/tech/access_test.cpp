// Access levels: the password prompt, the password files and the technician
// panel's opening with its run-time menu items.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tech/access.hpp"
#include "monitor/panels.hpp"
#include "tech/passwords.hpp"
#include "state/settings.hpp"
#include "tech/tech_panel.hpp"
#include "platform/system/secret_hash.hpp"
#include "link/link_hold.hpp"
#include "tests/support/link_fixture.hpp"
#include "service/firmware_loader.hpp"

namespace {

using testing_support::LinkTest;
using testing_support::ReadFile;

// Known passwords for the six entries, written as shipped defaults.
const char* const kEntries[6] = {"ABC", "SERVCE 123", "ABCDefghi", "AbcdEf!?", "lower", "Z123"};
// The technician password is written into the defaults file only as a salted hash; the first
// ReadPassword builds CUSTDAT.PSW from it, and the first test checks the stored hash against this
// text.
constexpr const char* kTechnician = "XYZ";

// Each test starts with a defaults file holding the six entries and the technician hash. TearDown
// clears that path again so that no later test reads a file from a removed directory.
class AccessTest : public LinkTest {
protected:
    void SetUp() override {
        LinkTest::SetUp();
        // The lines are "[ACCESS]", then "Entry<n>=<length>:<hash>" and "Technician=<hash>", all
        // ending in CRLF. For "SERVCE 123" the entry reads "Entry2=10:" followed by its hash.
        std::ofstream out(dir.path() + "/defaults.ini", std::ios::binary);
        out << "[ACCESS]\r\n";
        for (int i = 0; i < 6; ++i)
            out << "Entry" << i + 1 << "=" << std::string(kEntries[i]).size() << ":" << sys::SaltedHash(kEntries[i])
                << "\r\n";
        out << "Technician=" << sys::SaltedHash(kTechnician) << "\r\n";
        out.close();
        SetAccessDefaultsFile(dir.path() + "/defaults.ini");
    }
    void TearDown() override {
        // An empty path sends the code back to its built-in defaults, which are what
        // AFirstStartNeedsNoFileBesideTheProgram checks.
        SetAccessDefaultsFile("");
        LinkTest::TearDown();
    }
    // Answers the next password prompt with text, as a user typing and pressing Enter.
    void typeAtPrompt(std::string text) {
        // The handler runs while events are processed, so it answers the prompt that CheckPasWord
        // raises later. It acts only while a prompt handle exists and the prompt loop is running.
        // text is captured by value because the handler outlives this call.
        screen->onProcessEvents([this, text] {
            if (paswHandle.load() == 0 || Psword_loop.load() == 0) return;
            screen->preset(paswHandle.load(), PASSW_PASSWORD, text);
            // An Enter commit on the password field stands for the user confirming what was typed.
            PasswordCallback(paswHandle.load(), PASSW_PASSWORD, ui::EVENT_COMMIT, ui::VAL_ENTER_VKEY, 0);
        });
    }
    // Types each text at the prompt and checks the level it grants.
    void expectPromptLevels(std::initializer_list<std::pair<const char*, int>> cases) {
        for (const auto& [typed, level] : cases) {
            typeAtPrompt(typed);
            // The typed text goes into the failure message, so a wrong level names the case that
            // failed.
            EXPECT_EQ(CheckPasWord(0), level) << typed;
        }
    }
    std::vector<std::string> setupMenuTexts(int panel) {
        std::vector<std::string> texts;
        // Items with no text are listed as "-", so separators keep their places in the expected
        // lists.
        for (const auto& item : screen->menuItems(panel)) texts.push_back(item.text.empty() ? "-" : item.text);
        return texts;
    }
};

TEST_F(AccessTest, FirstStartCreatesThePasswordFileWithAHashAndTheLevelsWork) {
    // With no CUSTDAT.PSW in the program directory, ReadPassword writes one from the technician
    // hash in the defaults file.
    ReadPassword();
    const std::string file = ReadFile(dir.path() + "/CUSTDAT.PSW");
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(file.back(), '\n');
    // The file holds one LF-terminated line with no CR, even though the defaults file that fed it
    // uses CRLF.
    EXPECT_EQ(file.find('\r'), std::string::npos);
    EXPECT_EQ(file.find(kTechnician), std::string::npos) << "the password must not be stored in the clear";
    // The newline is cut off before the check, so the whole line has to be a valid hash of the
    // technician password.
    EXPECT_TRUE(sys::CheckSaltedHash(kTechnician, file.substr(0, file.size() - 1)));
    EXPECT_EQ(Password_name.get().size(), 15u);

    struct Case {
        std::string typed;
        int level;
    } cases[] = {
        {"ABC", 1},         {"SERVCE 123", 2}, {"SERVCE 123 and more", 2}, {"ABCDefghi", 1},  // entry 1 is its prefix
        {"AbcdEf!?", 4},    {"lower", 3},      {"Z1234", 2},              {"Z12", 0},
        {"abc", 0},         {"", 0},
    };
    // The longer texts "SERVCE 123 and more" and "Z1234" still match, while the shorter "Z12" does
    // not. The length before the colon in each entry therefore decides how many typed characters
    // are compared.
    for (const Case& c : cases) {
        typeAtPrompt(c.typed);
        EXPECT_EQ(CheckPasWord(0), c.level) << c.typed;
    }
    // The prompt asked for a masked field each time, and was removed each time.
    EXPECT_TRUE(screen->popups().empty());
    // The first start also writes Access.ini next to the password file.
    EXPECT_FALSE(ReadFile(dir.path() + "/Access.ini").empty());
}

TEST_F(AccessTest, AFirstStartNeedsNoFileBesideTheProgram) {
    // With no defaults file, the built-in defaults have to serve on their own, and no message box
    // may appear.
    SetAccessDefaultsFile("");
    ReadPassword();
    EXPECT_TRUE(screen->messages().empty());
    const std::string access = dir.path() + "/Access.ini";
    EXPECT_EQ(ReadFile(access), BuiltInAccessDefaults());
    // Masking with perms::all drops the bits that are not permissions, so only owner read and
    // write (0600) may remain.
    EXPECT_EQ(std::filesystem::status(access).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // The password file made from the built-in defaults holds a hash in the same format as
    // sys::SaltedHash, not the clear text.
    EXPECT_TRUE(ReadFile(dir.path() + "/CUSTDAT.PSW").starts_with("pbkdf2-sha256$"));
    EXPECT_FALSE(Password_name.get().empty());
    // Every default the README gives, and near misses.
    expectPromptLevels({{"TEC", 1}, {"CARTEC 947", 2}, {"FLEEtcart", 3}, {"CartsF!?", 4}, {"cartz", 3},
                        {"R947", 2}, {"tec", 0}, {"CARTEC 94", 0}});
}

TEST_F(AccessTest, AnOwnersAccessFileOverridesTheDefaults) {
    SetAccessDefaultsFile("");
    const std::string access = dir.path() + "/Access.ini";
    // The section and key are lowercase and end in a bare LF, yet entry 1 still grants level 1.
    // Case and line ending therefore do not stop the file from being read.
    const std::string owners = "[access]\nentry1=3:" + sys::SaltedHash("OWN") + "\n";
    std::ofstream(access, std::ios::binary) << owners;
    ReadPassword();
    EXPECT_TRUE(screen->messages().empty());
    // None of the built-in passwords still works once the owner's file sets only entry 1.
    expectPromptLevels({{"OWN", 1}, {"TEC", 0}, {"CARTEC 947", 0}});
    // Reading the owner's file leaves it byte for byte as written.
    EXPECT_EQ(ReadFile(access), owners);
}

TEST_F(AccessTest, AnEntryWithAnIterationCountOutsideTheBandCountsAsAbsent) {
    // Another count in a made hash: the hash no longer fits, which matters
    // only if the check works it out.
    const auto withCount = [](const std::string& hash, const std::string& count) {
        // Everything between the first and second '$' is replaced. For example, "a$100$b$c" with
        // "0" becomes "a$0$b$c".
        const auto first = hash.find('$');
        return hash.substr(0, first + 1) + count + hash.substr(hash.find('$', first + 1));
    };
    // Both limit cases near the band are made with a real count rather than by editing the text,
    // so only the count is out of range.
    const std::string own = sys::SaltedHash("OWN");
    struct Case {
        const char* name;
        std::string hash;
    } const cases[] = {
        {"ten million", withCount(own, "10000000")},
        {"zero", withCount(own, "0")},
        {"negative", withCount(own, "-1")},
        {"just below", sys::SaltedHash("OWN", sys::kMinHashIterations - 1)},
        {"just above", sys::SaltedHash("OWN", sys::kMaxHashIterations + 1)},
    };
    // With DebugMode at 1, the ignored entry is reported in System_Log.txt in the test directory.
    DebugMode.store(1);
    const std::string access = dir.path() + "/Access.ini";
    const std::string log = dir.path() + "/System_Log.txt";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(access, std::ios::binary) << "[ACCESS]\nEntry1=3:" << c.hash << "\nEntry2=3:"
                                                << sys::SaltedHash("TWO") << "\n";
        // Removing the log first means each case sees only the lines its own lookup writes.
        std::filesystem::remove(log);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(MatchAccessLevel("OWN"), 0);
        // Under five seconds shows that an entry claiming ten million iterations is refused before
        // any hashing is done.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        // As for an absent entry, the owner's file decides: the shipped one does not come back.
        EXPECT_EQ(MatchAccessLevel(kEntries[0]), 0);
        // A valid Entry2 in the same file still works, so only the bad entry is dropped.
        EXPECT_EQ(MatchAccessLevel("TWO"), 2);
        const std::string written = ReadFile(log);
        EXPECT_NE(written.find(" Access.ini Entry1 ignored: no iteration count within 10000 to 100000\r\n"),
                  std::string::npos)
            << written;
        // Only the bad entry is logged, never the good one.
        EXPECT_EQ(written.find("Entry2"), std::string::npos) << written;
    }
}

// Start-up reads the password files before the monitoring starts: a file it
// cannot make is only traced, as the defaults (or no password) answer; one
// that is there and cannot be opened is told, in a box that holds nobody.
TEST_F(AccessTest, WhereFilesCannotBeMadeTheDefaultsStillAnswerAndOnlyAFileThatWillNotOpenIsShown) {
    // The built-in defaults answer in every case unless a case installs its own defaults file.
    SetAccessDefaultsFile("");
    DebugMode.store(1);
    using Failures = std::vector<std::pair<std::string, std::string>>;  // file name, what failed
    struct Case {
        const char* name;
        // Cases that rely on permission bits are skipped when the test runs as root.
        bool needsPermissionBits;  // root ignores them
        std::function<void(const std::string&)> setup;
        Failures shown;   // in a notice
        Failures traced;  // only in the service trace
        bool logged;      // the service trace can be written there
        int atPrompt;     // level "TEC" gets at the prompt: none without a password file
        // atPrompt needs a password file to grant a level, while matched comes from Access.ini or
        // the defaults alone.
        int matched;      // level "TEC" matches
    };
    // Any content will do here; the cases only need a password file to exist.
    const auto passwordFile = [](const std::string& at) { std::ofstream(at + "/CUSTDAT.PSW") << "present\n"; };
    // Mode 0500 leaves the owner read and search rights but no write right, so no new file can be
    // made in the directory.
    const auto lock = [](const std::string& at) { ::chmod(at.c_str(), 0500); };
    // The failure texts are kept exactly as the code under test prints them, including their
    // spelling.
    const std::pair<std::string, std::string> accessNotCreated{"Access.ini", "cannot be created..."};
    const Case cases[] = {
        {"read-only program directory", true, lock, {}, {accessNotCreated, {"CUSTDAT.PSW", "cannot be created..."}},
         false, 0, 1},
        {"read-only program directory with a password file", true,
         [&](const std::string& at) {
             passwordFile(at);
             lock(at);
         },
         {}, {accessNotCreated}, false, 1, 1},
        {"Access.ini is a folder", false,
         [&](const std::string& at) {
             std::filesystem::create_directory(at + "/Access.ini");
             passwordFile(at);
         },
         {}, {accessNotCreated}, true, 1, 1},
        {"no default technician password to make the password file with", false,
         [](const std::string& at) {
             std::string defaults(BuiltInAccessDefaults());
             const auto line = defaults.find("Technician=");
             ASSERT_NE(line, std::string::npos);
             // The erase covers the line from "Technician=" up to and including its newline. For a
             // line starting at 40 with its newline at 70, it removes 31 characters.
             defaults.erase(line, defaults.find('\n', line) + 1 - line);
             std::ofstream(at + "/defaults.ini", std::ios::binary) << defaults;
             // This case installs its own defaults file; the loop resets the path right after
             // ReadPassword.
             SetAccessDefaultsFile(at + "/defaults.ini");
         },
         {}, {{"CUSTDAT.PSW", "cannot be created..."}}, true, 0, 1},
        {"the password file's link leads nowhere", false,
         [](const std::string& at) {
             std::ofstream(at + "/plain") << "not a folder";
             // The link points below a regular file, so it can never lead to a password file.
             std::filesystem::create_symlink("plain/CUSTDAT.PSW", at + "/CUSTDAT.PSW");
         },
         {{"CUSTDAT.PSW", "is a symbolic link; not opened..."}}, {}, true, 0, 1},
        {"the password file is a folder", false,
         [](const std::string& at) { std::filesystem::create_directory(at + "/CUSTDAT.PSW"); },
         {{"CUSTDAT.PSW", "is not a regular file; not opened..."}}, {}, true, 0, 1},
        // The owner's passwords hold even then: no falling back to the defaults.
        {"unreadable owner's Access.ini", true,
         [&](const std::string& at) {
             std::ofstream(at + "/Access.ini") << "[ACCESS]\n";
             ::chmod((at + "/Access.ini").c_str(), 0);
             // A password file is present, yet the unreadable owner's file still leaves "TEC" with
             // no level at all.
             passwordFile(at);
         },
         {{"Access.ini", "cannot be openend..."}}, {}, true, 0, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Root ignores mode bits, so these cases could not fail the way they are meant to.
        if (c.needsPermissionBits && ::geteuid() == 0) continue;
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered directory, so no file from an earlier case is there to
        // be read.
        const std::string at = dir.path() + "/" + std::to_string(++n);
        ASSERT_TRUE(std::filesystem::create_directory(at));
        sys::SetProgramDir(at);
        c.setup(at);
        // Dialogs from earlier cases stay in the list, so only those added after this count are
        // checked.
        const std::size_t before = screen->dialogs().size();

        ReadPassword();
        // The path is cleared right away so that the file from the "no default technician" case is
        // not used by the next case.
        SetAccessDefaultsFile("");
        const auto dialogs = screen->dialogs();
        ASSERT_EQ(dialogs.size() - before, c.shown.size());
        const std::string log = ReadFile(at + "/System_Log.txt");
        const auto text = [&](const std::pair<std::string, std::string>& failure) {
            return "File name [ " + at + "/" + failure.first + " ] " + failure.second;
        };
        for (std::size_t i = 0; i < c.shown.size(); ++i) {
            EXPECT_EQ(dialogs[before + i].kind, ui::Dialog::Kind::Notice) << "a box that holds nobody";
            EXPECT_EQ(dialogs[before + i].title, "File Error");
            EXPECT_EQ(dialogs[before + i].text, text(c.shown[i]));
            // In the read-only cases no log file can be written at all, so only the dialogs are
            // checked.
            if (c.logged) {
                EXPECT_NE(log.find(text(c.shown[i])), std::string::npos) << log;
            }
        }
        if (c.logged) {
            for (const auto& failure : c.traced) EXPECT_NE(log.find(text(failure)), std::string::npos) << log;
        }
        // No hash text may ever show up in the service trace.
        EXPECT_EQ(log.find("pbkdf2"), std::string::npos);
        expectPromptLevels({{"TEC", c.atPrompt}});
        EXPECT_EQ(MatchAccessLevel("TEC"), c.matched);
        // Later prompts say nothing more.
        EXPECT_EQ(screen->dialogs().size(), dialogs.size());
    }
}

TEST_F(AccessTest, AnEmptyPasswordFileGrantsNothing) {
    // A password file holding only a newline has no hash to compare, so "ABC" gets level 0.
    std::ofstream(dir.path() + "/CUSTDAT.PSW") << "\n";
    ReadPassword();
    typeAtPrompt("ABC");
    EXPECT_EQ(CheckPasWord(0), 0);
}

TEST_F(AccessTest, AnUnreadablePasswordFileIsReported) {
    // A directory named like the password file cannot be opened, which gives exactly one File
    // Error box.
    std::filesystem::create_directory(dir.path() + "/CUSTDAT.PSW");
    ReadPassword();
    ASSERT_EQ(screen->messages().size(), 1u);
    EXPECT_EQ(screen->messages()[0].title, "File Error");
    EXPECT_EQ(screen->messages()[0].text, "File name [ " + dir.path() + "/CUSTDAT.PSW ] is not a regular file; not opened...");
    // When the file is rejected, Password_name stays empty.
    EXPECT_TRUE(Password_name.get().empty());
}

TEST_F(AccessTest, AnOwnerCanSetANewPassword) {
    ReadPassword();
    // The new password is stored hashed, so its text never appears in Access.ini.
    ASSERT_TRUE(SetAccessPassword(2, "NEWPWD 999"));
    EXPECT_EQ(ReadFile(dir.path() + "/Access.ini").find("NEWPWD"), std::string::npos);
    typeAtPrompt("NEWPWD 999");
    EXPECT_EQ(CheckPasWord(0), 2);
    // Once the new password is set, the old password for that entry no longer grants anything.
    typeAtPrompt("SERVCE 123");
    EXPECT_EQ(CheckPasWord(0), 0);
    // The first argument 7 is refused, and so is an empty password.
    EXPECT_FALSE(SetAccessPassword(7, "x"));
    EXPECT_FALSE(SetAccessPassword(1, ""));
}

TEST_F(AccessTest, TheTechnicianPanelGetsTheRunTimeItemsOfEachOpening) {
    ReadPassword();
    // The flag is on for this opening only; the second opening runs with it cleared.
    ShowPowSavMenu.store(1);
    emulator->setStatus(0x0001, 0x0040);  // buzzer disabled
    // The measurement record carries the same status2 bit as the emulator, so the buzzer marks
    // agree with each other.
    log_structure.update([](MeasurementRecord& r) { r.status2 = 0x0040; });

    typeAtPrompt("lower");
    // TechCallback asks for the password and, since "lower" grants level 3, opens the technician
    // panel.
    ASSERT_EQ(TechCallback(1, "", ui::EVENT_COMMIT, 0, 0), 0);
    const int first = TechPanel.load();
    ASSERT_GT(first, 0);
    EXPECT_EQ(setupMenuTexts(first), (std::vector<std::string>{"-", "Upgrade Firmware", "Sleep Mode", "-",
                                                               "Roreru Firm Setup", "Diagnostic Test", "-",
                                                               "Power Save Mode"}));
    // Opening with a link sets ActiveScreen to 1; the exit below puts it back to 0.
    EXPECT_EQ(ActiveScreen.load(), 1);
    EXPECT_EQ(ui::GetCtrlText(first, PANEL_GUIVERSION), "947 V1.13.2");
    EXPECT_EQ(screen->getMenuItemAttribute(first, SYSTEM_SETUP_BUZZER_DISABLE, "ATTR_CHECKED"), 1);
    EXPECT_EQ(screen->getMenuItemAttribute(first, SYSTEM_SETUP_BUZZER_ENABLE, "ATTR_CHECKED"), 0);
    EXPECT_EQ(screen->getMenuItemAttribute(first, SYSTEM_SETUP_EMAILINFO, "ATTR_DIMMED"), 1);
    ExitCallback(first, SYSTEM_FILE_EXIT, first);
    EXPECT_EQ(ActiveScreen.load(), 0);
    EXPECT_FALSE(screen->isOpen(first));

    ShowPowSavMenu.store(0);
    typeAtPrompt("SERVCE 123");
    ASSERT_EQ(TechCallback(1, "", ui::EVENT_COMMIT, 0, 0), 0);
    // With the flag cleared and level 2, the menu stops after Sleep Mode.
    EXPECT_EQ(setupMenuTexts(TechPanel.load()),
              (std::vector<std::string>{"-", "Upgrade Firmware", "Sleep Mode"}));
    // Closing the panel lets go of no hold it did not take.
    LinkHold elsewhere;
    // The LinkHold taken above keeps Halt_Flag at 1, and closing the panel must not release it.
    DiagExitCallback(TechPanel.load(), PANEL_COMMANDBUTTON, ui::EVENT_COMMIT, 0, 0);
    EXPECT_EQ(TechPanel.load(), 0);
    EXPECT_EQ(ActiveScreen.load(), 0);
    EXPECT_EQ(Halt_Flag.load(), 1);
    elsewhere.release();
    // Only releasing that hold brings Halt_Flag back to 0.
    EXPECT_EQ(Halt_Flag.load(), 0);

    typeAtPrompt("wrong");
    // A wrong password returns 0 as well, but no panel opens.
    EXPECT_EQ(TechCallback(1, "", ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(TechPanel.load(), 0);

    // An exit with no panel open leaves other popups (here a battery-low one) alone.
    const int other = screen->loadPanel(0, kDialogFile, "BatteryLow");
    screen->installPopup(other);
    // ExitCallback with panel 0 must leave the popup stack exactly as it was.
    ExitCallback(0, "", 0);
    EXPECT_EQ(screen->popups(), std::vector<int>{other});
}

TEST_F(AccessTest, WithoutALinkThePanelSaysSoAndReadsNoVersion) {
    ReadPassword();
    // FIRMWARE_NO_LINK marks that no controller is connected.
    FirmwareKind.store(FIRMWARE_NO_LINK);
    // The log is cleared so that any command sent while the panel opens would show up in
    // commandsSeen.
    emulator->clearLog();
    typeAtPrompt("ABC");
    ASSERT_EQ(TechCallback(1, "", ui::EVENT_COMMIT, 0, 0), 0);
    EXPECT_EQ(ui::GetCtrlText(TechPanel.load(), PANEL_TEXTMSG_4), "No USB Present");
    EXPECT_EQ(ActiveScreen.load(), 0);
    EXPECT_TRUE(commandsSeen().empty());
    // The panel opened without a link is closed again here.
    ExitCallback(0, "", 0);
}

TEST_F(AccessTest, ClosingThePromptGrantsNothingAsAWrongPasswordDoes) {
    ReadPassword();
    // The close box and Escape both reach the prompt's panel callback.
    screen->onProcessEvents([this] {
        // A close event stands for both the close box and the Escape key.
        if (paswHandle.load() != 0) PasswordPanelCallback(paswHandle.load(), "", ui::EVENT_CLOSE, 0, 0);
    });
    EXPECT_EQ(CheckPasWord(0), 0);
    EXPECT_EQ(Psword_loop.load(), 0);
    EXPECT_EQ(paswHandle.load(), 0);
    // After a close, the prompt's loop flag and handle are both reset and no popup is left.
    EXPECT_TRUE(screen->popups().empty());

    // The same close after a right password has no say.
    typeAtPrompt("ABC");
    EXPECT_EQ(CheckPasWord(0), 1);
    // A close that arrives after the level was granted must not take the level away.
    PasswordPanelCallback(1, "", ui::EVENT_CLOSE, 0, 0);
    EXPECT_EQ(Pasword_level.load(), 1);
}

TEST_F(AccessTest, RunTimeItemsAskBeforeActing) {
    // Answer 0 declines the warning, so no link hold is taken.
    screen->answer({0, {}});  // decline the firmware warning
    UpgradeFirm(0, "", 0);
    EXPECT_EQ(Halt_Flag.load(), 0);
    EXPECT_EQ(screen->dialogs().back().title, " WARNING");
    EXPECT_TRUE(screen->dialogs().back().defaultNo) << "a stray Enter declines";

    // Confirmed, but the loader's panel is not there: the link is not handed over.
    screen->failLoadOf("LODR");
    // Even with the warning confirmed, Halt_Flag stays 0 because the loader panel "LODR" fails to
    // load.
    UpgradeFirm(0, "", 0);
    EXPECT_EQ(Halt_Flag.load(), 0);

    // The log is cleared so that the sleep count below counts only this request.
    emulator->clearLog();
    screen->answer({1, {}});
    SleepMode(0, "", 0);
    EXPECT_EQ(screen->dialogs().back().title, " Sleep Mode");
    EXPECT_TRUE(screen->dialogs().back().defaultNo) << "a stray Enter declines";
    EXPECT_EQ(screen->dialogs().back().text,
              "This will shutdown the Roreru 947 controller. \n\n Please unplug the unit from an AC Power source.\n\n"
              " Once the shutdown is confirmed by the user, the controller\n will immediately go to Sleep..\n\n");
    // Confirming sends the controller exactly one immediate sleep.
    EXPECT_EQ(emulator->state().immediateSleeps, 1);
}

}  // namespace
