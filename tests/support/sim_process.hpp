#pragma once
// Runs roreru947-sim as a child process: reads the terminal path it prints,
// sends it control lines and reads their answers.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace testing_support {

class SimProcess {
public:
    explicit SimProcess(const std::string& program, std::vector<std::string> args = {}) {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(program.c_str()));
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        path_ = readLine();
    }
    ~SimProcess() {
        if (toChild_ >= 0) ::close(toChild_);  // EOF ends the emulator
        if (pid_ > 0) {
            int status = 0;
            for (int i = 0; i < 200 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::poll(nullptr, 0, 10);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (fromChild_ >= 0) ::close(fromChild_);
    }
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;

    // The terminal path printed on the first line ("" if the program failed).
    const std::string& path() const { return path_; }

    // Sends one control line and returns the lines up to and including the
    // final "ok" or "error ..." line.
    std::vector<std::string> command(const std::string& line) {
        const std::string text = line + "\n";
        if (::write(toChild_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {"error write"};
        std::vector<std::string> lines;
        for (;;) {
            std::string reply = readLine();
            lines.push_back(reply);
            if (reply.empty() || reply == "ok" || reply.rfind("error", 0) == 0) return lines;
        }
    }
    bool ok(const std::string& line) { return command(line).back() == "ok"; }

private:
    std::string readLine() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            while (true) {
                const auto nl = buffer_.find('\n');
                if (nl == std::string::npos) break;
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd pfd{fromChild_, POLLIN, 0};
            if (::poll(&pfd, 1, 100) <= 0) continue;
            char chunk[4096];
            const ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
            if (n <= 0) return "";
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
        return "";
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    std::string path_;
};

}  // namespace testing_support
