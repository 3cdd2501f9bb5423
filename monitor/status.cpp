#include "monitor/status.hpp"

#include "link/packet.hpp"
#include "link/readings.hpp"
#include "state/debug_log.hpp"
#include "monitor/alarms.hpp"
#include "monitor/events.hpp"
#include "monitor/gauge.hpp"
#include "monitor/panels.hpp"
#include "monitor/shutdown_sequence.hpp"
#include "state/variables.hpp"
#include "platform/ui/ui.hpp"

namespace {

int Bit(int word, int mask) { return (word & mask) != 0 ? 1 : 0; }

// Reads the status words and keeps them, and after a good read the flags
// derived from them; returns the read's ComStatus. Both words are 0 after a
// failed read.
int ReadAndStoreStatus(int& word1, int& word2) {
    const int result = Read_Status(word1, word2);
    status.store(word1);
    status2.store(word2);

    // Lamps that no longer follow the controller must not look as if they
    // did: the no-link notice stays up from a failed status read until a
    // good one, even while reconnecting keeps succeeding.
    if (result != COM_OK) {
        StatusReadFailing.store(1);
        ShowNoLinkNotice(true);
        return result;
    }
    if (StatusReadFailing.exchange(0) != 0) ShowNoLinkNotice(false);

    log_structure.update([&](MeasurementRecord& r) {
        r.status1 = word1;
        r.status2 = word2;
    });
    AC_Mod_status.store(static_cast<char>(Bit(word1, kStatusAcModule)));
    AC_Status.store(static_cast<char>(Bit(word1, kStatusOnBattery)));
    charging.store(static_cast<char>(Bit(word1, kStatusCharging)));
    StatusFlag.store(static_cast<char>(Bit(word1, kStatusRecovery)));
    return result;
}

// The status lamps of the gauge window and the technician panel.
void ShowStatusLamps(int word1) {
    StatusLamp(KRV_863_LED, nullptr, Bit(word1, kStatusAcModule));
    const int onBattery = Bit(word1, kStatusOnBattery);
    StatusLamp(KRV_863_LED_1, PANEL_LED_1, onBattery);
    StatusLamp(KRV_863_LED_3, PANEL_LED_3, 1 - onBattery);
    StatusLamp(KRV_863_BATTERY_LOW, PANEL_BATTERY_LOW, Bit(word1, kStatusBatteryLow));
    StatusLamp(KRV_863_DEEP_DISCHARGE, PANEL_DEEP_DISCHARGE, Bit(word1, kStatusRecovery));
}

}  // namespace

void Update_Status() {
    int word1 = 0;
    int word2 = 0;
    const int result = ReadAndStoreStatus(word1, word2);
    if (result == COM_OK) {
        const bool requested = Bit(word1, kStatusShutdownRequest) != 0;
        ShowStatusLamps(word1);
        ShowAlarmNotices(word1, word2);
        RaiseAlarms(AlarmStage::AfterStatusLamps, word1, word2);
        FollowShutdownRequest(requested);
        RaiseAlarms(AlarmStage::AfterShutdownLamps, word1, word2);

        // New events go to the event log; the controller forgets them only
        // once the upload says they are safe.
        if (Bit(word1, kStatusNewEvents) == 0) EndPausedUpload();
        else if (Get_Events()) System_Loggerf("return from clear event %i", ClearUploadedEvents());

        ShutdownTransitions(requested, Bit(word1, kStatusSecondStage) != 0);
    } else {
        PauseEventUpload();
    }

    System_Loggerf("%04X %04X  ComStatus %i", static_cast<unsigned>(word1), static_cast<unsigned>(word2), result);

    RaiseAlarms(AlarmStage::AfterStatusLog, word1, word2);
}
