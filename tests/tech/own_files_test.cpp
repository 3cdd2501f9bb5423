// The program's files are opened by their own name only, and only as regular
// files: a symbolic link or a fifo in the place of one is refused (the file a
// link leads to stays as it was; a fifo holds nobody), and where that file's
// failure is told, the message says what stood there.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>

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

    struct Case {
        const char* file;
        std::function<void(const std::string& path)> use;
        std::string told;  // "title|text" of the one box shown; empty: nothing is shown
    };
    // Each program file, what uses it, and what is told when something that
    // is no file of ours stands in its place; reason: why it was not opened,
    // as the system's texts say it ("the file is ...; not opened").
    std::vector<Case> programFileCases(const std::string& reason) {
        // The password boxes' own wording: "is ...; not opened...".
        const std::string boxReason = reason.substr(std::string("the file ").size()) + "...";
        return {
            {kSettingsFileName,
             [this, reason](const std::string&) {
                 ReadSpectIni();
                 EXPECT_NE(debugLog().find("Roreru-947.ini cannot be read: " + reason + "; default settings used"),
                           std::string::npos);
                 SettingsSave save;
                 EXPECT_FALSE(save.Write("GUI Setup", "Beep", "1"));
                 save.Report();
             },
             "File Error| " + dir.path() + "/Roreru-947.ini cannot be written...\n " + reason +
                 "\n The change is not saved."},
            {kAccessFileName, [](const std::string&) { ReadPassword(); },
             "File Error|File name [ " + dir.path() + "/Access.ini ] " + boxReason},
            {kPasswordFileName, [](const std::string&) { ReadPassword(); },
             "File Error|File name [ " + dir.path() + "/CUSTDAT.PSW ] " + boxReason},
            {kEventLogFileName, [](const std::string& path) { DisplayLogData(path); },
             "Event Log|" + dir.path() + "/Log_file_940.csv\n" + reason},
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
             [this, reason](const std::string&) {
                 LoadSmtpPassword();
                 EXPECT_EQ(IPPassword.get(), "");
                 EXPECT_NE(debugLog().find("Roreru-947.smtp cannot be read (" + reason + "): not used"),
                           std::string::npos);
             },
             ""},
            {"app.config",
             [reason](const std::string& path) {
                 CartProxySettings settings;
                 const int status = ReadCartProxySettings(path, settings);
                 EXPECT_EQ(status, kCartProxyConfigError);
                 EXPECT_EQ(CDotNetGetErrorDescription(status), path + ": cannot be read: " + reason);
             },
             ""},
        };
    }
    void expectTold(const Case& c) {
        const auto told = messageTexts();
        if (c.told.empty()) EXPECT_TRUE(told.empty()) << told.front();
        else EXPECT_EQ(told, std::vector<std::string>{c.told});
    }
};

TEST_F(OwnFilesTest, ALinkInPlaceOfAProgramFileIsRefusedAndNamed) {
    DebugMode.store(1);
    const std::string elsewhere = dir.path() + "/elsewhere";
    ASSERT_TRUE(std::filesystem::create_directory(elsewhere));
    for (const auto& c : programFileCases("the file is a symbolic link; not opened")) {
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
        expectTold(c);
        std::filesystem::remove(path);
    }
}

// A fifo in a program file's place neither holds whoever opens the file (the
// poll thread among them) nor is read or written: it is told as not a
// regular file where a failure of that file is told.
TEST_F(OwnFilesTest, AFifoInPlaceOfAProgramFileHoldsNobodyAndIsNamed) {
    DebugMode.store(1);
    for (auto c : programFileCases("the file is not a regular file; not opened")) {
        // Without Access.ini the built-in defaults answer, so one in the way
        // is replaced by a file of the defaults and nothing is said.
        const bool replaced = std::string(c.file) == kAccessFileName;
        if (replaced) c.told.clear();
        SCOPED_TRACE(c.file);
        const std::string path = dir.path() + "/" + c.file;
        std::filesystem::remove(path);
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        screen->clearDialogs();

        auto used = std::async(std::launch::async, [&] { c.use(path); });
        if (used.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Let the held opening go (a fifo opened at both ends never
            // waits), so the failure is reported instead of hanging.
            const int release = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
            used.wait();
            if (release >= 0) ::close(release);
            ADD_FAILURE() << "opening " << c.file << " waited for the fifo's other end";
        }
        used.get();

        EXPECT_EQ(std::filesystem::is_fifo(path), !replaced);
        EXPECT_EQ(std::filesystem::is_regular_file(path), replaced);
        expectTold(c);
        std::filesystem::remove(path);
    }
}

}  // namespace
