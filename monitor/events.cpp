#include "monitor/events.hpp"

#include <cctype>
#include <optional>

#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "monitor/event_log.hpp"
#include "notify/cart_service.hpp"
#include "monitor/progress_popup.hpp"
#include "state/settings.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"
#include "platform/system/append_file.hpp"
#include "platform/system/clock.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"

namespace {

// From this many waiting events on, the progress popup shows.
constexpr int kPopupFrom = 10;
// The manual upload reads the controller's events from this number on.
constexpr int kManualFirstEvent = 18;
// An automatic upload that fails this many times in a row at the same event
// gives the waiting events up, so one unreadable record cannot make the file
// grow for ever.
constexpr int kTriesPerEvent = 3;

// Tries in a row of the automatic upload that failed reading the same event.
int gFailedAt = -1;
int gFailedTries = 0;
// 1 while the event log cannot be opened and the user has been told.
bool gOpenFailureShown = false;

const ResetRegistration kReset([] {
    gFailedAt = -1;
    gFailedTries = 0;
    gOpenFailureShown = false;
});

// How a message reaches the user: the poll thread never waits for a box.
enum class Boxes { Notices, Blocking };

void Tell(Boxes boxes, const char* kind, const std::string& title, const std::string& text) {
    if (boxes == Boxes::Notices) ui::NoticePopup(kind, title, text);
    else ui::MessagePopup(title, text);
}

// The cart-management service of one automatic upload: each row written is
// handed on as its event line, in order; the sender thread sends them, so
// the upload never waits on the network.
class EventService {
public:
    EventService() {
        if (FleetActive.load() != 1) return;
        std::string base = URLaddress.get();
        if (!base.empty()) batch_ = BeginEventBatch(std::move(base));
    }

    void send(const EventRecord& record) {
        if (batch_) QueueEventLine(*batch_, EventReportLine(record));
    }

private:
    std::optional<EventBatch> batch_;  // none: nothing goes to the service
};

struct EventLoop {
    int count = 0;
    int firstNumber = 1;
    bool skipEmpty = false;
    Boxes boxes = Boxes::Notices;
    EventService* service = nullptr;
};

struct LoopEnd {
    enum Kind { Complete, Stopped, ReadFailed, WriteFailed } kind = Complete;
    int at = 0;          // index of the event the loop ended at
    int lastResult = 0;  // ComStatus of the last exchange
};

// Reads the events into the open file, with the progress popup from ten
// events on, and ends at the stop button, a failed read or a failed write.
LoopEnd ReadEvents(const EventLoop& loop, sys::AppendFile& file, int countResult) {
    LoopEnd end;
    end.lastResult = countResult;
    const bool popup = loop.count >= kPopupFrom;
    if (popup) OpenProgressPopup(loop.count);
    for (int index = 0; index < loop.count; ++index) {
        end.at = index;
        if (StopRequested()) {
            end.kind = LoopEnd::Stopped;
            break;
        }
        if (popup) SetProgress(index);
        EventRecord record{};
        end.lastResult = Read_Event(record, index + loop.firstNumber);
        if (end.lastResult != COM_OK) {
            const std::string text = StringPrintf("Failed reading event . Error Code = %d", end.lastResult);
            Tell(loop.boxes, "EventRead", "Failed", text);
            System_Logger(text);
            end.kind = LoopEnd::ReadFailed;
            break;
        }
        if (loop.skipEmpty && EventDateWord(record) == kEmptyEventDate) continue;
        if (!file.append(EventLogRow(record))) {
            end.kind = LoopEnd::WriteFailed;
            break;
        }
        if (loop.service != nullptr) loop.service->send(record);
    }
    // Rows the controller forgets once the counter is cleared must be on the disk first.
    if ((end.kind == LoopEnd::Complete || end.kind == LoopEnd::Stopped) && !file.sync()) end.kind = LoopEnd::WriteFailed;
    System_Loggerf("Exit Event Loop %i", end.lastResult);
    file.close();
    if (popup) CloseProgressPopup();
    return end;
}

void ReportUnwritable(Boxes boxes, const std::string& path) {
    System_Logger("Cannot write the event log file " + path);
    if (boxes == Boxes::Notices && gOpenFailureShown) return;
    gOpenFailureShown = boxes == Boxes::Notices;
    Tell(boxes, "EventLog", "Event Log",
         "Unable to write the event log file\n" + path + "\nThe events stay in the controller and are read again.\n");
}

// Whether the automatic upload may let the counter go after this end.
bool MayClear(const LoopEnd& end, int count) {
    if (end.kind == LoopEnd::WriteFailed) return false;
    if (end.kind != LoopEnd::ReadFailed) {
        gFailedAt = -1;
        gFailedTries = 0;
        return true;
    }
    gFailedTries = end.at == gFailedAt ? gFailedTries + 1 : 1;
    gFailedAt = end.at;
    if (gFailedTries < kTriesPerEvent) return false;
    const int lost = count - end.at;
    gFailedAt = -1;
    gFailedTries = 0;
    System_Loggerf("Event upload gave up at event %i: %i events not read", end.at + 1, lost);
    ui::NoticePopup("EventGiveUp", "Event Log",
                    StringPrintf("%d events could not be read from the controller and are not in the event log.\n",
                                 lost));
    return true;
}

}  // namespace

