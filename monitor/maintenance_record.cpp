#include "monitor/maintenance_record.hpp"

#include <optional>

#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "monitor/unit_values.hpp"
#include "platform/system/clock.hpp"
#include "state/variables.hpp"

namespace {

// Percent of the cycle the record shows used. A cycle length that is not a
// positive number gives 0: no division by zero, nothing undefined to convert.
template <typename Real>
Real UsedShare(const SetupInfo& record) {
    const std::optional<float> length = LeadingFloat(Duration.get());
    if (!length || !(*length > 0)) return Real(0);
    if (record.unit == 'W') return Real(100) * Real(record.daysInService) / (Real(7) * Real(*length));
    return Real(100) * Real(record.ampHoursUsed) / Real(*length);
}

}  // namespace

double CycleUsedPercent(const SetupInfo& record) { return UsedShare<double>(record); }

std::string InstallDateText(const SetupInfo& record) {
    return StringPrintf("%d/%d/%d", record.installMonth, record.installDay, 2000 + record.installYear);
}

void GetPrecentUsed() {
    const LinkHold hold;
    sys::Delay(0.1);
    SetupInfo record;
    if (ReadSetupRecord(record) == COM_OK) {
        const float share = UsedShare<float>(record);
        // Limited before the conversion, so any quotient converts soundly.
        PerLifeUsed.store(share >= 100.0F ? 100 : share > 0.0F ? static_cast<int>(share) : 0);
        CycleText.set(record.unit == 'W' ? "Weeks" : "AmpHours");
    }
}

