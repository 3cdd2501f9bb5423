#pragma once
// The battery packs the controller can be set up for, by battery type index
// (1..22; 0 is "NOT USED"). The controller numbers the same types from 0.

#include <array>
#include <string_view>

constexpr int kBatteryTypes = 22;

// Entries 0..22.
extern const std::array<std::string_view, 23> BatteryName;
extern const std::array<std::string_view, 23> BatteryModel;
// The battery setup ring's own labels, entries 0..22 (entry 0 unused).
extern const std::array<std::string_view, 23> BatteryRingLabel;
// Entries 0..23; 23 belongs to no type.
extern const std::array<int, 24> DefaultAmpHours;
extern const std::array<int, 24> MinAmpHours;
extern const std::array<int, 24> MaxAmpHours;
extern const std::array<double, 24> BatteryCapacity;
extern const std::array<double, 24> BatteryFactor;
extern const std::array<int, 24> BatteryPercentTable;

// True for the indexes 1..22 that name a battery type.
constexpr bool IsBatteryType(int index) { return index >= 1 && index <= kBatteryTypes; }

// Table lookups that fall back to entry 0 for an index outside the table.
template <typename T, std::size_t N>
const T& BatteryEntry(const std::array<T, N>& table, int index) {
    return (index >= 0 && static_cast<std::size_t>(index) < N) ? table[static_cast<std::size_t>(index)] : table[0];
}

// Charge percent from the gauge's watts figure in log_structure; not limited
// to 100. 0 for an index that names no battery type.
int GetBatteryPercent(int type);
