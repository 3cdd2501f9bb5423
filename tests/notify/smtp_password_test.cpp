// The SMTP password's own file: written for its owner alone, moved out of
// the settings file once, and not used when others could read it.

#include "notify/smtp_password.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "state/settings.hpp"
#include "platform/system/program_dir.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "tests/support/temp_dir.hpp"

using namespace testing_support;

namespace {

class SmtpPasswordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ResetAllForTests();
        sys::SetProgramDir(dir.path());
        DebugMode = 1;
    }
    void TearDown() override { ResetAllForTests(); }

    std::string file() const { return dir.path() + "/Roreru-947.smtp"; }
    mode_t mode() const {
        struct stat st {};
        return ::stat(file().c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
    std::string log() const { return ReadFile(dir.path() + "/System_Log.txt"); }

    TempDir dir{"smtp_password_test"};
};

TEST_F(SmtpPasswordTest, SavedPasswordIsForItsOwnerAloneWhateverTheUmask) {
    const mode_t old = ::umask(0);
    const bool saved = SaveSmtpPassword("s3cret pass");
    ::umask(old);
    ASSERT_TRUE(saved);
    EXPECT_EQ(IPPassword.get(), "s3cret pass");
    EXPECT_EQ(ReadFile(file()), "s3cret pass");
    EXPECT_EQ(mode(), 0600u);

    IPPassword.set("");
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "s3cret pass");
}

TEST_F(SmtpPasswordTest, PasswordsThatCannotBeStoredAreRefused) {
    ASSERT_TRUE(SaveSmtpPassword("first"));
    EXPECT_FALSE(SaveSmtpPassword("two\nlines"));
    EXPECT_FALSE(SaveSmtpPassword(std::string(kIPPasswordMax + 1, 'p')));
    EXPECT_TRUE(SaveSmtpPassword(std::string(kIPPasswordMax, 'p')));
    EXPECT_EQ(IPPassword.get(), std::string(kIPPasswordMax, 'p'));
}

TEST_F(SmtpPasswordTest, APasswordInTheSettingsFileMovesOnceIntoItsOwnFile) {
    std::ofstream(SettingsFile(), std::ios::binary) << "[MAIL]\r\nIPAddress=mail.example.com\r\nIPPassword=secret\r\n";
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "secret");
    EXPECT_EQ(ReadFile(file()), "secret");
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(ReadFile(SettingsFile()), "[MAIL]\r\nIPAddress=mail.example.com\r\nIPPassword=\r\n");

    // The next start finds it in its own file only.
    IPPassword.set("");
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "secret");
    EXPECT_EQ(ReadFile(SettingsFile()), "[MAIL]\r\nIPAddress=mail.example.com\r\nIPPassword=\r\n");
}

TEST_F(SmtpPasswordTest, AFileOthersMayReadOrThatIsNotOursIsNotUsed) {
    ASSERT_TRUE(SaveSmtpPassword("secret"));
    ASSERT_EQ(::chmod(file().c_str(), 0640), 0);
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "");
    EXPECT_NE(log().find("Roreru-947.smtp not used"), std::string::npos);

    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "secret");

    if (::geteuid() != 0) GTEST_SKIP() << "only root can give the file away";
    ASSERT_EQ(::chown(file().c_str(), 65534, 65534), 0);
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "");
}

TEST_F(SmtpPasswordTest, NoFileNoPassword) {
    IPPassword.set("left over");
    LoadSmtpPassword();
    EXPECT_EQ(IPPassword.get(), "");
    EXPECT_EQ(log().find("Roreru-947.smtp"), std::string::npos);
}

}  // namespace
