/*
 * Tests the INI profile reader and writer. Lookups ignore the case of section and key names, trim
 * unquoted values and take the first of two equal keys, whatever the line ends. Writes change only
 * their own line, keep each line's end, and refuse names or values that would break the layout.
 * Unwritable, read-only and oversized files fail without being changed. Each test puts a file into
 * its own temporary directory, calls the profile functions on it, and compares the result or the
 * file's exact bytes.
 */
#include "platform/profile/profile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace fs = std::filesystem;
using profile::GetPrivateProfileString;
using profile::ReadProfileValue;
using profile::ReadProfileValueFromText;
using profile::WritePrivateProfileString;

namespace {

// Each test gets a fresh temporary directory, with path_ naming test.ini inside it; tests that
// need other places build them from dir_.
class ProfileTest : public ::testing::Test {
protected:
    // An empty path means the temporary directory could not be made, so the test stops before
    // touching any file.
    void SetUp() override { ASSERT_FALSE(tmp_.path().empty()); }

    static void Put(const std::string& path, const std::string& content) {
        // Binary mode writes every byte as given, so the CR, CR CR LF and mixed line ends of the
        // cases reach the file unchanged.
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string Get(const std::string& path) { return testing_support::ReadFile(path); }
    // The directory's file names, used to check that a write leaves nothing beside test.ini.
    std::vector<std::string> Listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
        return names;
    }

    // Declared before dir_ and path_, which are initialised from it in declaration order.
    testing_support::TempDir tmp_{"profile_test"};
    const fs::path dir_ = tmp_.path();
    const std::string path_ = (dir_ / "test.ini").string();
};

TEST_F(ProfileTest, ReadsFollowTheLookupRules) {
    // The orphan line comes before any header and belongs to no section. "[ Mail ]" has spaces
    // inside its brackets and ends its lines with LF only. The second [SYSTEM] header repeats a
    // name already seen.
    const std::string content =
        "orphan=before any section\r\n"
        "[System]\r\n"
        "  BaudRate  =  19200  \r\n"
        "Quoted=\"  padded  \"\r\n"
        "HalfQuote=\"open\r\n"
        "Empty=\r\n"
        "Url=http://host/a=b\r\n"
        "; Commented=1\r\n"
        "Dup=first\r\n"
        "Dup=second\r\n"
        "\r\n"
        "[ Mail ]\n"
        "To=a@b\n"
        "[SYSTEM]\r\n"
        "Later=in a second header of the same name\r\n";
    Put(path_, content);

    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> expected;
    };
    // Traced: "  BaudRate  =  19200  " reads as "19200" because spaces round key and value are
    // trimmed. A value in full quotes keeps its inner spaces. A lone opening quote stays part of
    // the value. Only the first '=' splits, so the Url keeps "a=b". Dup gives its first value. The
    // ';' line is no key. To belongs to Mail. Later, under the second SYSTEM header, is not found.
    const Case cases[] = {
        {"SYSTEM", "baudrate", "19200"},
        {"system", "BAUDRATE", "19200"},
        {"System", "Quoted", "  padded  "},
        {"System", "HalfQuote", "\"open"},
        {"System", "Empty", ""},
        {"System", "Url", "http://host/a=b"},
        {"System", "Dup", "first"},
        {"System", "Commented", std::nullopt},
        {"System", "To", std::nullopt},
        {"System", "orphan", std::nullopt},
        {"System", "Later", std::nullopt},
        {"mail", "to", "a@b"},
        {"Mail", "BaudRate", std::nullopt},
        {"USER", "ManualName", std::nullopt},
    };
    for (const Case& c : cases) {
        // nullopt means the key is absent, which differs from a key that is present and empty
        // ("").
        EXPECT_EQ(ReadProfileValue(c.section, c.key, path_), c.expected) << c.section << "/" << c.key;
        // Text held in memory reads by the same rules as the file.
        EXPECT_EQ(ReadProfileValueFromText(c.section, c.key, content), c.expected) << c.section << "/" << c.key;
    }
}

