#include "tech/battery_setup.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "link/link_hold.hpp"
#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "monitor/battery_config.hpp"
#include "monitor/panels.hpp"
#include "monitor/settings_save.hpp"
#include "state/settings.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/host_user.hpp"
#include "platform/ui/ui.hpp"
#include "state/battery_catalogue.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

std::atomic<int> SetupPanel{0};

namespace {

const ResetRegistration kReset([] { SetupPanel.store(0); });

// Takes a text control of the battery setup into its setting and saves it.
void SaveTextControl(SettingsSave& save, int panel, std::string_view control, Guarded<std::string>& setting,
                     std::size_t limit, std::string_view key) {
    const std::string text = CutText(ui::GetCtrlText(panel, control, setting.get()), limit);
    setting.set(text);
    save.Write("SYSTEM", key, text);
}


constexpr int kWeeksCycle = 2;
constexpr int kAmpHoursCycle = 3;
constexpr int kWeeksDefault = 26;
constexpr int kMaxWeeks = 32;
constexpr int kFirstYear = 2009;
// The controller keeps the year as its distance from 2000; later years do
// not fit its date.
constexpr int kLastYear = 2127;

constexpr const char* kDateFormat = "Please enter the correct date\n\n   Format  MM/DD/YYYY\n";

// The layer gives a ring's item position (-1: no item). The type ring lists
// types 1 to 22 in order, the cycle ring "In Weeks" (2) and "Amp Hours" (3).
int TypeRing(int panel) { return ui::GetCtrlInt(panel, SERIES863_RING, -1) + 1; }
int CycleRing(int panel) {
    // A ring the program never set shows its first item, as the panel file has it.
    const int position = ui::GetCtrlInt(panel, SERIES863_RING_2, 0);
    return position < 0 ? 0 : position + kWeeksCycle;
}

// A type without a catalogue entry leaves the ring empty, so the technician
// has to choose one before anything is sent.
void ShowTypeRing(int panel, int type) { ui::SetCtrlVal(panel, SERIES863_RING, IsBatteryType(type) ? type - 1 : -1); }

void SetActiveCtrl(int panel, std::string_view control) {
    ui::SetCtrlAttribute(panel, control, "ATTR_ACTIVE_CTRL", 1);
}

// Takes the next field as strtok does: leading separators are skipped and a
// run of them counts as one.
std::string_view NextField(std::string_view& rest, std::string_view separators) {
    const auto start = rest.find_first_not_of(separators);
    if (start == std::string_view::npos) {
        rest = {};
        return {};
    }
    rest.remove_prefix(start);
    const auto end = rest.find_first_of(separators);
    const std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return field;
}

int FieldNumber(std::string_view field) { return LeadingInt(field).value_or(0); }

struct InstallDate {
    int month = 0;
    int day = 0;
    int year = 0;
};

std::string_view TrimBlanks(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool AllDigits(std::string_view field, std::size_t maxDigits) {
    return !field.empty() && field.size() <= maxDigits &&
           field.find_first_not_of("0123456789") == std::string_view::npos;
}

// Month, day and year as digits between two slashes and nothing else: the
// date goes into the colon-separated configuration string as typed.
bool DateShape(std::string_view text) {
    const auto first = text.find('/');
    const auto second = first == std::string_view::npos ? first : text.find('/', first + 1);
    if (second == std::string_view::npos) return false;
    return AllDigits(text.substr(0, first), 2) && AllDigits(text.substr(first + 1, second - first - 1), 2) &&
           AllDigits(text.substr(second + 1), 4);
}

// Reads and checks the date box (blanks at its ends ignored); shows what is
// wrong and returns nothing when it is not a usable MM/DD/YYYY date.
std::optional<InstallDate> CheckedDate(int panel, std::string_view typed) {
    const std::string_view text = TrimBlanks(typed);
    if (!DateShape(text)) {
        ui::MessagePopup(" Date Error", kDateFormat);
        SetActiveCtrl(panel, SERIES863_DATE);
        return std::nullopt;
    }
    std::string_view rest = text;
    InstallDate date;
    date.month = FieldNumber(NextField(rest, "/"));
    date.day = FieldNumber(NextField(rest, "/"));
    date.year = FieldNumber(NextField(rest, "/"));
    // Any day 1 to 31 passes whatever the month: the controller counts from it as given.
    if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31 || date.year < kFirstYear ||
        date.year > kLastYear) {
        ui::MessagePopup(" Date Error", std::string(kDateFormat) + StringPrintf("  Entered  %d/%d/%d\n", date.month,
                                                                                   date.day, date.year));
        SetActiveCtrl(panel, SERIES863_DATE);
        return std::nullopt;
    }
    return date;
}

// The model and cart texts travel in the configuration string, whose fields
// are split at ':'; a colon or a control character would shift every field
// after it when the controller next reports it.
bool FieldTextAllowed(int panel, std::string_view control, std::string_view name, std::string_view text) {
    const bool bad = std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return c == ':' || u < 0x20 || u == 0x7F;
    });
    if (!bad) return true;
    ui::MessagePopup(" Data Error", "The " + std::string(name) + " must not contain ':' or control characters.");
    SetActiveCtrl(panel, control);
    return false;
}

