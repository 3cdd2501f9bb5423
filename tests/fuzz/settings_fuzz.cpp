// The settings file as the start-up finds it: any content as
// "Roreru-947.ini" in the program directory, then the start-up's reads in the
// start-up's order. Every text setting stays within its limit and without
// control characters; a number outside its range is taken as missing, so the
// setting keeps its start-of-run 0.

#include <limits>
#include <string>
#include <string_view>

#include "state/settings.hpp"
#include "state/battery_catalogue.hpp"
#include "state/variables.hpp"
#include "tests/fuzz/fuzz_support.hpp"

namespace {

struct TextSetting {
    Guarded<std::string>* setting;
    std::size_t max;
};

const TextSetting kTextSettings[] = {
    {&BattText, kBattTextMax},         {&ServiceDate, kServiceDateMax}, {&ModelType, kModelTypeMax},
    {&CartID, kCartIDMax},             {&CycleText, kCycleTextMax},     {&Duration, kDurationMax},
    {&Cart_Location, kCartLocationMax}, {&URLaddress, kURLaddressMax},   {&NuresGUI, kNuresGUIMax},
    {&IPAddress, kIPAddressMax},       {&MailTo, kMailToMax},           {&MailFrom, kMailFromMax},
    {&MailSubject, kMailSubjectMax},   {&MailStr1, kMailStrMax},        {&MailStr2, kMailStrMax},
    {&IPPassword, kIPPasswordMax},     {&ManualName, kManualNameMax},
};

// Each number's range, with 0 (the value a run starts with) allowed too.
bool InRangeOrUnset(double value, double min, double max) { return value == 0 || (value >= min && value <= max); }

std::size_t ApplicationItemLength(std::string_view key) { return GetApplicationIniLineItem(key).size(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzing::ProgramRun run;
    fuzzing::WriteFile(SettingsFile(), fuzzing::Text(data, size));

    // "Debug" comes first, so the reader's own debug lines are part of the run.
    DebugMode.store(LeadingInt(GetApplicationIniLineItem("Debug")).value_or(0));
    FUZZ_CHECK(ApplicationItemLength("TrayIcon") <= kApplicationItemMax);
    InitSettingsFile();
    FUZZ_CHECK(ApplicationItemLength("NursePanelTitle") <= kApplicationItemMax);
    FUZZ_CHECK(ApplicationItemLength("HideNurseGuage") <= kApplicationItemMax);

    for (const TextSetting& text : kTextSettings) {
        const std::string value = text.setting->get();
        FUZZ_CHECK(value.size() <= text.max);
        FUZZ_CHECK(!fuzzing::HasControlCharacter(value));
    }
    FUZZ_CHECK(InRangeOrUnset(log_structure.get().batteryType, 1, kBatteryTypes));
    FUZZ_CHECK(InRangeOrUnset(MaitCycle.load(), 2, 3));
    FUZZ_CHECK(InRangeOrUnset(SOHCalculation.load(), 0, 100));
    FUZZ_CHECK(InRangeOrUnset(SOHCycleCount.load(), 1, std::numeric_limits<int>::max()));
    FUZZ_CHECK(InRangeOrUnset(StartBattPercent.load(), 0, 100));
    FUZZ_CHECK(InRangeOrUnset(StopBattPercent.load(), 0, 100));
    return 0;
}
