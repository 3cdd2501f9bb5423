// Operating-system services: single instance, names, documents, beep, shutdown,
// salted hashes.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/append_file.hpp"
#include "platform/system/beep.hpp"
#include "platform/system/file_lock.hpp"
#include "platform/system/host_user.hpp"
#include "platform/system/instance_lock.hpp"
#include "platform/system/open_document.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/secret_hash.hpp"
#include "platform/system/shutdown.hpp"
#include "platform/system/termination.hpp"
#include "tests/support/fd.hpp"
#include "tests/support/logind_mock.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using testing_support::Fd;
using testing_support::LogindMock;
using testing_support::TempDir;

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // No value: the variable is unset for the scope.
    ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

// libdbus reads DBUS_SYSTEM_BUS_ADDRESS once per process and keeps it, so
// every test here uses one private address, set before the first of them
// runs: none can reach the machine's own bus, whatever the order, and the
// logind mock listens right there when a test starts it.
const std::string& PrivateSystemBusSocket() {
    static const TempDir home{"system-bus"};
    static const std::string socket = home.path() + "/system_bus_socket";
    return socket;
}
[[maybe_unused]] const bool kOnPrivateSystemBus =
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + PrivateSystemBusSocket()).c_str(), 1) == 0;

class SystemTest : public ::testing::Test {
protected:
    void TearDown() override {
        sys::SetDocumentOpener(nullptr);
        sys::SetBeeper(nullptr);
        sys::SetBellFallback(nullptr);
        sys::SetShutdownHandler(nullptr);
    }
    TempDir dir{"system-test"};
};

// Exit code of a forked child that tries to take the lock: 0 taken, 1 held
// by another, 2 made nowhere.
int ChildAcquires(const std::string& directory) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        int error = 0;
        ::_exit(sys::InstanceLock::Acquire(directory, &error) ? 0 : error == EWOULDBLOCK ? 1 : 2);
    }
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file in place of the temporary folder's lock that is not the user's own
// lock: never used, never taken for a running copy, even while another open
// of it holds it. With no runtime folder there is then no lock at all.
void ExpectNotOurs(const std::string& program, const std::string& lock, int why) {
    const int holder = ::open(lock.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (holder >= 0) ::flock(holder, LOCK_EX | LOCK_NB);
    int error = 0;
    std::vector<sys::InstanceLock::NotMade> notMade;
    EXPECT_FALSE(sys::InstanceLock::Acquire(program, &error, &notMade));
    EXPECT_NE(error, EWOULDBLOCK);
    EXPECT_EQ(ChildAcquires(program), 2);
    if (holder >= 0) ::close(holder);
    ASSERT_EQ(notMade.size(), 2u);
    EXPECT_EQ(notMade[0].path, program + "/roreru947.lock");
    EXPECT_EQ(notMade[1].path, lock);
    EXPECT_EQ(notMade[1].error, why);
}

TEST_F(SystemTest, SaltedHashesAreCheckedOnlyWithinTheIterationBand) {
    EXPECT_TRUE(sys::SaltedHash("pw").starts_with("pbkdf2-sha256$20000$"));
    EXPECT_FALSE(sys::CheckSaltedHash("px", sys::SaltedHash("pw")));
    struct Case {
        int iterations;
        bool accepted;
    } const cases[] = {{9999, false}, {10000, true}, {20000, true}, {100000, true}, {100001, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.iterations);
        const std::string stored = sys::SaltedHash("pw", c.iterations);
        EXPECT_EQ(sys::HashIterationsAccepted(stored), c.accepted);
        EXPECT_EQ(sys::CheckSaltedHash("pw", stored), c.accepted);
    }
}

TEST_F(SystemTest, OnlyOneHolderOfTheInstanceLock) {
    ASSERT_FALSE(dir.path().empty());
    std::optional<sys::InstanceLock> first = sys::InstanceLock::Acquire(dir.path());
    ASSERT_TRUE(first);

    int error = 0;
    EXPECT_FALSE(sys::InstanceLock::Acquire(dir.path(), &error));
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_EQ(ChildAcquires(dir.path()), 1);

    // Moving the lock keeps it held.
    std::optional<sys::InstanceLock> moved = std::move(first);
    first.reset();
    EXPECT_EQ(ChildAcquires(dir.path()), 1);

    moved.reset();
    EXPECT_EQ(ChildAcquires(dir.path()), 0);
    EXPECT_TRUE(sys::InstanceLock::Acquire(dir.path()));
}

// SIGTERM asks for the exit instead of ending the program where it stands:
// the request waits in the pipe for the user-interface thread, and any
// thread sees it meanwhile. In a child, so this process keeps its own SIGTERM.
TEST_F(SystemTest, ATerminationSignalIsKeptForTheExitInsteadOfEndingTheProgram) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const auto check = [](bool holds, int code) {
            if (!holds) ::_exit(code);
        };
        check(!sys::TerminationSignalled(), 10);
        const int fd = sys::CatchTerminationSignal();
        check(fd >= 0, 11);
        check(!sys::TerminationSignalled(), 12);
        // A signal a process sends itself arrives before kill returns.
        check(::kill(::getpid(), SIGTERM) == 0, 13);
        check(sys::TerminationSignalled(), 14);
        pollfd ready{fd, POLLIN, 0};
        check(::poll(&ready, 1, 0) == 1, 15);
        check(sys::CatchTerminationSignal() == fd, 16);
        check(::kill(::getpid(), SIGTERM) == 0 && sys::TerminationSignalled(), 17);
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(SystemTest, InstanceLockInAMissingDirectoryFailsWithItsReason) {
    // Nowhere else either: not even root may make a file in /sys.
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv temp("TMPDIR", "/sys/kernel");
    int error = 0;
    EXPECT_FALSE(sys::InstanceLock::Acquire(dir.path() + "/missing", &error));
    EXPECT_EQ(error, ENOENT);
}

TEST_F(SystemTest, AProgramDirectoryWithoutRoomForTheLockIsLockedFromTheRuntimeDirectory) {
    // Not even root may make a file in /sys.
    const std::string runtime = dir.path() + "/runtime", temp = dir.path() + "/temp";
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(temp);
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tempEnv("TMPDIR", temp);
    std::optional<sys::InstanceLock> first = sys::InstanceLock::Acquire("/sys");
    EXPECT_TRUE(first);
    int error = 0;
    EXPECT_FALSE(sys::InstanceLock::Acquire("/sys", &error));
    EXPECT_EQ(error, EWOULDBLOCK);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(runtime), std::filesystem::directory_iterator()), 1);
    // Another program directory has a lock of its own.
    EXPECT_TRUE(sys::InstanceLock::Acquire("/sys/kernel"));
    // Without a runtime directory, the temporary folder holds it.
    ::unsetenv("XDG_RUNTIME_DIR");
    std::optional<sys::InstanceLock> second = sys::InstanceLock::Acquire("/sys/kernel", &error);
    EXPECT_TRUE(second);
    EXPECT_EQ(error, 0);
}

