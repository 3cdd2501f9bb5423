// roreru947: the cart power monitor.
//   roreru947 [--dir DIR] [--port PATH]...    run the monitor
//   roreru947 [--dir DIR] --set-access-password N   set access password N (1 to 6) from standard input
// Without --port the controller is searched among the FTDI USB devices; with
// it, the given serial ports (a ttyUSB or the emulator's pseudo-terminal) are.

#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitor/access.hpp"
#include "monitor/passwords.hpp"
#include "monitor/startup.hpp"
#include "monitor/status.hpp"
#include "state/variables.hpp"
#include "platform/ftdi/ftdi.hpp"
#include "platform/ftdi/libftdi_backend.hpp"
#include "platform/ftdi/tty_backend.hpp"
#include "platform/system/beep.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/system/shutdown.hpp"
#include "platform/ui/qt_ui.hpp"
#include "platform/ui/test_control.hpp"

namespace {

struct Options {
    std::string dir;
    std::vector<std::string> ports;
    int setPassword = 0;
};

void Usage(std::FILE* to) {
    std::fputs("usage: roreru947 [--dir DIR] [--port PATH]...\n"
               "       roreru947 [--dir DIR] --set-access-password N   (N = 1 to 6, password on standard input)\n",
               to);
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "--dir" || arg == "--port" || arg == "--set-access-password") {
            const char* v = value();
            if (!v) return false;
            if (arg == "--dir") o.dir = v;
            else if (arg == "--port") o.ports.emplace_back(v);
            else {
                o.setPassword = std::atoi(v);
                if (o.setPassword < 1 || o.setPassword > 6) return false;
            }
        } else if (arg == "--help" || arg == "-h") {
            Usage(stdout);
            std::exit(0);
        } else if (arg == "-platform" || arg == "-display") {
            if (!value()) return false;  // Qt's own options, taken by QApplication
        } else {
            return false;
        }
    }
    return true;
}

// Reads one line from standard input without echoing it on a terminal.
std::string ReadSecretLine() {
    termios saved{};
    const bool tty = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (tty) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
        std::fputs("new password: ", stderr);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        std::fputs("\n", stderr);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

int SetPassword(int entry) {
    if (!sys::EnsureProgramDir()) {
        std::fprintf(stderr, "roreru947: cannot create %s\n", sys::ProgramDir().c_str());
        return 1;
    }
    const std::string password = ReadSecretLine();
    // The prompt takes at most 15 characters: a longer password could never be typed.
    if (password.empty() || password.size() > kPasswordNameMax || !SetAccessPassword(entry, password)) {
        std::fputs("roreru947: the password must have 1 to 15 characters\n", stderr);
        return 1;
    }
    std::fprintf(stderr, "access password %d set in %s\n", entry, sys::ProgramFile(kAccessFileName).c_str());
    return 0;
}

// True when the system bus named in the environment is a private one that a
// test started, never the machine's own.
bool PrivateSystemBus() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    if (!address || !*address) return false;
    const std::string a = address;
    return a.find("/run/dbus/system_bus_socket") == std::string::npos;
}

// End-to-end runs: the test drives the program through a local socket, the
// clock can skip its long waits, and beeps and shutdowns are recorded. A
// shutdown reaches the login manager only on a private bus of the test's.
void InstallTestSeams(ui::QtUi& screen, const std::string& socket) {
    std::fprintf(stderr,
                 "roreru947: test control on %s: shutdowns and beeps are only recorded, dialogs answered by the "
                 "test\n",
                 socket.c_str());
    static sys::FastForwardClock clock;
    sys::SetClock(&clock);
    static std::mutex mutex;
    static std::vector<std::string> shutdowns;
    static int beeps = 0;
    static const bool forward = PrivateSystemBus();
    sys::SetShutdownHandler([](const sys::ShutdownRequest& r) {
        {
            std::lock_guard lock(mutex);
            shutdowns.push_back(r.message + "|" + std::to_string(r.noticeSeconds) + "|" +
                                (r.forceAppsClosed ? "1" : "0") + "|" + (r.reboot ? "1" : "0"));
        }
        return forward ? sys::RequestLogindShutdown(r) : 0;
    });
    sys::SetBeeper([](double, double) {
        std::lock_guard lock(mutex);
        ++beeps;
    });
    ui::AddTestCommand("shutdowns", [](const std::string&) {
        std::lock_guard lock(mutex);
        std::string out = "ok " + std::to_string(shutdowns.size());
        for (const auto& s : shutdowns) out += ";" + s;
        return out;
    });
    ui::AddTestCommand("beeps", [](const std::string&) {
        std::lock_guard lock(mutex);
        return "ok " + std::to_string(beeps);
    });
    ui::AddTestCommand("clock", [](const std::string& args) -> std::string {
        if (args == "fast") clock.setFast(true);
        else if (args == "real") clock.setFast(false);
        else return "error usage: clock fast|real";
        return "ok";
    });
    ui::AddTestCommand("state", [](const std::string&) {
        return "ok firmware=" + std::to_string(FirmwareKind.load()) + " shutdown=" +
               std::to_string(shut_down_flag.load()) + " halt=" + std::to_string(Halt_Flag.load()) +
               " active=" + std::to_string(ActiveScreen.load());
    });
    ui::StartTestControl(screen, socket);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    if (!options.dir.empty()) sys::SetProgramDir(options.dir);
    if (options.setPassword != 0) return SetPassword(options.setPassword);

    QApplication app(argc, argv);
    auto screen = std::make_shared<ui::QtUi>();
    ui::SetBackend(screen);
    sys::SetBellFallback([] { QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }); });

    if (options.ports.empty()) ftdi::SetBackend(std::make_shared<ftdi::LibftdiBackend>());
    else ftdi::SetBackend(std::make_shared<ftdi::TtyBackend>(options.ports));

    if (const char* socket = std::getenv("RORERU947_TEST_CONTROL"); socket && *socket)
        InstallTestSeams(*screen, socket);

    const int code = WinMain();
    // The poll thread is still in its loop and never asked to stop: end the
    // process here, before any global it uses could be destroyed under it.
    std::fflush(nullptr);
    _exit(code);
}
