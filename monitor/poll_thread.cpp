#include "monitor/poll_thread.hpp"

#include <cstdio>
#include <system_error>
#include <thread>

#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "monitor/battery_wear.hpp"
#include "monitor/cart_report.hpp"
#include "monitor/connect.hpp"
#include "monitor/data_logger.hpp"
#include "monitor/events.hpp"
#include "monitor/gauge.hpp"
#include "monitor/unit_values.hpp"
#include "state/settings.hpp"
#include "monitor/shutdown_sequence.hpp"
#include "monitor/status.hpp"
#include "monitor/temp_guard.hpp"
#include "monitor/temperatures.hpp"
#include "state/battery_catalogue.hpp"
#include "state/program_end.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> Try_Now{0};
std::atomic<int> task_number{0};
std::atomic<long long> LastCartSend{0};

namespace {

const ResetRegistration kReset([] {
    Try_Now.store(0);
    task_number.store(0);
    LastCartSend.store(0);
});

constexpr double kPassWait = 1.0;
// About one wear sample a minute.
constexpr int kWearSampleSeconds = 60;
// While another operation owns the link the loop still paces itself, so a long
// service operation does not cost a whole core.
constexpr double kHaltedPassWait = 0.05;

void Reconnect() {
    if (Try_Now.load() == 0) {
        ConnectController(ConnectReads::Reconnect);
        Try_Now.store(5);
    } else {
        Try_Now.fetch_sub(1);
    }
}

void UpdateCycle(PollState& state) {
    Update_Gauge();
    Update_Status();
    // A tool of the other thread waits for the link (the upload gave way to
    // it): the rest of this cycle is skipped, as it is while the tool holds.
    if (LinkWanted()) return;
    if (Halt_Flag.load() == 0) Update_Temperature();
    if (ActiveScreen.load() != 0 && task_number.load() == 3) Update_PowerMeters();
    CheckTemperatureRiaseRate();
    task_number.store(task_number.load() > 5 ? 0 : task_number.load() + 1);

    if (ActiveScreen.load() == 0 && (logger.load() == 1 || BatteryWearActive.load() == 1)) {
        if (Get_AD_Reading(state.ad) == COM_OK) RecordPowerReadings(state.ad);
    }
    const MeasurementRecord record = log_structure.get();
    const int percent = GetBatteryPercent(record.batteryType);
    if (record.sohFromController == 1) ShowSOHFromController();
    else BatteryLife(kWearSampleSeconds, percent, record.batteryType);
    // With LastCartSend 0 at start, the first cycle with reporting on reports
    // at once; a failed report still waits the full interval for the next.
    if (FleetActive.load() == 1 && static_cast<unsigned long long>(LastCartSend.load() + CartDataInterval.load()) <
                                       static_cast<unsigned long long>(sys::CalendarSeconds())) {
        SendTheData();
        LastCartSend.store(sys::CalendarSeconds());
    }
    if (logger.load() == 1) {
        const long long now = sys::CalendarSeconds();
        if (state.lastLogRow + kLoggerRowSpacing < now) {
            state.lastLogRow = now;
            CreateLogFile();
        }
    }
}

}  // namespace

void PollPass(PollState& state) {
    ui::ProcessSystemEvents();
    sys::Delay(Halt_Flag.load() == 1 ? kHaltedPassWait : kPassWait);

    const sys::CalendarTime t = sys::CalendarNow();
    char clock[24];
    std::snprintf(clock, sizeof clock, "%d:%d:%d", t.hour, t.minute, t.second);
    log_structure.update([&](MeasurementRecord& r) { r.time = clock; });

    CheckShutDown(ShutdownCountdownStarted, ShutdownCountdownStart);

    const long now = t.hour * 3600L + t.minute * 60L + t.second;
    if (now < state.lastCycle || state.lastCycle == 0 || now - state.lastCycle > 1) state.newCycle = true;

    // Each piece of link work takes the poll thread's turn: while a tool of
    // the other thread owns the link, or waits for it, the poll thread leaves
    // it alone as it does while Halt_Flag is set.
    if (FirmwareKind.load() == FIRMWARE_NO_LINK && Halt_Flag.load() != 1) {
        const LinkTurn turn;
        if (turn.taken()) Reconnect();
    }

    BlinkChargeLight(charging.load(), StatusFlag.load(), ActiveScreen.load(), GaugePanel.load());

    // No update cycle can go on with an upload (no application answers, the
    // program ends, a tool of the other thread owns the link): its popup must
    // not stand in front of every window meanwhile.
    if (FirmwareKind.load() != FIRMWARE_APPLICATION || ProgramEnding() || Halt_Flag.load() == 1)
        PauseEventUpload();

    if (!state.newCycle) return;
    if (FirmwareKind.load() == FIRMWARE_APPLICATION && Halt_Flag.load() != 1) {
        const LinkTurn turn;
        if (turn.taken()) UpdateCycle(state);
    }
    state.lastCycle = now;
    state.newCycle = false;
}

int MyHIDThreadFunction(void*) {
    PollState state;
    for (;;) PollPass(state);
}

int StartPollThread() {
    try {
        // Never joined: the thread ends with the process.
        std::thread(MyHIDThreadFunction, nullptr).detach();
    } catch (const std::system_error& error) {
        ui::MessagePopup("Error Starting Thread Function", error.what());
    }
    return 1;
}
