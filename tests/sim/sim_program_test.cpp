// Runs roreru947-sim as a child process and talks to it the way the monitor
// does: through the pseudo-terminal behind its link, and through its control
// lines on standard input.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// Generous: the program may run under a sanitizer on a busy machine.
constexpr auto kPatience = std::chrono::seconds(10);

const Bytes kGaugeRequest{0x02, 0x95, 0x6B};

int msLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

class TempDir {
public:
    TempDir() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/sim_program_test.XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            reset();
            fd_ = o.fd_;
            o.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// The simulator as a child process with pipes on its standard input and output.
class SimProcess {
public:
    explicit SimProcess(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        Fd childIn(in[0]), childOut(out[1]);
        toChild_ = Fd(in[1]);
        fromChild_ = Fd(out[0]);

        std::vector<std::string> argStrings{SIM_PROGRAM};
        argStrings.insert(argStrings.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStrings) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envStrings(extraEnv);
        for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);  // earlier entries win
        std::vector<char*> envp;
        for (auto& e : envStrings) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
        if (::posix_spawn(&pid_, SIM_PROGRAM, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::fcntl(fromChild_.get(), F_SETFL, O_NONBLOCK);
    }

    ~SimProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        if (!waitExit(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    std::optional<std::string> readLine() {
        const auto deadline = Clock::now() + kPatience;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{fromChild_.get(), POLLIN, 0};
            if (::poll(&p, 1, msLeft(deadline)) <= 0) return std::nullopt;
            char buf[512];
            const ssize_t n = ::read(fromChild_.get(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }

    // Sends one control line and returns every answer line up to "ok" or "error ...".
    std::vector<std::string> control(const std::string& line) {
        const std::string text = line + "\n";
        std::vector<std::string> answer;
        if (::write(toChild_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return answer;
        while (auto l = readLine()) {
            answer.push_back(*l);
            if (*l == "ok" || l->rfind("error", 0) == 0) break;
        }
        return answer;
    }

    void closeInput() { toChild_.reset(); }

    // Waits for the child to end; true with its exit status in `status`.
    bool waitExit(std::chrono::milliseconds patience, int* status = nullptr) {
        const auto deadline = Clock::now() + patience;
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                if (status) *status = st;
                return true;
            }
            if (r < 0 || Clock::now() >= deadline) return false;
            // A pidfd turns readable when the child ends.
            Fd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
            pollfd p{pidfd.get(), POLLIN, 0};
            if (pidfd.get() < 0 || ::poll(&p, 1, msLeft(deadline)) < 0) return false;
        }
    }

private:
    pid_t pid_ = -1;
    Fd toChild_, fromChild_;
    std::string buffer_;
};

// The host's side of the port, raw like the monitor's serial backend.
Fd openPort(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return fd;
    termios tio{};
    ::tcgetattr(fd.get(), &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(fd.get(), TCSANOW, &tio);
    return fd;
}

// Writes a request and collects the reply until `expected` bytes came or the patience ran out.
Bytes exchange(const Fd& port, const Bytes& request, std::size_t expected,
               std::chrono::milliseconds patience = kPatience) {
    if (::write(port.get(), request.data(), request.size()) != static_cast<ssize_t>(request.size())) return {};
    Bytes reply;
    const auto deadline = Clock::now() + patience;
    while (reply.size() < expected) {
        pollfd p{port.get(), POLLIN, 0};
        if (::poll(&p, 1, msLeft(deadline)) <= 0) break;
        std::uint8_t buf[64];
        const ssize_t n = ::read(port.get(), buf, sizeof buf);
        if (n <= 0) break;
        reply.insert(reply.end(), buf, buf + n);
    }
    return reply;
}

const Bytes kGaugeLevel16{0x20, 0x10, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xEA};
const Bytes kGaugeLevel5{0x20, 0x05, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xF5};
const std::vector<std::string> kOk{"ok"};

TEST(SimProgram, ServesThePortFollowsControlLinesAndUnplugs) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string link = dir.path() + "/port";
    SimProcess sim({"--link", link});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.readLine(), link);

    Fd port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel16);

    EXPECT_EQ(sim.control("level 5"), kOk);
    EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel5);
    EXPECT_EQ(sim.control("status 0x4001 32"), kOk);
    EXPECT_EQ(exchange(port, {0x02, 0x94, 0x6C}, 6), (Bytes{0x20, 0x40, 0x01, 0x00, 0x20, 0x7F}));

    const auto bad = sim.control("level lots");
    ASSERT_EQ(bad.size(), 1u);
    EXPECT_EQ(bad[0].rfind("error ", 0), 0u);
    EXPECT_EQ(sim.control("requests"), (std::vector<std::string>{"02 95 6B", "02 95 6B", "02 94 6C", "ok"}));
    EXPECT_EQ(sim.control("malformed"), (std::vector<std::string>{"0", "ok"}));

    // Unplugged: the path is gone and the open port is dead.
    EXPECT_EQ(sim.control("unplug"), kOk);
    EXPECT_FALSE(pathExists(link));
    EXPECT_EQ(::write(port.get(), kGaugeRequest.data(), kGaugeRequest.size()), -1);

    // Plugged again: a new port behind the same path.
    EXPECT_EQ(sim.control("plug"), kOk);
    port = openPort(link);
    ASSERT_GE(port.get(), 0) << std::strerror(errno);
    EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel5);

    EXPECT_EQ(sim.control("quit"), kOk);
    int status = -1;
    ASSERT_TRUE(sim.waitExit(kPatience, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(pathExists(link));
}

TEST(SimProgram, EndsOnEndOfInputUnlessToldToStayAndRemovesItsLink) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    {
        // Default link path under TMPDIR, named after the process.
        SimProcess sim({}, {"TMPDIR=" + dir.path()});
        ASSERT_TRUE(sim.started());
        const std::string link = dir.path() + "/roreru947-sim-" + std::to_string(sim.pid());
        ASSERT_EQ(sim.readLine(), link);
        EXPECT_TRUE(pathExists(link));
        sim.closeInput();
        int status = -1;
        ASSERT_TRUE(sim.waitExit(kPatience, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(pathExists(link));
    }
    {
        const std::string link = dir.path() + "/stay";
        SimProcess sim({"--stay", "--link", link});
        ASSERT_TRUE(sim.started());
        ASSERT_EQ(sim.readLine(), link);
        sim.closeInput();
        Fd port = openPort(link);
        EXPECT_EQ(exchange(port, kGaugeRequest, 8), kGaugeLevel16);
        ::kill(sim.pid(), SIGTERM);
        int status = -1;
        ASSERT_TRUE(sim.waitExit(kPatience, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_FALSE(pathExists(link));
    }
}

TEST(SimProgram, RunsAScriptWithWaits) {
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string script = dir.path() + "/demo.txt";
    std::ofstream(script) << "# demo\nlevel 3\nwait 0.2\nlevel 4\n";
    const std::string link = dir.path() + "/port";
    SimProcess sim({"--script", script, "--link", link});
    ASSERT_TRUE(sim.started());
    ASSERT_EQ(sim.readLine(), link);
    sim.closeInput();  // a script keeps the program running

    Fd port = openPort(link);
    const Bytes first = exchange(port, kGaugeRequest, 8);
    ASSERT_EQ(first.size(), 8u);
    EXPECT_TRUE(first[1] == 3 || first[1] == 4);
    Bytes reply;
    const auto deadline = Clock::now() + kPatience;
    do reply = exchange(port, kGaugeRequest, 8);
    while (reply.size() == 8 && reply[1] != 4 && Clock::now() < deadline);
    EXPECT_EQ(reply, (Bytes{0x20, 0x04, 0x00, 0x78, 0x00, 0x5C, 0x12, 0xF6}));
}

}  // namespace
