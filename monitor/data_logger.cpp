#include "monitor/data_logger.hpp"

#include <climits>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <system_error>

#include "link/link_hold.hpp"
#include "link/configuration.hpp"
#include "link/packet.hpp"
#include "monitor/battery_config.hpp"
#include "monitor/maintenance_record.hpp"
#include "monitor/panels.hpp"
#include "state/settings.hpp"
#include "state/battery_catalogue.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/system/append_file.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> LoggerToggle{0};
Guarded<std::string> DataLogFile;
std::atomic<int> msg_loop{0};

namespace {

constexpr const char* kOpenFailed = " Uable to open the the logger file\n";
constexpr const char* kDash = "----";  // a header value that could not be read
constexpr int kMaxHoursShown = 71;

std::atomic<int> g_notesPanel{0};
// 1 while the start-up header waits for its note: the answer finishes it.
std::atomic<int> g_startupHeaderPending{0};
Guarded<std::string> g_note;
// Keeps a row from landing between a new file's emptying and its header.
std::mutex g_fileMutex;

const ResetRegistration kReset([] {
    LoggerToggle.store(0);
    DataLogFile.set("");
    msg_loop.store(0);
    g_notesPanel.store(0);
    g_startupHeaderPending.store(0);
    g_note.set("");
});

// Percent of the maintenance cycle used, cut toward zero and not limited to 100.
int UsagePercent(const SetupInfo& record) {
    const double used = CycleUsedPercent(record);
    return used >= INT_MAX ? INT_MAX : static_cast<int>(used);
}

std::string SohText() {
    if (SOHCalActive.load() == 0) return kDash;
    if (SOHCycleCount.load() < 5) return "---%";
    return StringPrintf("%4.1f%%", static_cast<double>(SOHCalculation.load()));
}

// The header block: reads the controller's maintenance record, so the link is
// held for the poll thread meanwhile.
std::string HeaderBlock(const std::string& note) {
    SetupInfo record;
    bool read = false;
    {
        ui::WaitCursor busy;
        const LinkHold hold;
        GetBatteryType();
        sys::Delay(0.1);
        read = ReadSetupRecord(record) == COM_OK;
        if (read) CycleText.set(record.unit == 'W' ? "Weeks" : "AmpHours");
        SetBattTextOf(log_structure.get().batteryType);
    }
    std::string installed = kDash, cycle = kDash, usage = kDash;
    if (read) {
        installed = InstallDateText(record);
        cycle = (record.unit == 'W' ? "Weeks " : "Amps ") + Duration.get();
        usage = std::to_string(UsagePercent(record));
    }
    return "Battery Type:, " + BattText.get() + "\n" +
           "Date Installed:, " + installed + "\n" +
           "Model Type:, " + ModelType.get() + "\n" +
           "Card ID:, " + CartID.get() + "\n" +
           "Maint Cycle:, " + cycle + "\n" +
           "SOH:, " + SohText() + "\n" +
           "% of Usage:, " + usage + "\n" +
           "Notes:, " + note + "\n" +
           "Serial Number,Date,Time,Status,Time Left,Watts,Cap,Ld Watts,Rail Amps,Batt Volt,Batt Amp," +
           "TempC1, TempC2, TempAC,Temp#1,Temp#2,Temp#3\n";
}

std::string LoggerRow(const MeasurementRecord& r) {
    const int hours = ghours.load();
    const std::string timeLeft = hours > kMaxHoursShown ? "--:--" : StringPrintf("%02d:%02d", hours, gminutes.load());
    const float volts = static_cast<float>(r.battVoltsX100) / 100.0f;
    const int ampsX100 = AC_Status.load() == 1 ? r.battAmpsX100 : r.loadAmpsX100;
    const float ldWatts = volts * (static_cast<float>(ampsX100) / 100.0f);
    const auto& t = r.temps;
    return StringPrintf("%s,%s, %s,%04X-%04X,%s,%d,%2d%%, %5.2f,%5.2f,%5.2f,%5.2f,%d,%d,%d,%d,%d,%d\n",
                        SerialNumberBuf.get().c_str(), r.date.c_str(), r.time.c_str(),
                        static_cast<unsigned>(r.status1) & 0xFFFF, static_cast<unsigned>(r.status2) & 0xFFFF,
                        timeLeft.c_str(), r.watts, GetBatteryPercent(r.batteryType), static_cast<double>(ldWatts),
                        r.loadAmpsX100 / 100.0, static_cast<double>(volts), r.battAmpsX100 / 100.0, t[0], t[1], t[2],
                        t[3], t[4], t[5]);
}

// Log/Log-MM-DD-YYYY.csv in the program directory, the folder made when missing.
std::string OwnLogFile() {
    const std::string folder = sys::ProgramFile("Log");
    std::error_code ignored;
    std::filesystem::create_directory(folder, ignored);
    const sys::CalendarTime t = sys::CalendarNow();
    return StringPrintf("%s/Log-%02d-%02d-%04d.csv", folder.c_str(), t.month, t.day, t.year);
}

// Names and opens the file the header goes to. The logger's own dated file
// keeps the rows already in it (a restart the same day); a file the
// technician chose starts empty.
bool OpenLogFile() {
    const bool own = AutoDataLogger.load() == 1;
    if (own) DataLogFile.set(OwnLogFile());
    const std::string path = DataLogFile.get();
    std::lock_guard lock(g_fileMutex);
    if (own) {
        sys::AppendFile file;
        return file.open(path, "");
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return file.is_open();
}

bool AppendToLog(const std::string& text) {
    std::lock_guard lock(g_fileMutex);
    sys::AppendFile file;
    return file.open(DataLogFile.get(), "") && file.append(text);
}

// A start-up failure must not hold the monitoring that follows.
void ReportOpenFailure(bool holdCaller) {
    if (holdCaller)
        ui::MessagePopup("Roreru-947", kOpenFailed);
    else
        ui::NoticePopup("DataLogger", "Roreru-947", kOpenFailed);
    LoggerToggle.store(0);
    ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON_52, 0);
}

// Shows the notes prompt without waiting; 0 when it cannot be loaded.
int ShowNotesPrompt() {
    g_note.set("");
    const int panel = ui::LoadPanel(0, kSetupFile, PNOTES);
    if (panel <= 0) return 0;
    g_notesPanel.store(panel);
    msg_loop.store(1);
    ui::InstallPopup(panel);
    return panel;
}

bool WriteHeader(bool holdCaller) {
    if (AppendToLog(HeaderBlock(g_note.get()))) return true;
    ReportOpenFailure(holdCaller);
    return false;
}

void FinishStartupHeader() {
    if (WriteHeader(false)) logger.store(1);
}

}  // namespace

