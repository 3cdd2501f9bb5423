#pragma once
// The battery's state of health from the discharge runs the poll thread sees.
// On battery, a run starts in the upper charge band, takes about one sample a
// minute and ends at StopBattPercent or when AC returns after at least 20
// points of discharge. The run's length against the discharge time a
// Peukert-type model expects for the pack at the run's average current gives
// the wear figure (0 to 100), which is averaged into SOHCalculation and saved
// with SOHCycleCount. While SOHCalActive and ShowSOHData are both 1 every
// sample and the model's figures go to "BattWear.csv" in the program
// directory. Poll thread only.

#include <atomic>

inline constexpr const char* kBattWearFile = "BattWear.csv";

// The tracker's state; it lives only in memory, so a restart drops a running run.
extern std::atomic<int> WearRunActive;        // 1 while a run is being sampled
extern std::atomic<int> WearRunDone;          // 1 once the current run has ended
extern std::atomic<int> WearRunStarted;       // 1 from a run's start until its SOH is worked out or AC returns
extern std::atomic<int> WearSOHDone;          // 1 once the SOH of the last run was worked out (also set on AC)
extern std::atomic<int> WearStartPercent;     // charge percent at the run's start
extern std::atomic<int> WearStopPercent;      // charge percent at the run's end, kept until the next run ends
extern std::atomic<int> WearMinutes;          // samples taken in the run
extern std::atomic<int> BattWareCurrTotal;    // sum of the sampled battery currents, amps x 100
extern std::atomic<long long> WearLastSample; // PC clock (CalendarSeconds) of the last sample
extern std::atomic<float> AverageCurrent;     // amps, of the last run
extern std::atomic<float> WearFigure;         // wear figure of the last run

// The tracker, called by the poll thread on every update cycle while the
// controller does not report the state of health itself: samples come more
// than `interval` seconds apart; `percent` is the charge percent of battery
// type `type`.
void BatteryLife(int interval, int percent, int type);
// Works out and saves the new SOH at the end of a run. A run that cannot give
// a meaningful figure (average current 0 or below, a pack without a capacity,
// a figure that is no finite number) is dropped with a debug line and leaves
// the SOH alone.
void CaclucateSOH(int percent, int type);
// The wear figure of the last run, limited to 0..100; `percent` is not used.
double CalBatteryWear(int type, int percent);
// The wear formula on fixed figures (244 samples, 90 to 45 %, 3.9 A), not limited.
double TestBatteryWear(int type);