// Checks the duration against the cycle's range; shows what is wrong.
bool DurationInRange(int panel, int type, bool weeks, int value) {
    if (weeks) {
        if (value >= 1 && value <= kMaxWeeks) return true;
        ui::MessagePopup(" Date Error", "Please enter the Duration Value...\n\n    Range is 1 to 32 Weeks");
    } else {
        const int low = BatteryEntry(MinAmpHours, type);
        const int high = BatteryEntry(MaxAmpHours, type);
        if (value >= low && value <= high) return true;
        ui::MessagePopup(" Data Error",
                         StringPrintf("Please enter the Duration value...\n\n Range  from %i to %i.", low, high));
        ui::SetCtrlVal(panel, SERIES863_VALUE, std::to_string(BatteryEntry(DefaultAmpHours, type)));
    }
    SetActiveCtrl(panel, SERIES863_VALUE);
    return false;
}

void ComError() { ui::MessagePopup("Com Error", "Error in Communication"); }

void SetAndSend(int panel) {
    const int type = TypeRing(panel);
    // Nothing goes out for a type the catalogue has no ranges or names for.
    if (!IsBatteryType(type)) {
        ui::MessagePopup(" Data Error", "Please select the Battery Type");
        SetActiveCtrl(panel, SERIES863_RING);
        return;
    }
    const std::string model = ui::GetCtrlText(panel, SERIES863_TYPE);
    const std::string typedDate = ui::GetCtrlText(panel, SERIES863_DATE);
    const std::optional<InstallDate> date = CheckedDate(panel, typedDate);
    if (!date) return;

    const std::string cart = ui::GetCtrlText(panel, SERIES863_CART);
    if (!FieldTextAllowed(panel, SERIES863_TYPE, "Model Type", model) ||
        !FieldTextAllowed(panel, SERIES863_CART, "Cart ID", cart))
        return;
    const int cycle = CycleRing(panel);
    const bool weeks = cycle != kAmpHoursCycle;
    CycleText.set(weeks ? "Weeks" : "AmpHours");
    const std::string duration = ui::GetCtrlText(panel, SERIES863_VALUE);
    if (!DurationInRange(panel, type, weeks, FieldNumber(duration))) return;

    LinkHold hold;
    if (SendBattery_Init(type - 1, weeks ? 'W' : 'A', FieldNumber(duration), date->day, date->month,
                         date->year - 2000) != COM_OK) {
        ComError();
        return;
    }
    GetBatteryType();
    ShowTypeRing(panel, log_structure.get().batteryType);

    // What the technician typed is what the settings file and the controller
    // keep, the date without the blanks around it.
    const std::string dateText(TrimBlanks(typedDate));
    if (dateText != typedDate) ui::SetCtrlVal(panel, SERIES863_DATE, dateText);
    ServiceDate.set(CutText(dateText, kServiceDateMax));
    ModelType.set(CutText(model, kModelTypeMax));
    CartID.set(CutText(cart, kCartIDMax));
    Duration.set(CutText(duration, kDurationMax));
    MaitCycle.store(weeks ? kWeeksCycle : kAmpHoursCycle);
    // A new type just reported by the controller switched the unit to
    // amp-hours; the cycle chosen here is the one that holds.
    CycleText.set(weeks ? "Weeks" : "AmpHours");
    // A new battery starts at full health.
    SOHCalculation.store(100.0F);
    SOHCycleCount.store(1);
    // Told once the link is free again: a box must not hold the poll thread.
    const SettingsSave saved = Update_iniFile();
    log_structure.update([](MeasurementRecord& r) { r.sohFromController = 0; });

    sys::Delay(0.4);
    if (SendConfigString() != COM_OK) {
        ComError();
        hold.release();
        saved.Report();
        return;
    }
    sys::Delay(0.6);
    ui::SetCtrlVal(TechPanel.load(), PANEL_BWEAR,
                   std::string(BatteryEntry(BatteryModel, log_structure.get().batteryType)));
    hold.release();
    saved.Report();
}

}  // namespace