// Each variant holds the same keys. Reading B as absent from S shows that the [T] header was seen
// as its own line, so no line end joined two lines or left a CR inside a value.
TEST_F(ProfileTest, EveryKindOfLineEndEndsALine) {
    struct Case {
        const char* name;
        const char* content;
    };
    const Case cases[] = {
        {"CR LF", "[S]\r\nA=1\r\nCartID=C1\r\n[T]\r\nB=2\r\n"},
        {"LF", "[S]\nA=1\nCartID=C1\n[T]\nB=2"},
        {"CR CR LF", "[S]\r\r\nA=1\r\r\nCartID=C1\r\r\n[T]\r\r\nB=2\r\r\n"},
        {"CR only", "[S]\rA=1\rCartID=C1\r[T]\rB=2\r"},
        {"lone CR after the last line", "[S]\r\nA=1\r\nCartID=C1\r\n[T]\r\nB=2\r"},
        {"mixed", "[S]\rA=1\r\r\nCartID=C1\r\n\r[T]\nB=2\r"},
    };
    for (const Case& c : cases) {
        Put(path_, c.content);
        const profile::IniFile file = profile::IniFile::Read(path_);
        EXPECT_EQ(file.status(), profile::FileStatus::Ok) << c.name;
        EXPECT_EQ(file.Value("S", "A"), "1") << c.name;
        EXPECT_EQ(file.Value("S", "CartID"), "C1") << c.name;
        EXPECT_EQ(file.Value("T", "B"), "2") << c.name;
        EXPECT_EQ(file.Value("S", "B"), std::nullopt) << c.name;
    }
}

// Each value overwrites the same key. Between them the values cover leading and trailing blanks,
// quotes at either end, a lone quote, '=' and a leading ';'. All of these would change or vanish
// under the read rules unless the writer protects them.
TEST_F(ProfileTest, AWrittenValueReadsBackByteForByte) {
    const std::string values[] = {"plain", "in side", "", "  padded  ", " lead", "trail\t", "  ",
                                  "\"quoted\"", "\"", "\"\"", "\"half", "half\"", "a=b", ";x"};
    for (const std::string& value : values) {
        ASSERT_TRUE(WritePrivateProfileString("S", "k", value, path_)) << value;
        EXPECT_EQ(ReadProfileValue("S", "k", path_), value) << value;
    }
    // Quotes only where a read would change the value.
    ASSERT_TRUE(WritePrivateProfileString("S", "k", " x ", path_));
    ASSERT_TRUE(WritePrivateProfileString("S", "m", "x y", path_));
    // " x " is quoted because a read would trim it. "x y" is left bare because inner spaces
    // survive a read. A new file gets CRLF line ends.
    EXPECT_EQ(Get(path_), "[S]\r\nk=\" x \"\r\nm=x y\r\n");
}

// The default comes back only when the file, its directory or the key is missing. A key that is
// present but empty gives "".
TEST_F(ProfileTest, DefaultOnlyWhenMissing) {
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", (dir_ / "none.ini").string()), "dflt");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", (dir_ / "no" / "such.ini").string()), "dflt");
    Put(path_, "[S]\nk=\n");
    EXPECT_EQ(GetPrivateProfileString("S", "k", "dflt", path_), "");
    EXPECT_EQ(GetPrivateProfileString("S", "other", "dflt", path_), "dflt");
}

// C goes to the end of the existing SYSTEM section, before MAIL, and is not appended to the file's
// end.
TEST_F(ProfileTest, NewFileHasCrlfLines) {
    ASSERT_TRUE(WritePrivateProfileString("SYSTEM", "A", "1", path_));
    ASSERT_TRUE(WritePrivateProfileString("MAIL", "B", "", path_));
    ASSERT_TRUE(WritePrivateProfileString("SYSTEM", "C", "x y", path_));
    EXPECT_EQ(Get(path_), "[SYSTEM]\r\nA=1\r\nC=x y\r\n[MAIL]\r\nB=\r\n");
}

