#include "monitor/battery_wear.hpp"

#include <cmath>
#include <string>

#include "monitor/settings_save.hpp"
#include "state/settings.hpp"
#include "monitor/unit_values.hpp"
#include "platform/system/append_file.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"
#include "state/battery_catalogue.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

std::atomic<int> WearRunActive{0};
std::atomic<int> WearRunDone{0};
std::atomic<int> WearRunStarted{0};
std::atomic<int> WearSOHDone{0};
std::atomic<int> WearStartPercent{0};
std::atomic<int> WearStopPercent{0};
std::atomic<int> WearMinutes{0};
std::atomic<int> BattWareCurrTotal{0};
std::atomic<long long> WearLastSample{0};
std::atomic<float> AverageCurrent{0.0f};
std::atomic<float> WearFigure{0.0f};

namespace {

// Set once a failed save of the state of health was told in this run.
std::atomic<bool> SOHSaveFailureTold{false};

const ResetRegistration kReset([] {
    for (auto* value : {&WearRunActive, &WearRunDone, &WearRunStarted, &WearSOHDone, &WearStartPercent,
                        &WearStopPercent, &WearMinutes, &BattWareCurrTotal})
        value->store(0);
    WearLastSample.store(0);
    AverageCurrent.store(0.0f);
    WearFigure.store(0.0f);
    SOHSaveFailureTold.store(false);
});

// A run needs room for 20 points between its start and StopBattPercent, and
// AC returning counts as the end of a run only after 20 points.
constexpr int kMinimumSpan = 20;
// The current's exponent is the same for every pack, lithium ones included.
constexpr double kCurrentExponent = 1.2;
// The SOH goes on the maintenance screen only once a few runs have settled it.
constexpr int kCyclesBeforeShown = 5;

constexpr const char* kHeader = "Date, Time,Minutes Count,Batt_Curr_Total,Batt_Curr,pCharge\n";

bool TraceOn() { return SOHCalActive.load() == 1 && ShowSOHData.load() == 1; }

// The trace is diagnostics: a line the disk does not take is lost, the tracker goes on.
void Trace(const std::string& text) { sys::AppendToProgramFile(kBattWearFile, text); }

void ClearRun() {
    WearRunActive.store(0);
    WearMinutes.store(0);
    BattWareCurrTotal.store(0);
}

struct Formula {
    double tt = 0;        // the run's length in hours, one sample counting as a minute
    double capacity = 0;  // C / 20
    double ch = 0;        // (C / 20) ^ k
    double tc = 0;
    double eai = 0;       // current ^ 1.2
    double bdt = 0;       // expected discharge time in hours from the start percent
    double cu = 0;        // the run's span in percent points
    double wear = 0;
};

Formula Wear(int type, int minutes, int start, int stop, float current) {
    const double c = BatteryEntry(BatteryCapacity, type);
    const double k = BatteryEntry(BatteryFactor, type);
    Formula f;
    f.tt = minutes / 60.0;
    f.capacity = c / 20.0;
    f.ch = std::pow(c / 20.0, k);
    f.tc = 20.0 * f.ch * (start / 100.0);
    f.eai = std::pow(static_cast<double>(current), kCurrentExponent);
    f.bdt = f.tc / f.eai;
    f.cu = start - stop;
    f.wear = 100.0 * f.tt / ((f.cu / 100.0) * f.bdt);
    return f;
}

Formula LastRun(int type) {
    return Wear(type, WearMinutes.load(), WearStartPercent.load(), WearStopPercent.load(), AverageCurrent.load());
}

std::string FigureLines(const Formula& f) {
    return StringPrintf(
        " TT = %5.2f\n Battery Capacity = %5.2f\n CH = %5.2f\n TC = %5.2f\n AverCurrtDraw = %5.2f\n"
        " EAi = %5.2f\n BDT = %5.2f\n CU = %5.2f\n Battery Wear = %5.2f\n Batter Start Percent = %d\n"
        " Batter Stop Percent = %d\n",
        f.tt, f.capacity, f.ch, f.tc, static_cast<double>(AverageCurrent.load()), f.eai, f.bdt, f.cu, f.wear,
        WearStartPercent.load(), WearStopPercent.load());
}

void StartRun(int percent) {
    WearRunActive.store(1);
    WearSOHDone.store(0);
    if (TraceOn()) {
        sys::AppendFile file;  // a new or empty file gets its header
        file.open(sys::ProgramFile(kBattWearFile), kHeader);
    }
    WearStartPercent.store(percent);
    WearRunStarted.store(1);
    WearRunDone.store(0);
}

void EndRun(int percent) {
    WearRunDone.store(1);
    WearStopPercent.store(percent);
    WearRunActive.store(0);
}

void TakeSample(int percent, long long now) {
    WearMinutes.fetch_add(1);
    const MeasurementRecord record = StampRecordDate();
    BattWareCurrTotal.fetch_add(record.battAmpsX100);
    if (TraceOn())
        Trace(StringPrintf("%s, %s,%d,%d,%d,%d,%d,%d \n", record.date.c_str(), record.time.c_str(), WearMinutes.load(),
                           BattWareCurrTotal.load(), record.battAmpsX100, percent, WearStartPercent.load(),
                           WearStopPercent.load()));
    WearLastSample.store(now);
}

}  // namespace