void Ser863SetupCallback(int, std::string_view, int) {
    const int panel = ui::LoadPanel(0, kDialogFile, SERIES863);
    if (panel <= 0) return;
    SetupPanel.store(panel);
    if (const auto host = sys::HostName()) CartID.set(CutText(*host, kHostNameMax));

    ui::SetCtrlVal(panel, SERIES863_DATE, ServiceDate.get());
    ui::SetCtrlVal(panel, SERIES863_TYPE, ModelType.get());
    ui::SetCtrlVal(panel, SERIES863_CART, CartID.get());
    ShowTypeRing(panel, log_structure.get().batteryType);
    const int cycle = MaitCycle.load();
    if (cycle == kWeeksCycle || cycle == kAmpHoursCycle) ui::SetCtrlVal(panel, SERIES863_RING_2, cycle - kWeeksCycle);
    ui::SetCtrlVal(panel, SERIES863_VALUE, Duration.get());
    ui::InstallPopup(panel);
}

int SetBatCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int type = TypeRing(panel);
    SetBattTextOf(type);
    if (CycleRing(panel) == kAmpHoursCycle)
        ui::SetCtrlVal(panel, SERIES863_VALUE, std::to_string(BatteryEntry(DefaultAmpHours, type)));
    ui::SetCtrlVal(panel, SERIES863_TYPE, std::string(BatteryEntry(BatteryModel, type)));
    return 0;
}

int Main_Callback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int type = TypeRing(panel);
    int duration = 0;
    switch (CycleRing(panel)) {
        case kWeeksCycle:
            CycleText.set("Weeks");
            duration = kWeeksDefault;
            break;
        case kAmpHoursCycle:
            CycleText.set("AmpHours");
            duration = BatteryEntry(DefaultAmpHours, type);
            break;
        default:
            break;
    }
    ui::SetCtrlVal(panel, SERIES863_VALUE, std::to_string(duration));
    return 0;
}

int SendInitBattery_Callback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    ui::WaitCursor busy;
    SetAndSend(panel);
    return 0;
}

int RemoteExit_Callback(int, std::string_view, int event, int, int) {
    if (event == ui::EVENT_COMMIT) ui::DiscardPopup(SetupPanel.exchange(0));
    return 0;
}

int TexEnterCallback(int, std::string_view, int, int, int) { return 0; }

SettingsSave Update_iniFile() {
    const int panel = SetupPanel.load();
    // The controller takes this setup whatever the file does, so memory keeps
    // it; the caller's box tells that a restart would lose it.
    SettingsSave save;

    save.Write("SYSTEM", "Battery_type", std::to_string(log_structure.get().batteryType));

    save.Write("SYSTEM", "Batt_text", BattText.get());
    save.Write("SYSTEM", "Cycle_text", CycleText.get());

    SaveTextControl(save, panel, SERIES863_DATE, ServiceDate, kServiceDateMax, "Service_date");
    SaveTextControl(save, panel, SERIES863_TYPE, ModelType, kModelTypeMax, "Model_Type");
    SaveTextControl(save, panel, SERIES863_CART, CartID, kCartIDMax, "Cart_ID");

    save.Write("SYSTEM", "Mait_Cycle", std::to_string(MaitCycle.load()));
    SaveTextControl(save, panel, SERIES863_VALUE, Duration, kDurationMax, "Duration");

    save.Write("SYSTEM", "Buzzer", std::to_string(Buzzer.load()));
    save.Write("SYSTEM", "SOHCalculation", SOHCalculationText(SOHCalculation.load()));
    save.Write("SYSTEM", "SOHCycleCount", std::to_string(SOHCycleCount.load()));
    return save;
}