TEST_F(ProfileTest, WritesEditOnlyTheirOwnLine) {
    struct Case {
        const char* name;
        const char* before;
        const char* section;
        const char* key;
        const char* value;
        const char* after;
    };
    // In these cases a new line takes the line end of the file's first line, or CRLF in an empty
    // file. A last line without an end first gets that same end. A replaced line keeps its own
    // end. A new key goes after the last key of its section, ahead of any blank line.
    const Case cases[] = {
        {"replace in place", "[A]\nx=1\ny=2\n", "A", "x", "9", "[A]\nx=9\ny=2\n"},
        {"names match in any case", "[sys]\r\nKey = 1\r\n", "SYS", "KEY", "2", "[sys]\r\nKEY=2\r\n"},
        {"first of two equal keys", "[A]\nk=1\nk=2\n", "A", "k", "3", "[A]\nk=3\nk=2\n"},
        {"comments and blanks kept", "; head\n[A]\n; note\nx=1\n\n[B]\n", "A", "x", "2",
         "; head\n[A]\n; note\nx=2\n\n[B]\n"},
        {"new key ends its section", "[A]\nx=1\n\n[B]\ny=2\n", "a", "z", "3", "[A]\nx=1\nz=3\n\n[B]\ny=2\n"},
        {"new key in an empty last section", "[A]\nx=1\n[B]", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        {"new section at the end", "[A]\nx=1\n", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        {"new section after a last line without line end", "[A]\nx=1", "B", "y", "2", "[A]\nx=1\n[B]\ny=2\n"},
        {"last line without line end", "[A]\r\nx=1", "A", "y", "2", "[A]\r\nx=1\r\ny=2\r\n"},
        {"each line keeps its own end", "[A]\r\nx=1\ny=2\r\n", "A", "y", "3", "[A]\r\nx=1\ny=3\r\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[A]\nx=1\n", "A", "x", "2", "\xEF\xBB\xBF[A]\nx=2\n"},
        {"empty file", "", "A", "x", "1", "[A]\r\nx=1\r\n"},
        {"CR-only file", "[A]\rx=1\r", "A", "y", "2", "[A]\rx=1\ry=2\r"},
        {"CR CR LF file", "[A]\r\r\nx=1\r\r\n", "A", "y", "2", "[A]\r\r\nx=1\r\r\ny=2\r\r\n"},
        {"lone CR after the last line", "[A]\r\nx=1\r", "A", "x", "2", "[A]\r\nx=2\r"},
        {"new section after a lone CR", "[A]\nx=1\r", "B", "y", "2", "[A]\nx=1\r[B]\ny=2\n"},
    };
    for (const Case& c : cases) {
        Put(path_, c.before);
        EXPECT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path_)) << c.name;
        EXPECT_EQ(Get(path_), c.after) << c.name;
    }
}

// The value holds a line break, the key holds '=' or only a blank, the section holds ']' or is
// empty. Each would change the file's structure, so all five are refused and the file stays byte
// for byte as before.
TEST_F(ProfileTest, RefusesWhatWouldBreakTheLayout) {
    const std::string before = "[A]\r\nx=1\r\n";
    Put(path_, before);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "1\r\ny=2", path_));
    EXPECT_FALSE(WritePrivateProfileString("A", "x=y", "1", path_));
    EXPECT_FALSE(WritePrivateProfileString("A", " ", "1", path_));
    EXPECT_FALSE(WritePrivateProfileString("A]", "x", "1", path_));
    EXPECT_FALSE(WritePrivateProfileString("", "x", "1", path_));
    EXPECT_EQ(Get(path_), before);
}

