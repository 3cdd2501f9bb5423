// The test seams of the program (see test_seams.hpp).

#include "test_seams.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "link/link_hold.hpp"
#include "monitor/shutdown_sequence.hpp"
#include "state/variables.hpp"
#include "platform/system/beep.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/shutdown.hpp"
#include "platform/ui/test_control.hpp"

namespace {

// True when the system bus named in the environment is a private one that a
// test started, never the machine's own.
bool PrivateSystemBus() {
    // The test names the bus twice, once for D-Bus and once for us: a bus
    // address merely left in the environment never counts.
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    // The bus counts only when both variables are set, neither is empty, and they hold the same
    // text, so the test must name it on purpose.
    const char* logind = std::getenv("RORERU947_TEST_LOGIND");
    if (!address || !*address || !logind || std::string(address) != logind) return false;
    // Even a matching pair is refused when it contains the standard system bus socket path, so the
    // machine's own login manager is never reached.
    return std::string(address).find("/run/dbus/system_bus_socket") == std::string::npos;
}

}  // namespace

void InstallTestSeams(ui::QtUi& screen) {
    const char* socket = std::getenv("RORERU947_TEST_CONTROL");
    // Without the variable nothing is installed: the clock, beeper and shutdown handler stay as
    // they were.
    if (!socket || !*socket) return;
    std::fprintf(stderr,
                 "roreru947: test control on %s: shutdowns and beeps are only recorded, dialogs answered by the "
                 "test\n",
                 socket);
    // This is static so the clock handed to SetClock by address lives until the process ends, not
    // just until this call returns.
    static sys::FastForwardClock clock;
    sys::SetClock(&clock);
    // The shutdown and beep handlers and the test commands all read or change the shared record
    // through this one mutex.
    static std::mutex mutex;
    static std::vector<std::string> shutdowns;
    static int beeps = 0;
    // Whether to forward is decided once, here; later changes to the environment do not change it.
    static const bool forward = PrivateSystemBus();
    sys::SetShutdownHandler([](const sys::ShutdownRequest& r) {
        {
            std::lock_guard lock(mutex);
            // Each request is kept as message|noticeSeconds|force|reboot, for example
            // "bye|60|1|0".
            shutdowns.push_back(r.message + "|" + std::to_string(r.noticeSeconds) + "|" +
                                (r.forceAppsClosed ? "1" : "0") + "|" + (r.reboot ? "1" : "0"));
        }
        // Without a private bus the handler returns 0 and nothing is shut down.
        return forward ? sys::RequestLogindShutdown(r) : 0;
    });
    sys::SetBeeper([](double, double) {
        std::lock_guard lock(mutex);
        ++beeps;
    });
    ui::AddTestCommand("shutdowns", [](const std::string&) {
        std::lock_guard lock(mutex);
        // The reply is "ok" and the count, then each record after a ';', as in "ok 1;bye|60|1|0".
        std::string out = "ok " + std::to_string(shutdowns.size());
        for (const auto& s : shutdowns) out += ";" + s;
        return out;
    });
    ui::AddTestCommand("beeps", [](const std::string&) {
        std::lock_guard lock(mutex);
        return "ok " + std::to_string(beeps);
    });
    // Any other argument leaves the clock's mode as it was and returns the usage text.
    ui::AddTestCommand("clock", [](const std::string& args) -> std::string {
        if (args == "fast") clock.setFast(true);
        else if (args == "real") clock.setFast(false);
        else return "error usage: clock fast|real";
        return "ok";
    });
    ui::AddTestCommand("state", [](const std::string&) {
        return "ok firmware=" + std::to_string(FirmwareKind.load()) + " shutdown=" +
               std::to_string(shut_down_flag.load()) + " halt=" + std::to_string(Halt_Flag.load()) +
               " active=" + std::to_string(ActiveScreen.load()) + " linkwait=" + std::to_string(LinkWaiters());
    });
    // Started only after all four commands are added.
    ui::StartTestControl(screen, socket);
}