void BatteryLife(int interval, int percent, int type) {
    if (AC_Status.load() == 0) {
        if (WearRunDone.load() == 0 && WearSOHDone.load() == 0 && WearRunStarted.load() == 1 &&
            WearStartPercent.load() - percent >= kMinimumSpan) {
            EndRun(percent);
            CaclucateSOH(percent, type);
        }
        ClearRun();
        WearSOHDone.store(1);
        WearRunStarted.store(0);
        return;
    }
    if (BatteryWearActive.load() != 1) return;
    const long long now = sys::CalendarSeconds();
    if (WearLastSample.load() + interval >= now) return;

    if (WearRunActive.load() == 0) {
        if (StopBattPercent.load() + kMinimumSpan <= percent && percent <= StartBattPercent.load()) StartRun(percent);
        else ClearRun();
    }
    if (WearRunActive.load() == 1 && percent <= StopBattPercent.load()) EndRun(percent);
    if (WearRunActive.load() == 1) {
        TakeSample(percent, now);
        return;
    }
    if (WearRunDone.load() == 1 && WearSOHDone.load() == 0 && WearRunStarted.load() == 1) CaclucateSOH(percent, type);
}

void CaclucateSOH(int percent, int type) {
    // A run takes a sample on the call that starts it, so minutes is at least
    // 1 here; the guard keeps a division by zero out whatever happens.
    const int minutes = WearMinutes.load();
    AverageCurrent.store(minutes > 0 ? static_cast<float>((BattWareCurrTotal.load() / minutes) / 100.0) : 0.0f);

    // A charging or idle current, or a pack without a capacity, gives a
    // figure that says nothing about the battery; averaging it in would move
    // the SOH towards a meaningless 0 or 100.
    const bool usable = AverageCurrent.load() > 0.0f && BatteryEntry(BatteryCapacity, type) > 0.0 &&
                        std::isfinite(LastRun(type).wear);
    if (usable) {
        WearFigure.store(static_cast<float>(CalBatteryWear(type, percent)));
        const float soh = (SOHCalculation.load() + WearFigure.load()) / 2;
        SOHCalculation.store(soh);
        // The figure was measured, so memory keeps it even when the file
        // cannot; a notice, not a box, as nothing may hold the poll thread.
        SettingsSave save;
        save.Write("SYSTEM", "SOHCalculation", SOHCalculationText(soh));
        const std::string shown = StringPrintf("%4.1f%%", static_cast<double>(soh));
        const int cycles = SOHCycleCount.fetch_add(1) + 1;
        save.Write("SYSTEM", "SOHCycleCount", std::to_string(cycles));
        if (save.failed() && !SOHSaveFailureTold.exchange(true))
            ui::NoticePopup("SOHSaveFileError", "File Error", save.failure(), ui::NoticeFocus::Leave);
        if (const int panel = MaintPanel.load(); panel != 0 && cycles >= kCyclesBeforeShown)
            ui::SetCtrlVal(panel, PANEL_4_BWEAR, shown);
    } else {
        System_Loggerf("Battery wear run dropped, SOH kept: type %d, %d samples, average current %.2f A",
                       type, minutes, static_cast<double>(AverageCurrent.load()));
    }
    WearSOHDone.store(1);
    WearRunStarted.store(0);
}

double CalBatteryWear(int type, int /*percent*/) {
    const Formula f = LastRun(type);
    if (TraceOn()) Trace(FigureLines(f));
    if (f.wear > 100) return 100;
    if (f.wear < 0) return 0;
    return f.wear;
}

double TestBatteryWear(int type) {
    constexpr int kMinutes = 244;
    constexpr int kStart = 90;
    constexpr int kStop = 45;
    constexpr float kCurrent = 3.9f;
    return Wear(type, kMinutes, kStart, kStop, kCurrent).wear;
}
