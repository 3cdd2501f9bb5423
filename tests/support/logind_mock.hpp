#pragma once
// systemd-logind for tests: python-dbusmock's logind on a private dbus-daemon
// that stands in for the system bus, so a shutdown request goes all the way
// over D-Bus and nothing can power the machine off. Put address() into
// DBUS_SYSTEM_BUS_ADDRESS before anything in the test touches D-Bus.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fd.hpp"
#include "tests/support/spawn.hpp"
#include "tests/support/temp_dir.hpp"

namespace testing_support {

class LogindMock {
public:
    // Generous: python and the bus start slowly on a busy machine.
    static constexpr std::chrono::seconds kPatience{20};
    static constexpr const char* kDaemon = "/usr/bin/dbus-daemon";

    // One method call as the mock logged it.
    struct Call {
        std::string method;  // e.g. "ScheduleShutdown"
        std::string args;    // as dbusmock writes them: "\"poweroff\" 1700000030000000"
        double time = 0;     // when the mock saw it, seconds since the epoch
    };

    // True when Debian's python (not whatever python3 is first on PATH) has
    // dbusmock; `make deps` installs it.
    static bool Available() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        const pid_t pid = Spawn(kSystemPython, {"-I", "-c", "import dbusmock"}, {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Starts the bus, listening on the unix socket `socketPath` (one in its
    // own scratch directory when empty), then the mock on it, and waits (at
    // most kPatience) until login1 is there; ready() tells whether it came.
    explicit LogindMock(std::string socketPath = {}) {
        if (dir_.path().empty()) return;
        startBus(socketPath.empty() ? file("system_bus_socket") : socketPath);
        if (address_.empty()) return;
        startMock();
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (!ready() && std::chrono::steady_clock::now() < deadline && alive(mock_) && alive(bus_))
            ::poll(nullptr, 0, 20);
    }
    ~LogindMock() {
        stop(mock_);
        stop(bus_);
    }
    LogindMock(const LogindMock&) = delete;
    LogindMock& operator=(const LogindMock&) = delete;

    // The private bus, for DBUS_SYSTEM_BUS_ADDRESS ("" when it did not start).
    const std::string& address() const { return address_; }

    // True once org.freedesktop.login1 is owned on the bus; calls made from
    // then on are answered.
    bool ready() {
        return !address_.empty() && std::filesystem::exists(file("login1.ready")) && alive(mock_) && alive(bus_);
    }

    // The method calls the mock saw, oldest first (refused ones included).
    std::vector<Call> calls() const {
        std::vector<Call> out;
        std::istringstream log(ReadFile(file("calls.log")));
        std::string line;
        // A last line without its end is still being written.
        while (std::getline(log, line) && !log.eof()) {
            std::istringstream fields(line);
            Call call;
            if (!(fields >> call.time >> call.method)) continue;
            std::getline(fields >> std::ws, call.args);
            // dbusmock follows a call that raised with a line of its own.
            if (call.args.rfind("raised: ", 0) == 0) continue;
            // Property reads are not Manager calls.
            if (call.method == "Get" || call.method == "GetAll") continue;
            out.push_back(std::move(call));
        }
        return out;
    }

    // For callers that do not wait for the reply: polls until `count` calls
    // were logged or `patience` ran out.
    bool waitForCalls(std::size_t count, std::chrono::milliseconds patience = kPatience) const {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (calls().size() >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            ::poll(nullptr, 0, 20);
        }
    }

    // From now on ScheduleShutdown answers with this D-Bus error (logind's
    // answer when the caller may not power off), until acceptScheduleShutdown.
    void refuseScheduleShutdown(const std::string& errorName = "org.freedesktop.DBus.Error.AccessDenied",
                                const std::string& message = "Permission denied") {
        // Renamed into place: the mock never reads half a file.
        const std::string temp = file("refuse.tmp");
        std::ofstream(temp, std::ios::binary | std::ios::trunc) << errorName << '\n' << message;
        std::error_code ec;
        std::filesystem::rename(temp, file("refuse"), ec);
    }
    void acceptScheduleShutdown() {
        std::error_code ec;
        std::filesystem::remove(file("refuse"), ec);
    }

    // What an administrator's "shutdown -c" does: the pending shutdown is
    // dropped. True when the call went through.
    bool cancelScheduledShutdown() const {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const pid_t pid = Spawn("/usr/bin/dbus-send",
                                {"--bus=" + address_, "--print-reply", "--dest=org.freedesktop.login1",
                                 "/org/freedesktop/login1", "org.freedesktop.login1.Manager.CancelScheduledShutdown"},
                                {}, &actions);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // What the bus and the mock wrote on their error output, for failure messages.
    std::string output() const {
        return "dbus-daemon: " + ReadFile(file("daemon.err")) + "\ndbusmock: " + ReadFile(file("mock.out"));
    }

private:
    struct Child {
        pid_t pid = -1;
        Fd pidfd;  // readable once the child ends
    };

    // logind as dbusmock ships it, plus the two calls a shutdown makes. The
    // template runs after the mock has taken its bus name, so the marker it
    // leaves means login1 is on the bus.
    static constexpr const char* kTemplate = R"py(
import os
import dbus
from dbusmock.templates.logind import *  # the stock methods, names and bus flag
from dbusmock.templates import logind as stock


def load(mock, parameters):
    stock.load(mock, parameters)
    refusal = parameters['RefusalFile']

    def scheduled(kind, usec):
        return dbus.Struct((kind, dbus.UInt64(usec)), signature='st')

    # Like logind, a new request replaces the pending one, and the pending
    # one is what ScheduledShutdown shows.
    def schedule_shutdown(self, kind, usec):
        if os.path.exists(refusal):
            with open(refusal, encoding='utf-8') as f:
                name, _, text = f.read().partition('\n')
            raise dbus.exceptions.DBusException(text, name=name)
        self.props[MAIN_IFACE]['ScheduledShutdown'] = scheduled(kind, usec)

    def cancel_scheduled_shutdown(self):
        cancelled = self.Get(MAIN_IFACE, 'ScheduledShutdown')[1] != 0
        self.props[MAIN_IFACE]['ScheduledShutdown'] = scheduled('', 0)
        return cancelled

    mock.AddProperty(MAIN_IFACE, 'ScheduledShutdown', scheduled('', 0))
    mock.AddMethods(MAIN_IFACE, [
        ('SetWallMessage', 'sb', '', ''),
        ('ScheduleShutdown', 'st', '', schedule_shutdown),
        ('CancelScheduledShutdown', '', 'b', cancel_scheduled_shutdown),
    ])
    with open(parameters['ReadyFile'], 'w', encoding='utf-8'):
        pass
)py";

    std::string file(const char* name) const { return dir_.path() + "/" + name; }

    static Child track(pid_t pid) {
        Child child;
        child.pid = pid;
        if (pid > 0) child.pidfd = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        return child;
    }

    static bool alive(Child& child) {
        if (child.pid <= 0) return false;
        if (::waitpid(child.pid, nullptr, WNOHANG) == 0) return true;
        child.pid = -1;
        return false;
    }

    static void stop(Child& child) {
        if (!alive(child)) return;
        ::kill(child.pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (alive(child) && std::chrono::steady_clock::now() < deadline) {
            if (child.pidfd.get() >= 0) WaitReadable(child.pidfd.get(), deadline);
            else ::poll(nullptr, 0, 20);
        }
        if (alive(child)) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, nullptr, 0);
            child.pid = -1;
        }
    }

    void startBus(const std::string& socket) {
        std::ofstream(file("bus.conf"))
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig>\n"
               "  <listen>unix:path=" << socket << "</listen>\n"
               "  <auth>EXTERNAL</auth>\n"
               "  <policy context=\"default\">\n"
               "    <allow user=\"*\"/>\n"
               "    <allow own=\"*\"/>\n"
               "    <allow send_destination=\"*\"/>\n"
               "    <allow receive_sender=\"*\"/>\n"
               "  </policy>\n"
               "</busconfig>\n";
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return;
        const Fd childOut(out[1]);
        const Fd fromBus(out[0]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, file("daemon.err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        bus_ = track(Spawn(kWithParent,
                           {"--pdeathsig", "TERM", "--", kDaemon, "--config-file=" + file("bus.conf"), "--nofork",
                            "--print-address=1"},
                           {}, &actions));
        posix_spawn_file_actions_destroy(&actions);
        if (bus_.pid <= 0) return;

        // The daemon prints its address once it listens.
        std::string line = ReadFrom(fromBus.get(), std::chrono::steady_clock::now() + kPatience, true);
        line = line.substr(0, line.find('\n'));
        // Only our own socket: the mock falls back to the real system bus
        // when it gets no address.
        if (line.rfind("unix:path=" + socket, 0) == 0) address_ = line;
    }

    void startMock() {
        std::ofstream(file("logind_with_shutdown.py")) << kTemplate;
        const std::string parameters = "{\"RefusalFile\": \"" + file("refuse") + "\", \"ReadyFile\": \"" +
                                       file("login1.ready") + "\"}";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, file("mock.out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // -I: none of the caller's python settings (the shell's may belong to another interpreter).
        mock_ = track(Spawn(kWithParent,
                            {"--pdeathsig", "TERM", "--", kSystemPython, "-I", "-m", "dbusmock", "--system", "--template",
                             file("logind_with_shutdown.py"), "--parameters", parameters, "--logfile",
                             file("calls.log")},
                            {"DBUS_SYSTEM_BUS_ADDRESS=" + address_}, &actions));
        posix_spawn_file_actions_destroy(&actions);
    }

    TempDir dir_{"logind-mock"};
    std::string address_;
    Child bus_, mock_;
};

}  // namespace testing_support