// The four targets fail in different ways: a missing parent directory, a parent that is a plain
// file, a target that is a directory, and a directory without write permission.
TEST_F(ProfileTest, UnwritablePlacesFailQuietly) {
    Put((dir_ / "plain").string(), "not a directory");
    fs::create_directory(dir_ / "folder.ini");
    fs::create_directory(dir_ / "locked");
    ::chmod((dir_ / "locked").c_str(), 0555);
    // Permission bits do not stop root; /proc refuses new files to everyone.
    const bool lockedHolds = ::access((dir_ / "locked").c_str(), W_OK) != 0;
    // When the permission bits hold, the locked directory is used; otherwise /proc stands in, as
    // the comment above says.
    const std::string lockedDir = lockedHolds ? (dir_ / "locked").string() : "/proc";

    const std::string targets[] = {
        (dir_ / "missing" / "a.ini").string(),
        (dir_ / "plain" / "a.ini").string(),
        (dir_ / "folder.ini").string(),
        lockedDir + "/a.ini",
    };
    for (const std::string& target : targets) {
        EXPECT_FALSE(WritePrivateProfileString("A", "x", "1", target)) << target;
        // A read of each failed target also finds nothing, so a failed write leaves nothing behind
        // that could be read.
        EXPECT_EQ(ReadProfileValue("A", "x", target), std::nullopt) << target;
    }
    // No file appears in the unwritable directory, not even an empty one.
    EXPECT_FALSE(fs::exists(lockedDir + "/a.ini"));
}

// With mode 0444 the write fails, yet the file keeps its bytes and stays readable.
TEST_F(ProfileTest, ReadOnlyFileIsLeftAlone) {
    const std::string before = "[A]\nx=1\n";
    Put(path_, before);
    ::chmod(path_.c_str(), 0444);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "2", path_));
    EXPECT_EQ(Get(path_), before);
    EXPECT_EQ(ReadProfileValue("A", "x", path_), "1");
}

// The rewrite keeps mode 0640 as it was, and the directory holds only test.ini afterwards.
TEST_F(ProfileTest, RewriteKeepsPermissionsAndLeavesNoTemporaryFile) {
    Put(path_, "[A]\nx=1\n");
    ::chmod(path_.c_str(), 0640);
    ASSERT_TRUE(WritePrivateProfileString("A", "x", "2", path_));
    EXPECT_EQ(fs::status(path_).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(Listing(), std::vector<std::string>{"test.ini"});
}

// big is 8 bytes plus kMaxFileSize semicolons, so it is 8 bytes over the limit. The read reports
// TooLarge, the lookup finds nothing, and the write is refused with the size unchanged.
TEST_F(ProfileTest, OversizedFileIsNotOurs) {
    const std::string big = "[A]\nx=1\n" + std::string(profile::kMaxFileSize, ';');
    Put(path_, big);
    EXPECT_EQ(profile::IniFile::Read(path_).status(), profile::FileStatus::TooLarge);
    EXPECT_EQ(ReadProfileValue("A", "x", path_), std::nullopt);
    EXPECT_FALSE(WritePrivateProfileString("A", "x", "2", path_));
    EXPECT_EQ(fs::file_size(path_), big.size());
}

// Two threads each write 60 keys into their own section of one file. All 120 values must read back
// afterwards, so neither writer's rewrite dropped the other's lines. One file remains in the
// directory.
TEST_F(ProfileTest, ConcurrentWritersBothSurvive) {
    constexpr int kKeys = 60;
    auto writer = [this](const char* section) {
        for (int i = 0; i < kKeys; ++i) {
            const std::string key = "k" + std::to_string(i);
            EXPECT_TRUE(WritePrivateProfileString(section, key, section + std::to_string(i), path_));
        }
    };
    std::thread ui(writer, "UI");
    std::thread poll(writer, "POLL");
    ui.join();
    poll.join();
    for (int i = 0; i < kKeys; ++i) {
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(ReadProfileValue("UI", key, path_), "UI" + std::to_string(i));
        EXPECT_EQ(ReadProfileValue("POLL", key, path_), "POLL" + std::to_string(i));
    }
    EXPECT_EQ(Listing().size(), 1u);
}

TEST(ProfileFileModeTest, ANewFileIsReadableByAllAndWritableByItsOwnerWhateverTheUmask) {
    testing_support::TempDir dir{"profile_mode_test"};
    const std::string path = dir.path() + "/new.ini";
    // With umask 0 nothing is masked, so 0644 must come from the writer itself.
    const mode_t old = ::umask(0);
    const bool written = profile::WritePrivateProfileString("SYSTEM", "Key", "1", path);
    ::umask(old);
    // The umask was restored before this first assertion, so a failure cannot leave the process
    // with umask 0.
    ASSERT_TRUE(written);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
}

}  // namespace
