// roreru947: the cart power monitor.
//   roreru947 [--dir DIR] [--port PATH]...    run the monitor
//   roreru947 [--dir DIR] --set-access-password N   set access password N (1 to 6) from standard input
//   roreru947 [--dir DIR] --new-settings     write the settings file with its defaults when there is none
// Without --port the controller is searched among the FTDI USB devices; with
// it, the given serial ports (a ttyUSB or the emulator's pseudo-terminal) are.

#include <termios.h>
#include <unistd.h>

#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tech/access.hpp"
#include "tech/passwords.hpp"
#include "app/startup.hpp"
#include "platform/ftdi/ftdi.hpp"
#include "platform/ftdi/libftdi_backend.hpp"
#include "platform/ftdi/tty_backend.hpp"
#include "platform/system/beep.hpp"
#include "platform/profile/profile.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/qt_ui.hpp"
#include "state/debug_log.hpp"
#include "state/settings.hpp"
#include "test_seams.hpp"

namespace {

struct Options {
    std::string dir;
    std::vector<std::string> ports;
    int setPassword = 0;
    bool newSettings = false;
};

void Usage(std::FILE* to) {
    std::fputs("usage: roreru947 [--dir DIR] [--port PATH]...\n"
               "       roreru947 [--dir DIR] --set-access-password N   (N = 1 to 6, password on standard input)\n"
               "       roreru947 [--dir DIR] --new-settings   (the settings file a first start writes, if none is "
               "there)\n",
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
        } else if (arg == "--new-settings") {
            o.newSettings = true;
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

// A port given with --port that cannot be used: the searches only find no
// controller, so say which port and why, on standard error and in the debug
// log (once for each new reason; the search repeats while the link is down).
void TellPortProblem(const std::string& path, const std::string& reason) {
    std::fprintf(stderr, "roreru947: cannot open port %s: %s\n", path.c_str(), reason.c_str());
    System_Loggerf("Cannot open port %s: %s", path.c_str(), reason.c_str());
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

// The settings file with the defaults a first start writes, without the
// start: a station (or the demo) adds its own keys before the monitor runs.
// A file that is there already is left alone.
int NewSettings() {
    if (!sys::EnsureProgramDir()) {
        std::fprintf(stderr, "roreru947: cannot create %s\n", sys::ProgramDir().c_str());
        return 1;
    }
    const std::string path = SettingsFile();
    std::error_code ec;
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
        std::fprintf(stderr, "roreru947: %s is there already; left as it is\n", path.c_str());
        return 0;
    }
    iniFile();
    if (const int error = profile::LastWriteError(); error != 0 || !std::filesystem::exists(path, ec)) {
        std::fprintf(stderr, "roreru947: cannot write %s: %s\n", path.c_str(),
                     sys::OwnFileErrorText(error).c_str());
        return 1;
    }
    std::fprintf(stderr, "settings file %s written with the defaults\n", path.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A write past a file-size limit is then an ordinary write error, which
    // the event log and the settings report, instead of the end of the program.
    std::signal(SIGXFSZ, SIG_IGN);
    Options options;
    if (!Parse(argc, argv, options)) {
        Usage(stderr);
        return 2;
    }
    if (!options.dir.empty()) sys::SetProgramDir(options.dir);
    if (options.setPassword != 0) return SetPassword(options.setPassword);
    if (options.newSettings) return NewSettings();

    QApplication app(argc, argv);
    auto screen = std::make_shared<ui::QtUi>();
    ui::SetBackend(screen);
    sys::SetBellFallback([] { QMetaObject::invokeMethod(qApp, [] { QApplication::beep(); }); });

    if (options.ports.empty()) ftdi::SetBackend(std::make_shared<ftdi::LibftdiBackend>());
    else ftdi::SetBackend(std::make_shared<ftdi::TtyBackend>(options.ports, TellPortProblem));

#ifdef RORERU947_TEST_SEAMS
    InstallTestSeams(*screen);
#endif

    const int code = WinMain();
    // The poll thread is still in its loop and never asked to stop: end the
    // process here, before any global it uses could be destroyed under it.
    std::fflush(nullptr);
    _exit(code);
}
