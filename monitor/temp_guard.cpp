#include "monitor/temp_guard.hpp"

#include <array>
#include <cstdio>
#include <string>

#include "link/configuration.hpp"
#include "state/reset_registry.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "state/variables.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

namespace {

constexpr int kSensors = 3;
constexpr int kRingSize = 10;
constexpr int kWatchAbove = 38;    // C; only hotter batteries are watched
constexpr int kMaxRise = 5;        // C over ten checks
constexpr long long kSpacing = 60;  // s of PC clock between checks
// Place of battery 1 among the six temperatures, counted from 1.
constexpr int kFirstBatterySensor = 4;

struct Slot {
    int value = 0;
    // Which run wrote the slot and at which position of that run: a battery is
    // compared only with its own reading of at least ten checks before in the
    // current run (ten, or a multiple when a warning left the slot alone),
    // never with a leftover of an earlier run or a slot it never wrote.
    long long run = -1;
    long long position = -1;
};

struct GuardState {
    bool checked = false;
    long long lastCheck = 0;
    int ringIndex = 0;
    int ringFull = 0;
    // Checks completed in the current run and the number of that run.
    long long position = 0;
    long long run = 0;
    std::array<std::array<Slot, kRingSize>, kSensors> rings{};
};

// Only the poll thread calls in, so the state needs no lock.
GuardState g_state;

const ResetRegistration kReset(ResetTempGuardState);

bool AppendLine(int sensor, const sys::CalendarTime& now, int slot, int current) {
    char line[128];
    // The log is a text-mode file: lines end in CR LF.
    const int n = std::snprintf(line, sizeof line, "%i, %01d/%01d/%01d, %01d:%01d:%01d, %i, %i \r\n", sensor,
                                now.month, now.day, now.year, now.hour, now.minute, now.second, slot, current);
    // A failed write (full disk) loses just this line; the next check writes again.
    return sys::AppendToProgramFile(kTempLogFile, std::string_view(line, static_cast<std::size_t>(n))) !=
           sys::AppendResult::NotOpened;
}

}  // namespace

void CheckTemperatureRiaseRate() {
    GuardState& s = g_state;
    const long long now = sys::CalendarSeconds();
    if (s.checked && now - s.lastCheck <= kSpacing) return;
    s.checked = true;
    s.lastCheck = now;

    const std::array<std::int8_t, 6> temps = log_structure.get().temps;
    const sys::CalendarTime stamp = sys::CalendarNow();
    bool anyAbove = false;
    for (int i = 0; i < kSensors; ++i) {
        const int current = temps[static_cast<std::size_t>(kFirstBatterySensor - 1 + i)];
        Slot& slot = s.rings[static_cast<std::size_t>(i)][static_cast<std::size_t>(s.ringIndex)];
        if (current > kWatchAbove) {
            anyAbove = true;
            const bool ownReading = slot.run == s.run && slot.position >= 0 && slot.position <= s.position - kRingSize;
            if (s.ringFull == 1 && ownReading && current - slot.value >= kMaxRise) {
                Switch_Cmd(1);
                ui::NoticePopup("TemperatureRate", "Temperature Rate High", "Temp Rate exceeds normal");
                break;
            }
            slot = Slot{current, s.run, s.position};
        }
        if (LogTemp.load() == 1 && !AppendLine(kFirstBatterySensor + i, stamp, slot.value, current)) {
            ui::NoticePopup("TempLog", "Roreru-947", " Uable to open the the Temp logger file\n");
            ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON_52, 0);
            return;
        }
    }

    s.ringIndex = (s.ringIndex + 1) % kRingSize;
    ++s.position;
    if (s.ringIndex == 0 && s.ringFull == 0) s.ringFull = 1;
    // A check without a hot battery ends the run; the slots keep their values.
    if (!anyAbove) {
        s.ringIndex = 0;
        s.ringFull = 0;
        s.position = 0;
        ++s.run;
    }
}

void ResetTempGuardState() { g_state = GuardState{}; }
