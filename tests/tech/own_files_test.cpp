// The program's files are opened by their own name only: a symbolic link in
// the place of one is refused (the file it leads to stays as it was), and
// where that file's failure is told, the message says it is a link.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "monitor/event_log.hpp"
#include "monitor/events.hpp"
#include "monitor/settings_save.hpp"
#include "notify/smtp_password.hpp"
#include "platform/cartproxy/cartproxy.hpp"
#include "state/debug_log.hpp"
#include "state/settings.hpp"
#include "state/variables.hpp"
#include "tech/access.hpp"
#include "tech/event_viewer.hpp"
#include "tech/passwords.hpp"
#include "tech/tech_tools.hpp"
#include "tests/support/link_fixture.hpp"

using namespace testing_support;

namespace {

class OwnFilesTest : public LinkTest {
protected:
    std::vector<std::string> messageTexts() const {
        std::vector<std::string> out;
        for (const auto& m : screen->messages()) out.push_back(m.title + "|" + m.text);
        return out;
    }
};

TEST_F(OwnFilesTest, ALinkInPlaceOfAProgramFileIsRefusedAndNamed) {
    const std::string link = "the file is a symbolic link; not opened";
    const struct {
        const char* file;
        std::function<void(const std::string& path)> use;
        std::string told;  // "title|text" of the one box shown; empty: nothing is shown
    } cases[] = {
        {kSettingsFileName,
         [this, link](const std::string&) {
             ReadSpectIni();
             EXPECT_NE(debugLog().find("Roreru-947.ini cannot be read: " + link + "; default settings used"),
                       std::string::npos);
             SettingsSave save;
             EXPECT_FALSE(save.Write("GUI Setup", "Beep", "1"));
             save.Report();
         },
         "File Error| " + dir.path() + "/Roreru-947.ini cannot be written...\n " + link + "\n The change is not saved."},
        {kAccessFileName, [](const std::string&) { ReadPassword(); },
         "File Error|File name [ " + dir.path() + "/Access.ini ] is a symbolic link; not opened..."},
        {kPasswordFileName, [](const std::string&) { ReadPassword(); },
         "File Error|File name [ " + dir.path() + "/CUSTDAT.PSW ] is a symbolic link; not opened..."},
        {kEventLogFileName, [](const std::string& path) { DisplayLogData(path); },
         "Event Log|" + dir.path() + "/Log_file_940.csv\n" + link},
        {kEventLogFileName,
         [this](const std::string&) {
             emulator->addEvent(emulator->makeEvent(1, 0));
             EXPECT_FALSE(Get_Events());
         },
         "Event Log|Unable to write the event log file\n" + dir.path() +
             "/Log_file_940.csv\nThe events stay in the controller and are read again.\n"},
        {"System_Log.txt", [](const std::string&) { System_Logger("a line for the trace"); }, ""},
        {"Maintenance_file.txt", [](const std::string&) { Load_Maintenance_file(); }, ""},
        {kSmtpPasswordFileName,
         [this, link](const std::string&) {
             LoadSmtpPassword();
             EXPECT_EQ(IPPassword.get(), "");
             EXPECT_NE(debugLog().find("Roreru-947.smtp cannot be read (" + link + "): not used"), std::string::npos);
         },
         ""},
        {"app.config",
         [link](const std::string& path) {
             CartProxySettings settings;
             const int status = ReadCartProxySettings(path, settings);
             EXPECT_EQ(status, kCartProxyConfigError);
             EXPECT_EQ(CDotNetGetErrorDescription(status), path + ": cannot be read: " + link);
         },
         ""},
    };
    DebugMode.store(1);
    const std::string elsewhere = dir.path() + "/elsewhere";
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The file it leads to is someone else's, whatever it holds.
        const std::string target = elsewhere + "/" + c.file;
        const std::string text = "[ACCESS]\nEntry1=theirs\nnot ours\n";
        std::ofstream(target, std::ios::binary | std::ios::trunc) << text;
        ::chmod(target.c_str(), 0600);
        const std::string path = dir.path() + "/" + c.file;
        std::filesystem::remove(path);
        std::filesystem::create_symlink(target, path);
        screen->clearDialogs();

        c.use(path);

        EXPECT_EQ(ReadFile(target), text);
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        const auto told = messageTexts();
        if (c.told.empty()) EXPECT_TRUE(told.empty()) << told.front();
        else EXPECT_EQ(told, std::vector<std::string>{c.told});
        std::filesystem::remove(path);
    }
}

}  // namespace
