#pragma once
// The cart-management service for tests: soap_server.py (beside this file)
// as a child process on 127.0.0.1, with its control endpoint spoken over a
// plain socket. Records every call it gets; answers as its mode says.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fd.hpp"
#include "tests/support/spawn.hpp"

namespace testing_support {

// A port on 127.0.0.1 where nothing listens.
inline int ClosedPort() {
    const Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &size) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

class SoapServer {
public:
    // Generous: python starts slowly on a busy machine.
    static constexpr std::chrono::seconds kPatience{20};
    // The reason text of the server's faults.
    static constexpr const char* kFaultReason = "The cart store is not available.";

    enum class Mode { True, Fault, Http500, Hang, NotSoap, Huge, Hold, Drop };

    // One POST as the server parsed it.
    struct Request {
        std::string action, to, messageId, replyTo;
        bool actionMustUnderstand = false, toMustUnderstand = false;
        std::string operation, operationNamespace;
        std::string parameter, parameterNamespace, text;
        std::string contentType;
        bool malformed = false;
        bool overlap = false;  // another call was under way when it came
    };

    explicit SoapServer(const std::string& script = DefaultScript()) {
        // The port, on the first line once it listens.
        std::string line;
        pid_ = SpawnPythonServer(script, std::chrono::steady_clock::now() + kPatience, line);
        if (pid_ > 0 && line.find('\n') != std::string::npos) port_ = std::atoi(line.c_str());
    }
    ~SoapServer() {
        if (pid_ <= 0) return;
        // Calls left hanging hold nothing the server needs to finish.
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    SoapServer(const SoapServer&) = delete;
    SoapServer& operator=(const SoapServer&) = delete;

    static std::string DefaultScript() {
        return (std::filesystem::path(__FILE__).parent_path() / "soap_server.py").string();
    }

    bool started() const { return port_ > 0; }
    int port() const { return port_; }
    std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Each returns true when the server took the change.
    bool setMode(Mode mode) {
        static constexpr const char* kNames[] = {"true", "fault", "http500", "hang", "notsoap", "huge", "hold", "drop"};
        return control("/control/mode?m=" + std::string(kNames[static_cast<int>(mode)])).ok;
    }
    // TestWebService's answer in mode True.
    bool setTestResult(const std::string& text) { return control("/control/mode?result=" + Encode(text)).ok; }
    // How long each answer is held back, to widen any overlap of calls.
    bool setDelay(std::chrono::milliseconds delay) {
        return control("/control/mode?delay=" + std::to_string(delay.count() / 1000.0)).ok;
    }

    // Forgets the requests recorded so far.
    bool clearReceived() { return control("/control/mode?clear=1").ok; }
    // Every POST so far, oldest first.
    std::vector<Request> received() const {
        std::vector<Request> out;
        std::istringstream lines(control("/control/received").body);
        std::string line;
        while (std::getline(lines, line)) {
            Request r;
            std::istringstream fields(line);
            std::string field;
            while (std::getline(fields, field, '&')) {
                const auto eq = field.find('=');
                if (eq == std::string::npos) continue;
                const std::string key = Decode(field.substr(0, eq)), value = Decode(field.substr(eq + 1));
                if (key == "action") r.action = value;
                else if (key == "to") r.to = value;
                else if (key == "messageID") r.messageId = value;
                else if (key == "replyTo") r.replyTo = value;
                else if (key == "actionMustUnderstand") r.actionMustUnderstand = value == "1";
                else if (key == "toMustUnderstand") r.toMustUnderstand = value == "1";
                else if (key == "operation") r.operation = value;
                else if (key == "operationNamespace") r.operationNamespace = value;
                else if (key == "parameter") r.parameter = value;
                else if (key == "parameterNamespace") r.parameterNamespace = value;
                else if (key == "text") r.text = value;
                else if (key == "contentType") r.contentType = value;
                else if (key == "malformed") r.malformed = value == "1";
                else if (key == "overlap") r.overlap = value == "1";
            }
            out.push_back(std::move(r));
        }
        return out;
    }

private:
    struct Reply {
        bool ok = false;
        std::string body;
    };

    // One GET on the control endpoint (HTTP/1.0: the server closes after it).
    Reply control(const std::string& path) const {
        Reply reply;
        if (port_ <= 0) return reply;
        const Fd sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port_));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (sock.get() < 0 || ::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return reply;
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        if (::send(sock.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            return reply;
        const std::string answer = Read(sock.get(), false);
        const auto split = answer.find("\r\n\r\n");
        reply.ok = answer.rfind("HTTP/1.0 200", 0) == 0 && split != std::string::npos;
        if (reply.ok) reply.body = answer.substr(split + 4);
        return reply;
    }

    static std::string Read(int fd, bool lineOnly) {
        return ReadFrom(fd, std::chrono::steady_clock::now() + kPatience, lineOnly);
    }

    static std::string Encode(const std::string& text) {
        static constexpr char kHex[] = "0123456789ABCDEF";
        std::string out;
        for (const unsigned char c : text) {
            if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
                out += static_cast<char>(c);
            } else {
                out += '%';
                out += kHex[c >> 4];
                out += kHex[c & 15];
            }
        }
        return out;
    }

    static std::string Decode(const std::string& text) {
        std::string out;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
                out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += text[i];
            }
        }
        return out;
    }

    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace testing_support
