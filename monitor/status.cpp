#include "monitor/status.hpp"

#include <cstdint>
#include <cstdio>
#include <string>

#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/debug_log.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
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
std::atomic<int> SystemShutdownAccepted{0};

int ShutdownCountdownStarted = 0;
long long ShutdownCountdownStart = 0;

std::atomic<int> giRecveryEmail_sw{0};
std::atomic<int> giBatMaintEmail_sw{0};
std::atomic<int> giShutdownEmail_sw{0};
std::atomic<int> giBatFaultEmail_sw{0};
std::atomic<int> giBatFaultEmail_sw1{0};
std::atomic<int> giBatFaultEmail_sw2{0};
std::atomic<int> giBatbattEmail_sw1{0};

namespace {

constexpr unsigned kAlarmOffTimeoutMs = 500;

int Bit(int word, int mask) { return (word & mask) != 0 ? 1 : 0; }

// A lamp of the gauge window, while it exists.
void GaugeLamp(const char* lamp, int lit) {
    if (const int panel = GaugePanel.load()) ui::SetCtrlVal(panel, lamp, lit);
}

// A lamp of the technician panel, while it is open.
void TechLamp(const char* lamp, int lit) {
    if (ActiveScreen.load() != 0) ui::SetCtrlVal(TechPanel.load(), lamp, lit);
}

void ShutdownLamps(int lit) {
    GaugeLamp(KRV_863_SHUT_DOWN, lit);
    TechLamp(PANEL_SHUT_DOWN, lit);
}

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

// The sequence's transitions on a successful read, tried in this order so that
// several can follow each other in one cycle.
void ShutdownTransitions(int word1) {
    if (shut_down_flag.load() == SHUTDOWN_IDLE && Bit(word1, kStatusShutdownRequest)) {
        // A countdown already started in this battery spell is not restarted:
        // a request that flaps goes on from the first start, so it still ends
        // in a shutdown. Only the cart's return to AC resets it.
        const int panel = OpenShutdownPopup();
        shut_down_panel.store(panel);
        ui::SetCtrlVal(panel, ShutDown_1_TIME_STR, std::string("10 min"));
        sys::Delay(2.0);
        shut_down_flag.store(SHUTDOWN_ANNOUNCED);
        ShutdownBlink.store(1);
        Flash_Shut_Down();
        // The start-of-sequence alert mail (and its 0.1 s wait) goes here once e-mail alerts exist.
    }
    if (shut_down_flag.load() == SHUTDOWN_ANNOUNCED && Bit(word1, kStatusSecondStage)) {
        ClosePopup(shut_down_panel);
        shut_down_flag.store(SHUTDOWN_SECOND_STAGE);
    }
    if (shut_down_flag.load() == SHUTDOWN_SECOND_STAGE && Start_shutdown.load() == 1) {
        // The end-of-countdown alert mail goes here once e-mail alerts exist.
        sys::Delay(20.0);
        SystemShutdownRoutine();
        shut_down_flag.store(SHUTDOWN_STARTED);
    }
}

}  // namespace

void Update_Status() {
    int word1 = 0;
    int word2 = 0;
    const int result = Read_Status(word1, word2);
    // Read_Status leaves both words 0 after a failure.
    status.store(word1);
    status2.store(word2);

    // Lamps that no longer follow the controller must not look as if they
    // did: the no-link notice stays up from a failed status read until a
    // good one, even while reconnecting keeps succeeding.
    if (result != COM_OK) {
        StatusReadFailing.store(1);
        ShowNoLinkNotice(true);
    } else if (StatusReadFailing.exchange(0) != 0) {
        ShowNoLinkNotice(false);
    }

    if (result == COM_OK) {
        log_structure.update([&](MeasurementRecord& r) {
            r.status1 = word1;
            r.status2 = word2;
        });

        AC_Mod_status.store(static_cast<char>(Bit(word1, kStatusAcModule)));
        GaugeLamp(KRV_863_LED, Bit(word1, kStatusAcModule));

        const int onBattery = Bit(word1, kStatusOnBattery);
        AC_Status.store(static_cast<char>(onBattery));
        GaugeLamp(KRV_863_LED_1, onBattery);
        GaugeLamp(KRV_863_LED_3, 1 - onBattery);
        TechLamp(PANEL_LED_1, onBattery);
        TechLamp(PANEL_LED_3, 1 - onBattery);

        GaugeLamp(KRV_863_BATTERY_LOW, Bit(word1, kStatusBatteryLow));
        TechLamp(PANEL_BATTERY_LOW, Bit(word1, kStatusBatteryLow));

        charging.store(static_cast<char>(Bit(word1, kStatusCharging)));

        const int recovery = Bit(word1, kStatusRecovery);
        StatusFlag.store(static_cast<char>(recovery));
        GaugeLamp(KRV_863_DEEP_DISCHARGE, recovery);
        TechLamp(PANEL_DEEP_DISCHARGE, recovery);

        // Shown without holding the poll thread; the box comes back on the
        // first read after it was dismissed while the overload lasts.
        if (Bit(word1, kStatusOverload))
            ui::NoticePopup("Overload", "Warning!!!!", "Overload status set\n\rReset Overload Cause and plug into AC");

        // The recovery alert mail goes here once e-mail alerts exist.

        if (Bit(word1, kStatusShutdownRequest)) {
            if (shut_down_flag.load() == SHUTDOWN_IDLE) ShutdownLamps(1);
        } else {
            // A withdrawn request ends the sequence whatever its state.
            ShutdownLamps(0);
            shut_down_flag.store(SHUTDOWN_IDLE);
        }

        // The maintenance-due alert mail goes here once e-mail alerts exist.

        // New events (bit 0x0100) are uploaded here, and the controller's event
        // counter cleared afterwards, once event uploads exist. Until then the
        // counter is left alone so that no event is lost.

        ShutdownTransitions(word1);
    }

    System_Loggerf("%04X %04X  ComStatus %i", static_cast<unsigned>(word1), static_cast<unsigned>(word2), result);

    // The over-temperature, charge-timeout, overload and bad-battery alert
    // mails go here once e-mail alerts exist.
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

    // The first accepted request stands: asking again would only move the
    // power-off later, and a request that flaps would postpone it for ever.
    if (SystemShutdownAccepted.load() != 0) {
        System_Logger("System shutdown already scheduled");
        return;
    }
    sys::ShutdownRequest request;
    request.message = "System is shutting down. ";
    request.noticeSeconds = giShutDownPd.load();
    request.forceAppsClosed = true;
    request.reboot = false;
    const int result = sys::RequestShutdown(request);
    System_Loggerf("System shutdown requested, notice %i s, result %i", request.noticeSeconds, result);
    if (result == 0) SystemShutdownAccepted.store(1);
    else ui::NoticePopup("Shutdown", "Error Message", "InitiateSystemShutdown failed.");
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
