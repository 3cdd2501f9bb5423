#pragma once
// Runs roreru947-sim as a child process with pipes on its standard input and
// output: reads the terminal path it prints first, sends it control lines and
// reads their answers.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/fd.hpp"
#include "tests/support/spawn.hpp"


namespace testing_support {

class SimProcess {
public:
    // Generous: the program may run under a sanitizer on a busy machine.
    static constexpr std::chrono::seconds kPatience{10};

    // `extraEnv` holds "NAME=value" entries that override the inherited ones.
    explicit SimProcess(const std::string& program, std::vector<std::string> args = {},
                        std::vector<std::string> extraEnv = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        const Fd childIn(in[0]), childOut(out[1]);
        toChild_ = Fd(in[1]);
        fromChild_ = Fd(out[0]);
        ::fcntl(fromChild_.get(), F_SETFL, O_NONBLOCK);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
        pid_ = Spawn(program, std::move(args), std::move(extraEnv), &actions);
        posix_spawn_file_actions_destroy(&actions);
        if (pid_ <= 0) return;
        // Readable once the child ends, so waiting needs no polling interval.
        pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
        path_ = readLine().value_or("");
    }
    ~SimProcess() {
        if (pid_ <= 0) return;
        toChild_.reset();
        ::kill(pid_, SIGTERM);
        if (!waitExit(std::chrono::seconds(5))) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The terminal path printed on the first line ("" if the program failed).
    const std::string& path() const { return path_; }

    // The next output line; nothing at end of output or after kPatience.
    std::optional<std::string> readLine() {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (;;) {
            if (const auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            if (!WaitReadable(fromChild_.get(), deadline)) return std::nullopt;
            char chunk[512];
            const ssize_t n = ::read(fromChild_.get(), chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Sends one control line and returns every answer line up to and
    // including the final "ok" or "error ...".
    std::vector<std::string> control(const std::string& line) {
        const std::string text = line + "\n";
        std::vector<std::string> answer;
        if (::write(toChild_.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size())) return answer;
        while (auto reply = readLine()) {
            answer.push_back(*reply);
            if (*reply == "ok" || reply->rfind("error", 0) == 0) break;
        }
        return answer;
    }
    bool ok(const std::string& line) {
        const auto answer = control(line);
        return !answer.empty() && answer.back() == "ok";
    }

    // End of input: the program ends unless told to stay.
    void closeInput() { toChild_.reset(); }

    // Waits for the child to end; true with its wait status in `status`.
    bool waitExit(std::chrono::milliseconds patience, int* status = nullptr) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            int st = 0;
            const pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                if (status) *status = st;
                return true;
            }
            if (r < 0 || pidfd_.get() < 0 || std::chrono::steady_clock::now() >= deadline ||
                !WaitReadable(pidfd_.get(), deadline))
                return false;
        }
    }

private:
    pid_t pid_ = -1;
    Fd toChild_, fromChild_, pidfd_;
    std::string buffer_;
    std::string path_;
};

}  // namespace testing_support
