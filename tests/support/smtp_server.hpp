#pragma once
// A mail server for tests: smtp_server.py (beside this file, aiosmtpd) as a
// child process on 127.0.0.1, with its control port spoken over a plain
// socket. Records every mail it takes; answers as its mode says.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fd.hpp"
#include "tests/support/spawn.hpp"

namespace testing_support {

class SmtpServer {
public:
    // Generous: python starts slowly on a busy machine.
    static constexpr std::chrono::seconds kPatience{20};

    enum class Mode { Accept, RefuseMail, RefuseRcpt, RefuseData, Hang, Auth, Tls, Stall, SlowNoQuit };

    // One mail as it came.
    struct Mail {
        std::string from;
        std::vector<std::string> rcpt;
        bool tls = false;  // came after STARTTLS
        std::string data;  // the DATA bytes, transparency dots removed
    };

    SmtpServer() {
        // "SMTP_PORT CONTROL_PORT" once both listen.
        std::string line;
        const std::string script = (std::filesystem::path(__FILE__).parent_path() / "smtp_server.py").string();
        pid_ = SpawnPythonServer(script, Deadline(), line);
        std::istringstream ports(line);
        ports >> port_ >> controlPort_;
        if (!ports) port_ = controlPort_ = 0;
    }
    ~SmtpServer() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    bool started() const { return port_ > 0 && controlPort_ > 0; }
    int port() const { return port_; }
    // The server setting that reaches it: "127.0.0.1:<port>".
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // True when the server took the mode (Tls needs openssl).
    bool setMode(Mode mode) {
        static constexpr const char* kNames[] = {"accept", "refuse-mail", "refuse-rcpt", "refuse-data",
                                                 "hang",   "auth",        "tls",        "stall",
                                                 "slow-noquit"};
        return control(std::string("mode ") + kNames[static_cast<int>(mode)]) == "ok\n";
    }

    // From now on the server refuses this recipient (550), whatever its mode.
    bool refuseRecipient(const std::string& address) { return control("refuse " + address) == "ok\n"; }

    // Every mail taken so far, oldest first.
    std::vector<Mail> received() const {
        std::vector<Mail> mails;
        std::istringstream lines(control("received"));
        std::string line;
        while (std::getline(lines, line)) {
            Mail mail;
            std::istringstream fields(line);
            std::string field;
            while (fields >> field) {
                const auto eq = field.find('=');
                const std::string key = field.substr(0, eq), value = FromHex(field.substr(eq + 1));
                if (key == "from") mail.from = value;
                else if (key == "rcpt") mail.rcpt.push_back(value);
                else if (key == "data") mail.data = value;
                else if (key == "tls") mail.tls = field.substr(eq + 1) == "1";
            }
            mails.push_back(std::move(mail));
        }
        return mails;
    }

    // How many messages mode Stall has taken and left unanswered so far.
    int stalled() const { return std::atoi(control("stalled").c_str()); }

    // The mechanism of every AUTH attempt so far (mode Auth).
    std::vector<std::string> authAttempts() const {
        std::vector<std::string> out;
        std::istringstream lines(control("auth"));
        for (std::string line; std::getline(lines, line);) out.push_back(line);
        return out;
    }

private:
    static std::chrono::steady_clock::time_point Deadline() { return std::chrono::steady_clock::now() + kPatience; }

    static std::string FromHex(const std::string& hex) {
        std::string out;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        return out;
    }

    // One line to the control port; its whole answer.
    std::string control(const std::string& line) const {
        if (controlPort_ <= 0) return {};
        const Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(controlPort_));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = line + "\n";
        if (sock.get() < 0 || ::connect(sock.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            ::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return {};
        return ReadFrom(sock.get(), Deadline(), false);
    }

    pid_t pid_ = -1;
    int port_ = 0;
    int controlPort_ = 0;
};

}  // namespace testing_support
