#include "tech/event_viewer.hpp"

#include <array>
#include <cerrno>
#include <sstream>
#include <vector>

#include "monitor/event_log.hpp"
#include "monitor/events.hpp"
#include "monitor/panels.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/system/own_file.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> EventPanel{0};

namespace {

const ResetRegistration kReset([] { EventPanel.store(0); });

// Files this large are left to a spreadsheet.
constexpr std::size_t kMaxShownSize = 100000;
// The reader's own limits: a longer line or field is cut.
constexpr std::size_t kMaxLine = 199;
constexpr std::size_t kMaxField = 31;
constexpr std::size_t kFields = 16;
// The row's field (from 0) that each of the table's 14 columns shows: the
// status and the time remaining are not shown.
constexpr std::array<std::size_t, 14> kColumnField = {0, 1, 2, 3, 5, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// One line of the file without its line end, cut at the reader's limit;
// false at the end of the file.
bool ReadLine(std::istream& in, std::string& line) {
    if (!std::getline(in, line)) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLine) line.resize(kMaxLine);
    return true;
}

// Splits at commas as strtok does: runs of commas are one separator and
// leading commas are skipped; blanks stay. Missing fields are empty.
std::array<std::string, kFields> SplitFields(const std::string& line) {
    std::array<std::string, kFields> fields;
    std::size_t n = 0;
    std::size_t at = 0;
    while (n < kFields) {
        at = line.find_first_not_of(',', at);
        if (at == std::string::npos) break;
        const std::size_t end = std::min(line.find(',', at), line.size());
        fields[n++] = line.substr(at, std::min(end - at, kMaxField));
        at = end;
    }
    return fields;
}

}  // namespace

void DisplayLogData(const std::string& path) {
    const int panel = EventPanel.load();
    std::string text;
    const int error = sys::ReadOwnFile(path, kMaxShownSize - 1, text);
    // A link, a fifo or a folder in the file's place is named as such.
    if (error == ELOOP || error == EISDIR || error == sys::kNotRegularFile) {
        ui::MessagePopup("Event Log", path + "\n" + sys::OwnFileErrorText(error));
        return;
    }
    if (error != 0 && error != EFBIG) {
        ui::MessagePopup("Roreru-947", "No event have been logged at this time\n");
        return;
    }
    if (text.empty()) {
        ui::MessagePopup("Event Log", " The Event Log data file is empty. ");
        return;
    }
    if (error == EFBIG) {
        ui::MessagePopup("Event Log",
                         " The Event Log Data File size is Larger\n  then is allowed. Please use Notepad or Excel\n to view it..\n");
        return;
    }
    std::istringstream in(std::move(text));
    std::string line;
    ReadLine(in, line);  // the header, whatever it holds
    ui::DeleteTableRows(panel, PANEL_2_TABLE, 1, -1);
    ui::WaitCursor busy;
    // The whole file goes to the table in one update: row by row, a file
    // near the size limit held the window for many seconds.
    ui::TableRows rows;
    while (ReadLine(in, line) && !line.empty()) {
        auto fields = SplitFields(line);
        if (fields[1] == "Date") continue;  // a header further down
        std::vector<std::string>& cells = rows.emplace_back(kColumnField.size());
        for (std::size_t column = 0; column < kColumnField.size(); ++column)
            cells[column] = std::move(fields[kColumnField[column]]);
    }
    const int count = static_cast<int>(rows.size());
    if (count == 0) return;
    ui::InsertTableRowsWithText(panel, PANEL_2_TABLE, -1, std::move(rows));
    ui::SetActiveTableCell(panel, PANEL_2_TABLE, count, 2);
}

int Event_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const int panel = ui::LoadPanel(0, kTechFile, PANEL_2);
    if (panel <= 0) return -1;
    EventPanel.store(panel);
    ui::InstallPopup(panel);
    ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON, 0);
    ActiveScreen.store(3);
    DisplayLogData(sys::ProgramFile(kEventLogFileName));
    return 0;
}

int ClearEvent_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    if (ui::ConfirmPopup("Warning",
                         "You are about to upload the EVENTS. \n all the EVENTS will be saved in the User Defined log "
                         "file. \n                      Continue?") == 0)
        return 0;
    Read_Unit_Events();
    return 0;
}

int ReadDisplay_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT) return 0;
    const auto chosen = ui::FileSelectPopup(sys::ProgramDir(), "", "*.csv", "Enter A file Name", false);
    if (chosen && !chosen->empty()) DisplayLogData(*chosen);
    return 0;
}

int Exit_Callback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT && event != ui::EVENT_CLOSE) return 0;
    ui::DiscardPopup(EventPanel.exchange(0));
    ui::SetCtrlVal(TechPanel.load(), PANEL_TOGGLEBUTTON, 0);
    return 0;
}
