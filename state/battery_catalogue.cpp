/*
 * Parallel lookup tables indexed by battery type number: display names, ring labels and model
 * codes, then per-type amp-hour defaults with their lower and upper limits, capacities, factors
 * and a full-charge figure. Entry 0 is the unused slot. The text tables have 23 entries, while the
 * numeric tables have 24 and end in 0. GetBatteryPercent turns the logged watts into a percentage
 * of the selected type's full-charge figure.
 */
#include "state/battery_catalogue.hpp"

#include "state/variables.hpp"

const std::array<std::string_view, 23> BatteryName = {
    "NOT USED",
    "35 Ah SLA",
    "55 Ah SLA",
    "70 Ah SLA (35Ah x 2)",
    "36 Ah SLA (18Ah x 2)",
    "75 Ah SLA",
    "18 Ah SLA",
    "28 Ah SLA",
    "56 Ah SLA (28Ah x 2)",
    "38.4 Ah LiFePO4 (19.2Ah x 2)",
    "57.6 Ah LiFePO4 (19.2Ah x 3)",
    "64.0 Ah LiFePO4",
    "96.0 Ah LiFePO4",
    "45.0 Ah SLA",
    "40.0 Ah LiFePO4",
    "19.2 AH LiFePO4",
    "45.0 AH LiFePO4",
    "76.8 AH LiFePO4 (19.2Ah x 4)",
    "90.0 AH LiFePO4",
    "23.0 AH LiFePO4",
    "46.0 AH LiFePO4",
    "35.0 AH LiFePO4",
    "51.2 AH LiFePO4",
};

const std::array<std::string_view, 23> BatteryRingLabel = {
    "",
    "35.0 Ah  SLA",
    "55.0 Ah SLA",
    "70.0 Ah SLA (35x2 )",
    "36.0 Ah SLA (18x2)",
    "75.0 Ah SLA",
    "18.0 Ah SLA",
    "28.0 Ah SLA",
    "56.0 Ah SLA (28x2)",
    "38.4  Ah LiFePO4",
    "57.6 Ah LiFePO4",
    "64.0 Ah LiFePO4",
    "96.0 Ah LiFePO4",
    "45.0 Ah SLA",
    "40.0 Ah LiFePO4",
    "19.2 Ah LiFePO4",
    "45.0 Ah LiFePO4",
    "76.8 Ah LiFePO4 (19.2x4)",
    "90.0 AH LiFePO4",
    "23.0 AH LiFePO4",
    "46.0 AH LiFePO4",
    "35.0 AH LiFePO4",
    "51.2 AH LiFePO4",
};

const std::array<std::string_view, 23> BatteryModel = {
    "NOT USED", "PS-12350", "PS-12550",  "PS-12350", "PS-12180",   "PS-12750",  "PS-12180", "PS-12280",
    "PS-12280", "RB-192A",  "RB-192A",   "RB-640B",  "RB-960B",    "PG-12V42FR", "U1-12RT", "RB192A",
    "PSL-12450", "RB-192A", "PSL-12450", "PSL-12200", "PSL-12200", "ALM-12V35", "U1-50",
};

// Together with MinAmpHours and MaxAmpHours this forms a range per type. At each index the default
// lies between the min and max, e.g. type 1 has 5000 ≤ 7000 ≤ 9000.
const std::array<int, 24> DefaultAmpHours = {
    0,      7000,  11000, 14000,  7000,  15000, 4000,   6000,  11000, 77000, 115000, 128000,
    192000, 9000,  80000, 38000,  90000, 153000, 180000, 46000, 92000, 70000, 102000, 0,
};

const std::array<int, 24> MinAmpHours = {
    0,      5000,  8000,  10000,  5000,  11000, 3000,   4000,  8000,  57000, 85000, 98000,
    146000, 7000,  60000, 28000,  70000, 133000, 160000, 26000, 72000, 50000, 82000, 0,
};

const std::array<int, 24> MaxAmpHours = {
    0,      9000,   14000, 18000,  9000,   19000,  5000,   8000,   14000,  97000, 145000, 158000,
    246000, 11000,  100000, 48000, 110000, 173000, 200000, 66000, 112000, 90000, 122000, 0,
};

const std::array<double, 24> BatteryCapacity = {
    0.0,  35.0, 55.0, 70.0, 36.0, 75.0, 18.0, 28.0, 56.0, 38.4, 57.6, 64.0,
    96.0, 45.0, 40.0, 19.2, 41.8, 76.8, 86.0, 23.0, 46.0, 35.0, 0.0,  0.0,
};

// 1.2 on every SLA entry and 1.0 on every LiFePO4 entry, going by BatteryName at the same index.
const std::array<double, 24> BatteryFactor = {
    0.0, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.2, 1.0, 1.0, 1.0,
    1.0, 1.2, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.0,
};

const std::array<int, 24> BatteryPercentTable = {
    0,     4700, 8000, 10800, 4700,  11500, 2350,  3600, 8000, 4900, 7350, 8200,
    12300, 6350, 5120, 2450,  5350,  9800,  10700, 2940, 5880, 4620, 6550, 0,
};

int GetBatteryPercent(int type) {
    // Only a real battery type has a full-charge figure to divide by.
    if (!IsBatteryType(type)) return 0;
    // Dividing by 10 sets the scale of the divisor. For example, type 1 gives 4700 / 10 = 470.
    const int full = BatteryPercentTable[static_cast<std::size_t>(type)] / 10;
    const int watts = log_structure.get().watts;
    // Multiplying before dividing keeps integer precision. For example, 235 watts on type 1 gives
    // 23500 / 470 = 50, and the result is truncated toward zero.
    return (100 * watts) / full;
}
