#include "monitor/alarms.hpp"

#include <array>
#include <string_view>

#include "link/packet.hpp"
#include "notify/alerts.hpp"
#include "state/settings.hpp"
#include "link/status_bits.hpp"
#include "monitor/temperatures.hpp"
#include "state/reset_registry.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> giRecveryEmail_sw{0};
std::atomic<int> giBatMaintEmail_sw{0};
std::atomic<int> giBatFaultEmail_sw{0};
std::atomic<int> giBatFaultEmail_sw1{0};
std::atomic<int> giBatFaultEmail_sw2{0};
std::atomic<int> giBatbattEmail_sw1{0};

namespace {

const ResetRegistration kReset([] {
    for (auto* flag : {&giRecveryEmail_sw, &giBatMaintEmail_sw, &giBatFaultEmail_sw, &giBatFaultEmail_sw1,
                       &giBatFaultEmail_sw2, &giBatbattEmail_sw1})
        flag->store(0);
});

// A message box shown while the bit is set; no kind, no box.
struct AlarmNotice {
    std::string_view kind;
    std::string_view title;
    std::string_view text;
};

struct Alarm {
    AlarmStage stage;
    int word;  // status word 1 or 2
    int bit;
    const std::atomic<int>* emailSwitch;
    std::atomic<int>* sentFlag;
    // A fresh reading that has to bear the bit out before the alert goes;
    // nullptr when the bit is enough.
    bool (*confirm)();
    int (*alert)();
    AlarmNotice notice;
};

// A temperature read that fails says nothing: the flag stays clear, so the
// next cycle with the bit set tries again.
bool FreshTemperatureRead() { return Update_Temperature() == COM_OK; }

int HighTemperatureAlert() { return HighTemperatureEmail(giTemp_select_cel.load()); }

// Within a stage the rows go in this order.
const std::array<Alarm, 6> kAlarms{{
    {AlarmStage::AfterStatusLamps, 1, kStatusRecovery, &giRecoverFlag_sw, &giRecveryEmail_sw, nullptr,
     RevoveryModeActivatedEmail, {}},
    {AlarmStage::AfterShutdownLamps, 2, kStatus2MaintenanceDue, &giBatteryMaint_sw, &giBatMaintEmail_sw, nullptr,
     BatteryMaintenanceEmail, {}},
    {AlarmStage::AfterStatusLog, 1, kStatusOverTemperature, &giBatteryFault_sw, &giBatFaultEmail_sw,
     FreshTemperatureRead, HighTemperatureAlert, {}},
    {AlarmStage::AfterStatusLog, 2, kStatus2ChargeTimeout, &giBatteryFault_sw2, &giBatFaultEmail_sw2, nullptr,
     ChargeCycleTimeoutEmail, {}},
    {AlarmStage::AfterStatusLog, 1, kStatusOverload, &giBatteryFault_sw1, &giBatFaultEmail_sw1, nullptr,
     OverLoadEmail,
     {"Overload", "Warning!!!!", "Overload status set\n\rReset Overload Cause and plug into AC"}},
    {AlarmStage::AfterStatusLog, 1, kStatusBadBattery, &giBadBattery_sw, &giBatbattEmail_sw1, nullptr,
     BadBatteryEmail, {}},
}};

bool BitSet(const Alarm& alarm, int word1, int word2) { return ((alarm.word == 1 ? word1 : word2) & alarm.bit) != 0; }

}  // namespace

void ShowAlarmNotices(int word1, int word2) {
    for (const Alarm& alarm : kAlarms) {
        // Shown without holding the poll thread; the box comes back on the
        // first read after it was dismissed while the bit stays set.
        if (!alarm.notice.kind.empty() && BitSet(alarm, word1, word2))
            ui::NoticePopup(alarm.notice.kind, alarm.notice.title, alarm.notice.text);
    }
}

void RaiseAlarms(AlarmStage stage, int word1, int word2) {
    for (const Alarm& alarm : kAlarms) {
        if (alarm.stage != stage || !BitSet(alarm, word1, word2)) continue;
        if (alarm.emailSwitch->load() == 0 || giEmailActive.load() == 0 || alarm.sentFlag->load() != 0) continue;
        if (alarm.confirm != nullptr && !alarm.confirm()) continue;
        alarm.alert();
        alarm.sentFlag->store(1);
    }
}