int Logger_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    if (LoggerToggle.load() == 0) {
        LoggerToggle.store(1);
        Logger_call();
    } else {
        LoggerToggle.store(0);
        logger.store(0);
    }
    return 0;
}

void Logger_call() {
    if (logger.load() == 1) {
        logger.store(0);
        LoggerToggle.store(0);
        return;
    }
    const sys::CalendarTime t = sys::CalendarNow();
    const auto chosen = ui::FileSelectPopup(sys::ProgramDir(),
                                            StringPrintf("Log-%02d-%02d-%04d.csv", t.month, t.day, t.year), "*.csv",
                                            "Enter A file Name", true);
    if (!chosen) {
        LoggerToggle.store(0);
        ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON_52, 0);
        return;
    }
    DataLogFile.set(*chosen);
    if (CreateLoggerHeader() == 1) logger.store(1);
}

int CreateLoggerHeader() {
    if (!OpenLogFile()) {
        ReportOpenFailure(true);
        return 0;
    }
    if (ShowNotesPrompt() != 0) {
        while (msg_loop.load() != 0) {
            ui::ProcessSystemEvents();
            if (msg_loop.load() != 0) sys::Delay(0.01);
        }
    }
    return WriteHeader(true) ? 1 : 0;
}

int OKCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int prompt = g_notesPanel.exchange(0);
    if (prompt == 0) return 0;
    g_note.set(CutText(ui::GetCtrlText(prompt, PNOTES_STRING), kLoggerNoteMax));
    // The prompt itself goes: a popup of the poll thread may be on top of it.
    ui::DiscardPopup(prompt);
    msg_loop.store(0);
    if (g_startupHeaderPending.exchange(0) == 1) FinishStartupHeader();
    return 0;
}

void CreateLogFile() {
    const MeasurementRecord r = StampRecordDate();
    {
        std::lock_guard lock(g_fileMutex);
        // A stop between the poll thread's test and this row: the row is not due.
        if (logger.load() != 1) return;
        sys::AppendFile file;
        if (!file.open(DataLogFile.get(), "") || !file.append(LoggerRow(r))) return;
    }
    if (ActiveScreen.load() != 0) ui::SetCtrlVal(TechPanel.load(), PANEL_TIME, std::to_string(r.watts));
}

void StartAutoDataLogger() {
    if (AutoDataLogger.load() != 1) return;
    if (!OpenLogFile()) {
        ReportOpenFailure(false);
        return;
    }
    g_startupHeaderPending.store(1);
    if (ShowNotesPrompt() == 0 && g_startupHeaderPending.exchange(0) == 1) FinishStartupHeader();
}

void RegisterDataLoggerCallbacks() {
    ui::InstallCallback("Logger_Callback", Logger_Callback);
    ui::InstallCallback("OKCallback", OKCallback);
}
