#pragma once
// Runs the real monitor program offscreen as a child process, against the
// emulator's pseudo-terminal, and drives it through its test control socket:
// read controls, press buttons, choose menu items, answer dialogs.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fd.hpp"
#include "tests/support/spawn.hpp"


namespace testing_support {

class MonitorProcess {
public:
    static constexpr std::chrono::seconds kPatience{20};

    // `extraEnv` holds "NAME=value" entries. Unless it names one, the system
    // bus is a socket that does not exist: no test ever reaches the machine's
    // own login manager.
    MonitorProcess(const std::string& program, const std::string& dir, const std::string& port,
                   std::vector<std::string> extraArgs = {}, std::vector<std::string> extraEnv = {})
        : socket_(dir + "/control-" + std::to_string(++instances_) + ".sock"),
          log_(dir + "/monitor-" + std::to_string(instances_) + ".out") {
        std::vector<std::string> args = {"--dir", dir, "--port", port};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "RORERU947_TEST_CONTROL=" + socket_};
        const bool namesBus = std::any_of(extraEnv.begin(), extraEnv.end(), [](const std::string& e) {
            return e.rfind("DBUS_SYSTEM_BUS_ADDRESS=", 0) == 0;
        });
        if (!namesBus) env.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + dir + "/no-system-bus");
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        pid_ = Spawn(program, std::move(args), std::move(env), &actions);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~MonitorProcess() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    MonitorProcess(const MonitorProcess&) = delete;
    MonitorProcess& operator=(const MonitorProcess&) = delete;

    pid_t pid() const { return pid_; }
    // What the program wrote on its standard output and error.
    std::string output() const {
        std::ifstream in(log_, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // True when a sanitizer reported something in the program.
    bool sanitizerReported() const {
        const std::string out = output();
        for (const char* mark : {"ERROR: AddressSanitizer", "WARNING: ThreadSanitizer", "runtime error:",
                                 "ERROR: LeakSanitizer"})
            if (out.find(mark) != std::string::npos) return true;
        return false;
    }

    // Connects to the control socket once the program has opened it.
    bool connect() {
        return waitFor([&] {
            if (exited()) return true;
            Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            socket_.copy(addr.sun_path, sizeof addr.sun_path - 1);
            if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
            control_ = std::move(fd);
            return true;
        }) && control_.get() >= 0;
    }

    // One command; its reply line without the line end ("" when the program is gone).
    std::string cmd(const std::string& line) {
        const std::string text = line + "\n";
        if (::send(control_.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return "";
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string reply = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return reply;
            }
            if (!WaitReadable(control_.get(), deadline)) return "";
            char chunk[4096];
            const ssize_t n = ::read(control_.get(), chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // The text after "ok " of a command's reply; nothing when it failed.
    std::optional<std::string> ok(const std::string& line) {
        const std::string reply = cmd(line);
        if (reply == "ok") return std::string();
        if (reply.rfind("ok ", 0) != 0) return std::nullopt;
        return reply.substr(3);
    }
    std::string value(const std::string& panel, const std::string& control) {
        return ok("value " + panel + " " + control).value_or("<none>");
    }

    // Polls until pred holds or the patience runs out (the program runs in
    // real time; this only looks, it never waits a fixed time).
    static bool waitFor(const std::function<bool()>& pred, std::chrono::milliseconds patience = kPatience) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (pred()) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::poll(nullptr, 0, 20);
        }
    }

    bool exited() {
        if (pid_ <= 0) return true;
        int st = 0;
        if (::waitpid(pid_, &st, WNOHANG) == pid_) {
            status_ = st;
            pid_ = -1;
            return true;
        }
        return false;
    }
    // Waits for the program to end; its exit code, or nothing.
    std::optional<int> waitExit(std::chrono::milliseconds patience) {
        if (!waitFor([&] { return exited(); }, patience)) return std::nullopt;
        if (!status_ || !WIFEXITED(*status_)) return std::nullopt;
        return WEXITSTATUS(*status_);
    }

private:
    static inline int instances_ = 0;
    std::string socket_;
    std::string log_;
    pid_t pid_ = -1;
    Fd control_;
    std::string buffer_;
    std::optional<int> status_;
};

}  // namespace testing_support