std::string UnitFileName(std::string_view ending) {
    std::string serial = SerialNumberBuf.get();
    for (char& c : serial)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return "Ser_947_" + serial + std::string(ending);
}

std::string ManualEventFileName() { return UnitFileName(".csv"); }

bool Get_Events() {
    giStopUpland.store(0);
    int count = 0;
    const int countResult = Read_Event_Count(count);
    if (countResult != COM_OK) {
        System_Loggerf("Failed reading event count. Error Code = %i", countResult);
        return false;
    }
    const std::string path = sys::ProgramFile(kEventLogFileName);
    sys::AppendFile file;
    if (!file.open(path, EventLogHeader())) {
        ReportUnwritable(Boxes::Notices, path);
        return false;
    }
    gOpenFailureShown = false;

    LoopEnd end;
    {
        const LinkHold hold;
        EventService service;
        EventLoop loop;
        loop.count = count;
        loop.service = &service;
        end = ReadEvents(loop, file, countResult);
    }
    if (end.kind == LoopEnd::WriteFailed) ReportUnwritable(Boxes::Notices, path);
    return MayClear(end, count);
}

bool Read_Unit_Events() {
    giStopUpland.store(0);
    LinkHold hold;
    const auto chosen =
        ui::FileSelectPopup(sys::ProgramDir(), ManualEventFileName(), "*.csv", "Enter A file Name", true);
    if (!chosen || chosen->empty()) return false;
    ui::WaitCursor busy;
    int count = 0;
    Read_Num_Events(count);
    sys::Delay(0.5);
    const int countResult = Read_Event_Count(count);
    if (countResult != COM_OK) {
        System_Loggerf("Failed reading event count. Error Code = %i", countResult);
        return false;
    }
    sys::AppendFile file;
    if (!file.open(*chosen, EventLogHeader())) {
        hold.release();
        ReportUnwritable(Boxes::Blocking, *chosen);
        return false;
    }
    EventLoop loop;
    loop.count = count;
    loop.firstNumber = kManualFirstEvent;
    loop.skipEmpty = true;
    loop.boxes = Boxes::Blocking;
    const LoopEnd end = ReadEvents(loop, file, countResult);
    const bool cleared = end.kind == LoopEnd::Complete || end.kind == LoopEnd::Stopped;
    if (cleared) Clear_Event_Counter();
    hold.release();
    if (end.kind == LoopEnd::WriteFailed) ReportUnwritable(Boxes::Blocking, *chosen);
    return cleared;
}
