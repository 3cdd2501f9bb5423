#include "monitor/shutdown_sequence.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "link/packet.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "notify/alerts.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "link/status_bits.hpp"
#include "monitor/gauge.hpp"
#include "state/variables.hpp"
#include "platform/system/beep.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/shutdown.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> shut_down_flag{SHUTDOWN_IDLE};
std::atomic<int> Start_shutdown{0};
std::atomic<int> shut_down_panel{0};
std::atomic<int> shut_down_panel_1{0};
std::atomic<int> ShutdownBlink{0};
std::atomic<int> giShutDownPd{30};
std::atomic<int> mypopup_panel{0};
std::atomic<int> giShutdownEmail_sw{0};

int ShutdownCountdownStarted = 0;
long long ShutdownCountdownStart = 0;

namespace {

const ResetRegistration kReset([] {
    shut_down_flag.store(SHUTDOWN_IDLE);
    for (auto* value : {&Start_shutdown, &shut_down_panel, &shut_down_panel_1, &ShutdownBlink, &mypopup_panel,
                        &giShutdownEmail_sw})
        value->store(0);
    giShutDownPd.store(30);
    ShutdownCountdownStarted = 0;
    ShutdownCountdownStart = 0;
});

constexpr unsigned kAlarmOffTimeoutMs = 500;
constexpr double kAnnouncementSeconds = 2.0;
constexpr double kAfterStartAlertSeconds = 0.1;
constexpr double kBeforeShutdownSeconds = 20.0;

void ShutdownLamps(int lit) { StatusLamp(KRV_863_SHUT_DOWN, PANEL_SHUT_DOWN, lit); }

// Loads and raises one instance of the shutdown popup; 0 when it cannot be loaded.
int OpenShutdownPopup() {
    const int panel = ui::OpenPopup(kDialogFile, ShutDown_1);
    if (panel != 0) ui::SetActivePanel(panel);
    return panel;
}

// Closes the popup whose handle is held in `handle` and forgets it.
void ClosePopup(std::atomic<int>& handle) { ui::DiscardPopup(handle.exchange(0)); }

void ShowRemaining(long long remaining) {
    char text[32];
    std::snprintf(text, sizeof text, "%01d:%02d min.", static_cast<int>(remaining / 60),
                  static_cast<int>(remaining % 60));
    ui::SetCtrlVal(shut_down_panel_1.load(), ShutDown_1_TIME_STR, std::string(text));
}

}  // namespace

void FollowShutdownRequest(bool requested) {
    if (requested) {
        if (shut_down_flag.load() == SHUTDOWN_IDLE) ShutdownLamps(1);
    } else {
        ShutdownLamps(0);
        shut_down_flag.store(SHUTDOWN_IDLE);
    }
}

void ShutdownTransitions(bool requested, bool secondStage) {
    if (shut_down_flag.load() == SHUTDOWN_IDLE && requested) {
        // A countdown already started in this battery spell is not restarted:
        // a request that flaps goes on from the first start, so it still ends
        // in a shutdown. Only the cart's return to AC resets it.
        const int panel = OpenShutdownPopup();
        shut_down_panel.store(panel);
        ui::SetCtrlVal(panel, ShutDown_1_TIME_STR, std::string("10 min"));
        sys::Delay(kAnnouncementSeconds);
        shut_down_flag.store(SHUTDOWN_ANNOUNCED);
        ShutdownBlink.store(1);
        Flash_Shut_Down();
        // Every start is mailed, whatever the alert switches say.
        if (giEmailActive.load() != 0) {
            AutoShutdownLowBatteryEmail();
            sys::Delay(kAfterStartAlertSeconds);
        }
    }
    if (shut_down_flag.load() == SHUTDOWN_ANNOUNCED && secondStage) {
        ClosePopup(shut_down_panel);
        shut_down_flag.store(SHUTDOWN_SECOND_STAGE);
    }
    if (shut_down_flag.load() == SHUTDOWN_SECOND_STAGE && Start_shutdown.load() == 1) {
        if (giAutoShut_sw.load() != 0 && giEmailActive.load() != 0 && giShutdownEmail_sw.load() == 0) {
            AutoShutdownLowBatteryEmail();
            giShutdownEmail_sw.store(1);
        }
        sys::Delay(kBeforeShutdownSeconds);
        SystemShutdownRoutine();
        shut_down_flag.store(SHUTDOWN_STARTED);
    }
}

void CheckShutDown(int& started, long long& start) {
    const bool onBattery = AC_Status.load() == 1;
    if (shut_down_flag.load() == SHUTDOWN_SECOND_STAGE && onBattery) {
        if (started == 0) {
            started = 1;
            const int panel = OpenShutdownPopup();
            shut_down_panel_1.store(panel);
            ui::SetCtrlVal(panel, ShutDown_1_TEXTMSG,
                           std::string("Shut down in \n5 minutes.\nTo Turn off Alarm Press Alarm Off Button"));
            start = sys::CalendarSeconds();
        }
        const long long remaining = kShutdownCountdownSeconds - (sys::CalendarSeconds() - start);
        if (remaining > 0) {
            ShowRemaining(remaining);
        } else {
            ClosePopup(shut_down_panel_1);
            Start_shutdown.store(1);
            shut_down_flag.store(SHUTDOWN_IDLE);
        }
    } else if (started == 1 && !onBattery) {
        started = 0;
        ClosePopup(shut_down_panel_1);
        shut_down_flag.store(SHUTDOWN_IDLE);
    }
}

void Flash_Shut_Down() {
    if (ShutdownBlink.load() != 0) {
        ShutdownLamps(1);
        ShutdownBlink.store(0);
    } else {
        ShutdownLamps(0);
        ShutdownBlink.store(1);
    }
}

void SystemShutdownRoutine() {
    sys::Beep(490, 0.2);
    sys::Delay(0.5);
    sys::Beep(490, 0.2);

    // Every sequence asks; a power-off already pending no later than this one
    // is kept as it is, so a request that flaps never puts it back.
    sys::ShutdownRequest request;
    request.message = "System is shutting down. ";
    request.noticeSeconds = giShutDownPd.load();
    request.forceAppsClosed = true;
    request.reboot = false;
    const int result = sys::RequestShutdown(request);
    System_Loggerf("System shutdown requested, notice %i s, result %i", request.noticeSeconds, result);
    if (result != 0) ui::NoticePopup("Shutdown", "Error Message", "InitiateSystemShutdown failed.");
}

int Exit_Shutdown_Callback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    ui::DiscardPopup(panel);
    // Forget only the popup that was closed; the other may still be open.
    int expected = panel;
    shut_down_panel.compare_exchange_strong(expected, 0);
    expected = panel;
    shut_down_panel_1.compare_exchange_strong(expected, 0);
    return 0;
}

int AlarmOff_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    // The result does not matter: a failed exchange marks the link lost by itself.
    std::uint8_t none[1] = {};
    Exchange(0xB0, {0x08}, none, 0, kAlarmOffTimeoutMs, kAlarmOffTimeoutMs);
    return 0;
}

int ShutDownCallback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ui::ProcessSystemEvents();
    return 0;
}

int Popup_Off(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_CLOSE) ClosePopup(mypopup_panel);
    return 0;
}