// Where the program directory has no room for its lock, the lock lives in the
// runtime folder and in the temporary folder, as a file of the user's own;
// only another running copy holding it refuses a start.
TEST_F(SystemTest, AnInstanceLockFallsBackAndOnlyAnotherHolderRefusesAStart) {
    const std::string runtime = dir.path() + "/runtime", temp = dir.path() + "/temp";
    std::filesystem::create_directory(runtime);
    std::filesystem::create_directory(temp);
    const std::string program = "/sys";  // no file can be made there
    const auto files = [](const std::string& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        return names;
    };
    const struct {
        const char* name;
        std::optional<std::string> runtime, temp;  // the environment of the first copy
        std::optional<std::string> secondRuntime, secondTemp;  // and of the second one
        int second;  // what the second copy gets (ChildAcquires)
    } cases[] = {
        {"runtime and temporary folder", runtime, temp, runtime, temp, 1},
        {"no runtime folder", std::nullopt, temp, std::nullopt, temp, 1},
        {"the second copy without the runtime folder", runtime, temp, std::nullopt, temp, 1},
        {"the second copy with it", std::nullopt, temp, runtime, temp, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<sys::InstanceLock> first;
        {
            ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", c.runtime);
            ScopedEnv tempEnv("TMPDIR", c.temp);
            int error = -1;
            first = sys::InstanceLock::Acquire(program, &error);
            ASSERT_TRUE(first);
            EXPECT_EQ(error, 0);
        }
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", c.secondRuntime);
        ScopedEnv tempEnv("TMPDIR", c.secondTemp);
        EXPECT_EQ(ChildAcquires(program), c.second);
        first.reset();
        EXPECT_EQ(ChildAcquires(program), 0) << "let go with the first copy";
    }

    // The temporary folder's lock: named for this user, 0600, one of its own.
    const auto names = files(temp);
    ASSERT_EQ(names.size(), 1u);
    const std::string lock = temp + "/" + names[0];
    EXPECT_EQ(names[0].rfind("roreru947-" + std::to_string(::geteuid()) + "-", 0), 0u) << names[0];
    struct stat st {};
    ASSERT_EQ(::stat(lock.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A file in its place that is not the user's own lock: the program starts
    // without a lock.
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv tempEnv("TMPDIR", temp);
    const std::string elsewhere = dir.path() + "/elsewhere";
    WriteFile(elsewhere, "theirs");
    const struct {
        const char* name;
        bool needsRoot;  // to give a file away
        std::function<void()> put;
        int error;
    } strangers[] = {
        {"a link", false, [&] { ASSERT_EQ(::symlink(elsewhere.c_str(), lock.c_str()), 0); }, ELOOP},
        {"a second name of another file", false, [&] { ASSERT_EQ(::link(elsewhere.c_str(), lock.c_str()), 0); },
         EPERM},
        {"another user's file", true,
         [&] {
             WriteFile(lock, "");
             ASSERT_EQ(::chmod(lock.c_str(), 0666), 0);
             ASSERT_EQ(::chown(lock.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)), 0);
         },
         EPERM},
        {"a fifo", false, [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, sys::kNotRegularFile},
    };
    for (const auto& s : strangers) {
        if (s.needsRoot && ::geteuid() != 0) continue;
        SCOPED_TRACE(s.name);
        std::filesystem::remove(lock);
        s.put();
        ExpectNotOurs(program, lock, s.error);
    }
    EXPECT_EQ(testing_support::ReadFile(elsewhere), "theirs");
}

// The exit code of fn run in a forked child.
int InChild(const std::function<int()>& fn) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(fn());
    int status = -1;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a forked child, ways to be refused writing a program folder. As root,
// permission bits refuse nothing, so root's child becomes another user, and
// every folder on its way must be open to it.
bool BecomeAnotherUserAsRoot() {
    return ::geteuid() != 0 || (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0);
}
bool SeeFolderOnAReadOnlyFileSystem(const std::string& folder) {
    return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           ::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

// The program folder's lock file when this user may only read it: another
// user's copy made it, or the folder is on a read-only file system. It still
// tells a running copy, and a lock taken on it still excludes; a lock file
// that is not there at all leaves the lock to the private places alone.
TEST_F(SystemTest, ALockFileThatMayOnlyBeReadIsLockedAllTheSame) {
    const bool root = ::geteuid() == 0;
    // The child that tries the lock may have to be another user: every
    // folder on its way is open to it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string runtime = dir.path() + "/runtime", temp = dir.path() + "/temp";
    for (const std::string& folder : {runtime, temp}) {
        std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    }
    ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime);
    ScopedEnv tempEnv("TMPDIR", temp);

    // How the child comes to be refused writing.
    const struct {
        const char* name;
        int refusal;
        bool needsRoot;
        std::function<bool(const std::string& folder)> enter;  // in the child
    } ways[] = {
        {"another user's lock file", EACCES, false, [](const std::string&) { return BecomeAnotherUserAsRoot(); }},
        {"a read-only file system", EROFS, true, SeeFolderOnAReadOnlyFileSystem},
    };
    // What the child gets: 0 locked in the folder, the lock keeping another
    // open out; 1 another copy holds it; 2 no lock; 3 locked only in the
    // private places, with the reason the folder's lock file gave (the way's
    // refusal unless `why`); 9 the child could not be refused writing, so the
    // case proves nothing.
    enum Holder { Nobody, AnotherProcess, AnotherOpen, NoFile, Fifo };
    const struct {
        const char* name;
        Holder holder;
        int got;
        int why = 0;
    } holders[] = {
        {"nobody holds it", Nobody, 0},
        {"another process holds it", AnotherProcess, 1},
        {"another open in the same process holds it", AnotherOpen, 1},
        {"there is none", NoFile, 3},
        // Opened to be read as any own file is: without waiting for a writer.
        {"a fifo in its place", Fifo, 3, sys::kNotRegularFile},
    };
    int n = 0;
    for (const auto& way : ways) {
        if (way.needsRoot && !root) continue;
        for (const auto& h : holders) {
            // A read-only file system still lets a fifo be opened for writing.
            if (h.holder == Fifo && way.refusal == EROFS) continue;
            SCOPED_TRACE(std::string(way.name) + ", " + h.name);
            const std::string program = dir.path() + "/program-" + std::to_string(++n);
            const std::string lock = program + "/roreru947.lock";
            std::filesystem::create_directory(program);
            Fd holder;
            if (h.holder == Fifo) {
                ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
            } else if (h.holder != NoFile) {
                WriteFile(lock, "");
            }
            // As a copy of another user's leaves it; one's own is only refused when read-only.
            if (h.holder != NoFile) {
                ASSERT_EQ(::chmod(lock.c_str(), root ? 0644 : 0444), 0);
            }
            if (h.holder == AnotherProcess) {
                holder = Fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
                ASSERT_EQ(::flock(holder.get(), LOCK_EX | LOCK_NB), 0);
            }
            ASSERT_EQ(::chmod(program.c_str(), 0555), 0);
            const int got = InChild([&] {
                if (!way.enter(program)) return 9;
                // Refused writing, as the case says.
                const int probe = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0644);
                if (probe >= 0 || errno != way.refusal) return 9;
                Fd other;
                if (h.holder == AnotherOpen) {
                    other = Fd(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
                    if (::flock(other.get(), LOCK_EX | LOCK_NB) != 0) return 9;
                }
                int error = -1;
                std::vector<sys::InstanceLock::NotMade> notMade;
                const auto taken = sys::InstanceLock::Acquire(program, &error, &notMade);
                if (!taken) return error == EWOULDBLOCK ? 1 : 2;
                if (!notMade.empty())
                    return notMade[0].path == lock && notMade[0].error == (h.why ? h.why : way.refusal) ? 3 : 4;
                const Fd again(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
                return ::flock(again.get(), LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK ? 0 : 5;
            });
            EXPECT_EQ(got, h.got);
        }
    }
}

// Whatever the program folder's lock file is, and whatever becomes of it
// while a copy runs (another user's copy makes it, or it is deleted), a
// second copy of the same user is refused, by another open or another process
// alike, and a copy alone starts. Only a lock file the copies may write does
// without the user's own files.
TEST_F(SystemTest, ARunningCopyIsFoundWhateverBecomesOfTheLockFile) {
    const bool root = ::geteuid() == 0;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    enum Way { Writable, ByPermission, ReadOnlyFileSystem };
    enum Change { None, Deleted, Made };
    const struct {
        const char* name;
        Way way;        // how the copies may open the folder's lock file
        bool there;     // the lock file when the first copy starts
        Change change;  // what becomes of it while the first copy runs
        bool own;       // the user's own files are locked too
    } cases[] = {
        {"no lock file, the folder writable", Writable, false, None, false},
        {"a writable lock file", Writable, true, None, false},
        {"a lock file read-only by permission", ByPermission, true, None, true},
        {"a lock file on a read-only file system", ReadOnlyFileSystem, true, None, true},
        {"deleted while held, read-only by permission", ByPermission, true, Deleted, true},
        {"deleted while held, on a read-only file system", ReadOnlyFileSystem, true, Deleted, true},
        {"made while held, in a folder it may not write", ByPermission, false, Made, true},
        {"made while held, on a read-only file system", ReadOnlyFileSystem, false, Made, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.way == ReadOnlyFileSystem && !root) continue;
        SCOPED_TRACE(c.name);
        const std::string home = dir.path() + "/case-" + std::to_string(++n);
        const std::string program = home + "/program", lock = program + "/roreru947.lock";
        const std::string runtime = home + "/runtime", temp = home + "/temp";
        for (const std::string& folder : {home, program, runtime, temp}) std::filesystem::create_directory(folder);
        ASSERT_EQ(::chmod(home.c_str(), 0755), 0);
        for (const std::string& folder : {runtime, temp}) ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
        ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime);
        ScopedEnv tempEnv("TMPDIR", temp);
        // As another user's copy leaves it; one's own is only refused when read-only.
        const auto make = [&] {
            WriteFile(lock, "");
            EXPECT_EQ(::chmod(lock.c_str(), c.way == ByPermission && !root ? 0444 : 0644), 0);
        };
        const mode_t folderMode = c.way == Writable ? 0755 : 0555;
        if (c.there) make();
        ASSERT_EQ(::chmod(program.c_str(), folderMode), 0);

        int ends[2];
        ASSERT_EQ(::pipe(ends), 0);
        const Fd readyIn(ends[0]);
        Fd readyOut(ends[1]);
        ASSERT_EQ(::pipe(ends), 0);
        Fd goIn(ends[0]);
        const Fd goOut(ends[1]);
        // The first copy, in a child: 0 all as the case says; 9 it could not
        // be refused writing, so the case proves nothing; 10 it did not
        // start; 11 another open was not refused; 12 another process was not
        // refused; 13 no copy could start once it let go.
        const pid_t pid = ::fork();
        if (pid == 0) {
            const auto first = [&] {
                if (c.way == ByPermission && !BecomeAnotherUserAsRoot()) return 9;
                if (c.way == ReadOnlyFileSystem && !SeeFolderOnAReadOnlyFileSystem(program)) return 9;
                if (c.way != Writable) {
                    const int probe = ::open(lock.c_str(), O_RDWR | O_CREAT | O_NONBLOCK, 0644);
                    if (probe >= 0 || errno != (c.way == ByPermission ? EACCES : EROFS)) return 9;
                }
                int error = -1;
                std::optional<sys::InstanceLock> held = sys::InstanceLock::Acquire(program, &error);
                if (!held || error != 0) return 10;
                // Told to go on once the lock file has changed.
                char go = 0;
                if (::write(readyOut.get(), "+", 1) != 1 || ::read(goIn.get(), &go, 1) != 1) return 9;
                if (sys::InstanceLock::Acquire(program, &error) || error != EWOULDBLOCK) return 11;
                if (ChildAcquires(program) != 1) return 12;
                held.reset();
                return sys::InstanceLock::Acquire(program, &error) && error == 0 ? 0 : 13;
            };
            ::_exit(first());
        }
        readyOut.reset();
        goIn.reset();
        char ready = 0;
        if (::read(readyIn.get(), &ready, 1) == 1) {
            // By someone who may write the folder.
            EXPECT_EQ(::chmod(program.c_str(), 0755), 0);
            if (c.change == Deleted) {
                EXPECT_EQ(::unlink(lock.c_str()), 0);
            } else if (c.change == Made) {
                make();
            }
            EXPECT_EQ(::chmod(program.c_str(), folderMode), 0);
            EXPECT_EQ(::write(goOut.get(), "+", 1), 1);
        }
        int status = -1;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
        for (const std::string& folder : {runtime, temp}) {
            EXPECT_EQ(!std::filesystem::is_empty(folder), c.own) << folder;
        }
    }
}

TEST_F(SystemTest, ANewFileIsMadeOnlyWhereNoneIsAndAFileLockHasOneHolder) {
    const std::string report = dir.path() + "/report.txt";
    int error = -1;
    EXPECT_TRUE(sys::CreateNewFile(report, &error));
    EXPECT_EQ(error, 0);
    std::ofstream(report, std::ios::app) << "kept";
    EXPECT_FALSE(sys::CreateNewFile(report, &error));
    EXPECT_EQ(error, EEXIST);
    // Not through a link either.
    ASSERT_EQ(::symlink((dir.path() + "/elsewhere.txt").c_str(), (dir.path() + "/link.txt").c_str()), 0);
    EXPECT_FALSE(sys::CreateNewFile(dir.path() + "/link.txt", &error));
    EXPECT_FALSE(std::ifstream(dir.path() + "/elsewhere.txt").is_open());
    std::ifstream in(report);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "kept");

    const std::string lockPath = dir.path() + "/counter.lock";
    auto first = sys::FileLock::TryAcquire(lockPath);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->readOnly());
    EXPECT_FALSE(sys::FileLock::TryAcquire(lockPath, &error));
    EXPECT_EQ(error, EWOULDBLOCK);
    first.reset();
    EXPECT_TRUE(sys::FileLock::TryAcquire(lockPath, &error));
    EXPECT_FALSE(sys::FileLock::TryAcquire(dir.path() + "/missing/counter.lock", &error));
    EXPECT_EQ(error, ENOENT);
}

// A file is read by its own name, whole and bounded, and only a regular one:
// a fifo in its place neither holds the reader nor is read.
TEST_F(SystemTest, AnOwnFileIsReadBoundedAndNeverThroughALink) {
    const std::string at = dir.path() + "/";
    WriteFile(at + "six", "123456");
    ASSERT_EQ(::symlink((at + "six").c_str(), (at + "link").c_str()), 0);
    ASSERT_EQ(::mkfifo((at + "fifo").c_str(), 0600), 0);
    const struct {
        const char* name;
        std::size_t max;
        int error;
        const char* text;
    } cases[] = {
        {"six", 6, 0, "123456"},     {"six", 5, EFBIG, "12345"}, {"link", 6, ELOOP, ""},
        {"missing", 6, ENOENT, ""}, {"fifo", 6, EINVAL, ""},    {"", 6, EISDIR, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "old";
        EXPECT_EQ(sys::ReadOwnFile(at + c.name, c.max, text), c.error);
        EXPECT_EQ(text, c.text);
    }
    EXPECT_EQ(sys::CanOpenOwnFile(at + "link", O_RDONLY), ELOOP);
    EXPECT_EQ(sys::EmptyOwnFile(at + "link"), ELOOP);
    EXPECT_EQ(sys::EmptyOwnFile(at + "empty"), 0);
    std::string text = "old";
    EXPECT_EQ(sys::ReadOwnFile(at + "empty", 6, text), 0);
    EXPECT_EQ(text, "");
    EXPECT_EQ(sys::ReadOwnFile(at + "six", 6, text), 0) << "the link's file untouched";
    EXPECT_EQ(sys::OwnFileErrorText(ELOOP), "the file is a symbolic link; not opened");
}

// Whatever an opening asks for, only a regular file is opened: a fifo (read
// by someone or not), a folder or a device in its place is refused at once,
// never waited on, and told as not a regular file.
TEST_F(SystemTest, AnOwnFileThatIsNotARegularFileIsRefusedWithoutWaiting) {
    const std::string at = dir.path() + "/";
    ASSERT_EQ(::mkfifo((at + "fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((at + "read fifo").c_str(), 0600), 0);
    const Fd reader(::open((at + "read fifo").c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_GE(reader.get(), 0);
    ASSERT_TRUE(std::filesystem::create_directory(at + "folder"));
    const struct {
        const char* name;
        std::string path;
        int error;
    } kinds[] = {
        {"fifo", at + "fifo", sys::kNotRegularFile},
        {"fifo someone reads", at + "read fifo", sys::kNotRegularFile},
        {"folder", at + "folder", EISDIR},
        {"device", "/dev/null", sys::kNotRegularFile},
    };
    const int flagSets[] = {O_RDONLY, O_WRONLY | O_CREAT | O_APPEND, O_RDWR | O_CREAT, O_WRONLY | O_CREAT | O_TRUNC};
    // The opening runs aside; should it wait, the fifo's other end is opened
    // so it ends, and the wait is the failure.
    const auto opens = [](const std::string& path, const std::function<int()>& open) {
        auto result = std::async(std::launch::async, open);
        if (result.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            const Fd release(::open(path.c_str(), O_RDWR | O_NONBLOCK));
            result.wait();
            ADD_FAILURE() << "waited for the other end of " << path;
        }
        return result.get();
    };
    for (const auto& k : kinds) {
        for (const int flags : flagSets) {
            SCOPED_TRACE(std::string(k.name) + " flags " + std::to_string(flags));
            const int error = opens(k.path, [&] {
                const int fd = sys::OpenOwnFile(k.path, flags);
                const int why = errno;
                if (fd >= 0) ::close(fd);
                return fd >= 0 ? 0 : why;
            });
            EXPECT_EQ(error, k.error);
            EXPECT_EQ(sys::OwnFileErrorText(error), "the file is not a regular file; not opened");
        }
        SCOPED_TRACE(k.name);
        EXPECT_EQ(opens(k.path, [&] { return sys::CanOpenOwnFile(k.path, O_WRONLY | O_APPEND); }), k.error);
        EXPECT_EQ(opens(k.path, [&] {
                      std::string text;
                      return sys::ReadOwnFile(k.path, 6, text);
                  }),
                  k.error);
        EXPECT_EQ(opens(k.path, [&] { return sys::EmptyOwnFile(k.path); }), k.error);
        EXPECT_FALSE(opens(k.path, [&] {
            sys::AppendFile file;
            return file.open(k.path, "header\n") ? 1 : 0;
        }));
    }
    // The program directory's appends (debug and temperature logs) too.
    sys::SetProgramDir(dir.path());
    EXPECT_EQ(opens(at + "fifo", [] { return static_cast<int>(sys::AppendToProgramFile("fifo", "line\n")); }),
              static_cast<int>(sys::AppendResult::NotOpened));
    sys::SetProgramDir("");
    char buffer[16];
    EXPECT_LT(::read(reader.get(), buffer, sizeof buffer), 1) << "nothing written into a fifo";

    // A regular file opens, and waits as an ordinary file does unless asked not to.
    const int plain = sys::OpenOwnFile(at + "plain", O_WRONLY | O_CREAT | O_APPEND);
    ASSERT_GE(plain, 0);
    EXPECT_EQ(::fcntl(plain, F_GETFL) & O_NONBLOCK, 0);
    ::close(plain);
    const int asked = sys::OpenOwnFile(at + "plain", O_RDONLY | O_NONBLOCK);
    ASSERT_GE(asked, 0);
    EXPECT_NE(::fcntl(asked, F_GETFL) & O_NONBLOCK, 0);
    ::close(asked);
}

TEST_F(SystemTest, HostAndUserNamesAreKnown) {
    const std::optional<std::string> host = sys::HostName();
    ASSERT_TRUE(host);
    EXPECT_FALSE(host->empty());
    EXPECT_FALSE(sys::LoginUserName().empty());
}

TEST_F(SystemTest, OnlyExistingDocumentsReachTheOpener) {
    std::vector<std::string> opened;
    bool answer = true;
    sys::SetDocumentOpener([&](const std::string& path) {
        opened.push_back(path);
        return answer;
    });
    const std::string manual = dir.path() + "/User Manual.pdf";

    EXPECT_FALSE(sys::OpenDocument(manual));
    EXPECT_TRUE(opened.empty());

    WriteFile(manual, "%PDF");
    EXPECT_TRUE(sys::OpenDocument(manual));
    answer = false;
    EXPECT_FALSE(sys::OpenDocument(manual));
    EXPECT_EQ(opened, (std::vector<std::string>{manual, manual}));
}

// The real opener against a stand-in xdg-open that reports its arguments
// through a fifo: the path arrives as one argument, untouched by any shell.
TEST_F(SystemTest, ViewerGetsThePathAsItsOnlyArgument) {
    const std::string bin = dir.path() + "/bin";
    const std::string fifo = dir.path() + "/report";
    ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" + fifo + "'\n");
    ASSERT_EQ(::chmod((bin + "/xdg-open").c_str(), 0700), 0);
    const std::string document = dir.path() + "/a b;$(touch x)'.pdf";
    WriteFile(document, "%PDF");

    // Opened before the spawn so the child's write does not wait for us.
    Fd report(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_GE(report.get(), 0);
    {
        ScopedEnv path("PATH", bin);
        ASSERT_TRUE(sys::OpenDocument(document));
    }
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (testing_support::WaitReadable(report.get(), deadline)) {
        char buf[256];
        const ssize_t n = ::read(report.get(), buf, sizeof buf);
        if (n == 0) break;
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(got, "1|" + document);

    ScopedEnv path("PATH", dir.path() + "/nowhere");
    EXPECT_FALSE(sys::OpenDocument(document));
}

TEST_F(SystemTest, BeeperSeamReplacesTheTone) {
    std::vector<std::pair<double, double>> tones;
    int bells = 0;
    sys::SetBeeper([&](double hz, double seconds) { tones.emplace_back(hz, seconds); });
    sys::SetBellFallback([&] { ++bells; });
    sys::Beep(490, 0.2);
    EXPECT_EQ(tones, (std::vector<std::pair<double, double>>{{490, 0.2}}));
    EXPECT_EQ(bells, 0);
}

// The sound system is chosen by ALSA's configuration: a null device stands
// for a working card (it swallows the tone at once), an empty configuration
// for a machine without one.
TEST_F(SystemTest, BellRingsOnlyWithoutASoundDevice) {
    struct Case {
        const char* config;
        bool fallbackSet;
        int bells;
    };
    const Case cases[] = {
        {"pcm.!default { type null }\n", true, 0},
        {"", true, 1},
        {"", false, 0},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        // A new file each time: ALSA reloads a configuration only when its
        // file list or their times change.
        const std::string config = dir.path() + "/asound" + std::to_string(row++) + ".conf";
        WriteFile(config, c.config);
        ScopedEnv env("ALSA_CONFIG_PATH", config);
        int bells = 0;
        sys::SetBellFallback(c.fallbackSet ? std::function<void()>([&] { ++bells; }) : nullptr);
        sys::Beep(490, 0.2);
        EXPECT_EQ(bells, c.bells);
    }
}

TEST_F(SystemTest, ShutdownSeamGetsTheRequestAndGivesItsResult) {
    std::vector<sys::ShutdownRequest> seen;
    int result = 0;
    sys::SetShutdownHandler([&](const sys::ShutdownRequest& r) {
        seen.push_back(r);
        return result;
    });
    EXPECT_EQ(sys::RequestShutdown({"System is shutting down. ", 30, true, false}), 0);
    result = 5;
    EXPECT_EQ(sys::RequestShutdown({"x", 0, false, true}), 5);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].message, "System is shutting down. ");
    EXPECT_EQ(seen[0].noticeSeconds, 30);
    EXPECT_TRUE(seen[0].forceAppsClosed);
    EXPECT_FALSE(seen[0].reboot);
    EXPECT_TRUE(seen[1].reboot);
}

TEST_F(SystemTest, RealShutdownFailsWithoutASystemBus) {
#if defined(__SANITIZE_THREAD__)
    // Qt's bus thread wakes through an eventfd inside uninstrumented Qt, which
    // ThreadSanitizer takes for a race; the address and UB sanitizers run it.
    GTEST_SKIP() << "Qt D-Bus thread is not instrumented";
#endif
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + PrivateSystemBusSocket());
    // Even if a bus were reached, a notice of ten years powers nothing off.
    EXPECT_NE(sys::RequestShutdown({"test", 10 * 365 * 24 * 3600, true, false}), 0);
}

// logind itself, on a private bus in place of the system bus: the wall
// message comes first, then the power-off at now plus the notice; a refusal
// comes back as a failure, and the same request asked again goes through.
TEST_F(SystemTest, RealShutdownAsksLogindAndReportsItsRefusal) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "Qt D-Bus thread is not instrumented";
#endif
    if (!LogindMock::Available()) GTEST_SKIP() << "/usr/bin/python3 cannot import dbusmock (make deps installs it)";
    LogindMock logind(PrivateSystemBusSocket());
    ASSERT_TRUE(logind.ready()) << logind.output();
    ScopedEnv bus("DBUS_SYSTEM_BUS_ADDRESS", logind.address());

    const sys::ShutdownRequest request{"System is shutting down. ", 30, true, false};
    ASSERT_EQ(sys::RequestShutdown(request), 0) << logind.output();
    auto calls = logind.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "SetWallMessage");
    EXPECT_EQ(calls[0].args, "\"System is shutting down. \" True");
    EXPECT_EQ(calls[1].method, "ScheduleShutdown");
    const std::string kind = "\"poweroff\" ";
    ASSERT_EQ(calls[1].args.rfind(kind, 0), 0u) << calls[1].args;
    const std::uint64_t usec = std::stoull(calls[1].args.substr(kind.size()));
    // Counted from when the request was made, which the mock sees a moment
    // later; its clock is logged in milliseconds.
    const double notice = static_cast<double>(usec) / 1e6 - calls[1].time;
    EXPECT_GT(notice, 29.0);
    EXPECT_LE(notice, 30.001);

    // Asked again while it is pending: the pending power-off stands (a new
    // request would put it back); one that comes sooner replaces it.
    EXPECT_EQ(sys::RequestShutdown(request), 0);
    EXPECT_EQ(logind.calls().size(), 2u);
    EXPECT_EQ(sys::RequestShutdown({"System is shutting down. ", 5, true, false}), 0);
    ASSERT_EQ(logind.calls().size(), 4u);

    // Cancelled from outside: the next request schedules again, and a
    // refused one is reported.
    ASSERT_TRUE(logind.cancelScheduledShutdown());
    logind.refuseScheduleShutdown();
    EXPECT_NE(sys::RequestShutdown(request), 0);
    logind.acceptScheduleShutdown();
    EXPECT_EQ(sys::RequestShutdown(request), 0);
    calls = logind.calls();
    std::vector<std::string> methods;
    for (const auto& call : calls) methods.push_back(call.method);
    EXPECT_EQ(methods, (std::vector<std::string>{"SetWallMessage", "ScheduleShutdown", "SetWallMessage",
                                                 "ScheduleShutdown", "CancelScheduledShutdown", "SetWallMessage",
                                                 "ScheduleShutdown", "SetWallMessage", "ScheduleShutdown"}));
}

}  // namespace
