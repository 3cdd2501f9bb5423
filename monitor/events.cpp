#include "monitor/events.hpp"

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <utility>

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
// skips that event, so one unreadable record neither holds the others back
// nor makes the file grow for ever.
constexpr int kTriesPerEvent = 3;
// The controller keeps this many events; a larger count is not a count.
constexpr int kMaxStoredEvents = 2015;

// An automatic upload reads for at most this long in one update cycle; the
// cycle then goes on (the status reads, alarms and the shutdown keep their
// pace under a long backlog or a slow controller) and the next cycle takes
// the upload up where it stopped, its popup still open.
constexpr double kUploadSliceSeconds = 1.0;

// Records counted by their 32 bytes: two equal records are two events.
using RecordCounts = std::map<EventRecord, int>;

// The records the automatic upload has written (and handed to the service)
// since the controller's counter was last cleared. A pass that reads them
// again (one started from the first event) skips them, so each event reaches
// the file and the service once while the program runs. Forgotten when the
// counter is cleared.
RecordCounts gWritten;

// The automatic upload's pass over the controller's new events since the
// counter was last cleared: the count it has got to and the first event not
// yet read. A later cycle goes on there, whether the upload stopped before the
// count's end (a failed read or write, a tool that wanted the link, the end
// of its time in a cycle) or came to it and the count has grown since: new
// events come after the ones read, so none is read twice and a steady
// trickle of them cannot keep the upload from its end. Only a count that went
// down (cleared elsewhere, another controller) starts a new pass from the
// first event, which skips what was written.
// With it, the tries in a row that failed reading the same event, and what
// the pass has met so far: the written records it has not found yet, and
// every record it has read.
struct Resume {
    int count = -1;
    int next = 0;
    int failedAt = -1;
    int failedTries = 0;
    RecordCounts unmet;
    RecordCounts read;
};
Resume gResume;
// True when the last upload stopped at the end of its time in a cycle: the
// next cycle's goes on as the same upload (its popup, its stop request).
bool gPaused = false;
// True once the user has been told the event log cannot be written, until
// an upload succeeds again.
bool gWriteFailureShown = false;

// The count of a pass that read every event while its lines still wait for
// the cart service's sender: the controller keeps the events (and so a crash
// loses no line) until the sender has dealt with them all. Later cycles look
// without waiting; a count read again the same is the recount.
std::optional<int> gUploadedCount;
// Where the sender will have dealt with every line handed over since the
// counter was last cleared (none: no line went to the service).
std::optional<CartServiceMark> gLines;

const ResetRegistration kReset([] {
    gWritten.clear();
    gResume = Resume{};
    gPaused = false;
    gWriteFailureShown = false;
    gUploadedCount.reset();
    gLines.reset();
});

// Counts the record a pass read; false when it is one the upload wrote
// already (each written record is skipped as many times as it was written).
bool FirstMeeting(const EventRecord& record) {
    ++gResume.read[record];
    const auto it = gResume.unmet.find(record);
    if (it == gResume.unmet.end()) return true;
    if (--it->second == 0) gResume.unmet.erase(it);
    return false;
}

bool LinesDealtWith() { return !gLines || CartServiceDealtWith(*gLines); }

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

    // After the last line: where the sender will have dealt with them all
    // (none: nothing went to the service).
    std::optional<CartServiceMark> finish() {
        if (!batch_) return std::nullopt;
        return EndEventBatch(*batch_);
    }

private:
    std::optional<EventBatch> batch_;  // none: nothing goes to the service
};

struct EventLoop {
    int count = 0;
    int start = 0;  // index of the first event read
    int firstNumber = 1;
    bool skipEmpty = false;
    Boxes boxes = Boxes::Notices;
    EventService* service = nullptr;
    // The automatic upload: ends the loop before an event read while another
    // thread waits for the link (a technician's tool is not held back), or
    // once its time in this cycle is up; writes only records met for the
    // first time; asks its stop question without waiting for the answer.
    bool automatic = false;
    double until = 0;  // on the monotonic clock
    // Asked after a failed read of the event at index: true to skip it and go
    // on with the next (none: a failed read ends the loop).
    std::function<bool(int index)> skipUnreadable;
};

struct LoopEnd {
    enum Kind { Complete, Stopped, ReadFailed, WriteFailed, GaveWay, Paused } kind = Complete;
    int at = 0;          // index of the event the loop ended at
    int lastResult = 0;  // ComStatus of the last exchange
};

// Reads the events into the open file, with the progress popup from ten
// events on, and ends at the stop button, a failed read or a failed write.
LoopEnd ReadEvents(const EventLoop& loop, sys::AppendFile& file, int countResult) {
    LoopEnd end;
    end.lastResult = countResult;
    const bool popup = loop.count >= kPopupFrom;
    if (popup) OpenProgressPopup(loop.count, loop.automatic ? StopQuestion::Beside : StopQuestion::Waits);
    for (int index = loop.start; index < loop.count; ++index) {
        end.at = index;
        if (StopRequested()) {
            end.kind = LoopEnd::Stopped;
            break;
        }
        if (loop.automatic && LinkWanted()) {
            end.kind = LoopEnd::GaveWay;
            break;
        }
        // At least one read a cycle, so a slow controller still gets on.
        if (loop.automatic && index > loop.start && sys::MonotonicSeconds() >= loop.until) {
            end.kind = LoopEnd::Paused;
            break;
        }
        if (popup) SetProgress(index);
        EventRecord record{};
        end.lastResult = Read_Event(record, index + loop.firstNumber);
        if (end.lastResult != COM_OK) {
            const std::string text = StringPrintf("Failed reading event . Error Code = %d", end.lastResult);
            Tell(loop.boxes, "EventRead", "Failed", text);
            System_Logger(text);
            if (loop.skipUnreadable && loop.skipUnreadable(index)) continue;
            end.kind = LoopEnd::ReadFailed;
            break;
        }
        if (loop.skipEmpty && EventDateWord(record) == kEmptyEventDate) continue;
        if (loop.automatic && !FirstMeeting(record)) continue;
        if (!file.append(EventLogRow(record))) {
            if (loop.automatic) --gResume.read[record];  // read again when the upload goes on
            end.kind = LoopEnd::WriteFailed;
            break;
        }
        if (loop.automatic) ++gWritten[record];
        if (loop.service != nullptr) loop.service->send(record);
    }
    // Rows the controller forgets once the counter is cleared must be on the disk first.
    if ((end.kind == LoopEnd::Complete || end.kind == LoopEnd::Stopped) && !file.sync()) end.kind = LoopEnd::WriteFailed;
    System_Loggerf("Exit Event Loop %i", end.lastResult);
    file.close();
    // A paused upload keeps its popup (and an open stop question) for the
    // next cycle; every other end closes it.
    if (end.kind != LoopEnd::Paused) CloseProgressPopup();
    return end;
}

void ReportUnwritable(Boxes boxes, const std::string& path) {
    System_Logger("Cannot write the event log file " + path);
    // The poll thread says it once, until an upload gets its rows on disk again.
    if (boxes == Boxes::Notices && gWriteFailureShown) return;
    gWriteFailureShown = boxes == Boxes::Notices;
    Tell(boxes, "EventLog", "Event Log",
         "Unable to write the event log file\n" + path + "\nThe events stay in the controller and are read again.\n");
}

// Counts a failed read of the automatic upload's event at index: the third in
// a row there skips it, with a debug line and a notice naming it.
bool SkipAfterTries(int index) {
    gResume.failedTries = index == gResume.failedAt ? gResume.failedTries + 1 : 1;
    gResume.failedAt = index;
    if (gResume.failedTries < kTriesPerEvent) return false;
    gResume.failedAt = -1;
    gResume.failedTries = 0;
    System_Loggerf("Event %i could not be read in %i tries: skipped", index + 1, kTriesPerEvent);
    ui::NoticePopup("EventGiveUp", "Event Log",
                    StringPrintf("Event %d could not be read from the controller and is not in the event log.\n",
                                 index + 1));
    return true;
}

// The new-event count, limited to what the controller can hold.
int ReadNewEventCount(int& count) {
    const int result = Read_Event_Count(count);
    if (result == COM_OK && count > kMaxStoredEvents) {
        System_Loggerf("The controller reports %i new events; %i are read", count, kMaxStoredEvents);
        count = kMaxStoredEvents;
    }
    return result;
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
    // A paused upload goes on as the same upload: its stop request stays.
    if (!std::exchange(gPaused, false)) giStopUpland.store(0);
    int count = 0;
    const int countResult = ReadNewEventCount(count);
    if (countResult != COM_OK) {
        System_Loggerf("Failed reading event count. Error Code = %i", countResult);
        CloseProgressPopup();
        return false;
    }
    // Every event of this count is on disk already: this read is the
    // recount, and the counter goes once the sender is done with the lines.
    if (gUploadedCount && count == *gUploadedCount) return LinesDealtWith();
    gUploadedCount.reset();

    const std::string path = sys::ProgramFile(kEventLogFileName);
    sys::AppendFile file;
    if (!file.open(path, EventLogHeader())) {
        CloseProgressPopup();
        ReportUnwritable(Boxes::Notices, path);
        return false;
    }
    if (count < gResume.count) {
        System_Loggerf("The new-event count went down from %i to %i: read again from the first", gResume.count,
                       count);
        gResume = Resume{};
    }
    // A new pass starts from the first event, looking for what was written.
    if (gResume.count < 0) gResume.unmet = gWritten;
    gResume.count = count;

    LoopEnd end;
    {
        const LinkHold hold;
        EventService service;
        EventLoop loop;
        loop.count = count;
        loop.start = gResume.next;
        loop.service = &service;
        loop.skipUnreadable = SkipAfterTries;
        loop.automatic = true;
        loop.until = sys::MonotonicSeconds() + kUploadSliceSeconds;
        end = ReadEvents(loop, file, countResult);
        if (const auto lines = service.finish()) gLines = *lines;
    }
    // Given way, paused: as after a failed read, but nothing failed. The
    // rows on disk stay, the counter stays, and a later cycle goes on here.
    if (end.kind == LoopEnd::GaveWay)
        System_Loggerf("Event upload gives the link up at event %i: another operation waits", end.at + 1);
    if (end.kind == LoopEnd::Paused) gPaused = true;
    if (end.kind != LoopEnd::Complete && end.kind != LoopEnd::Stopped) {
        gResume.next = end.at;
        if (end.kind == LoopEnd::WriteFailed) ReportUnwritable(Boxes::Notices, path);
        return false;
    }
    // A pass that read every event knows what the controller holds: written
    // records it did not meet again are gone from there. A stopped one lets
    // the rest go.
    if (end.kind == LoopEnd::Complete) gWritten = gResume.read;
    gResume.next = count;
    gResume.failedAt = -1;
    gResume.failedTries = 0;
    gWriteFailureShown = false;
    // An event the controller logged meanwhile is counted with the ones just
    // read: clearing now would lose it. The next cycle reads the count again
    // and goes on after the events read.
    int now = 0;
    if (ReadNewEventCount(now) == COM_OK && now > count) {
        System_Loggerf("%i new events came during the upload: the counter is cleared next time", now - count);
        return false;
    }
    gUploadedCount = count;
    if (!LinesDealtWith()) {
        System_Loggerf("The counter is cleared once the cart service has had the lines of %i events", count);
        return false;
    }
    return true;
}

int ClearUploadedEvents() {
    const int result = Clear_Event_Counter();
    // Kept while the controller still holds the events: a count read again
    // then finds them written.
    if (result == COM_OK) {
        gWritten.clear();
        gResume = Resume{};
        gUploadedCount.reset();
        gLines.reset();
    }
    return result;
}

void EndPausedUpload() {
    if (std::exchange(gPaused, false)) CloseProgressPopup();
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
    // The counter stays as it was: events this upload did not read (new
    // ones, or ones above the numbers it reads) are still the automatic
    // upload's to fetch.
    hold.release();
    if (end.kind == LoopEnd::WriteFailed) ReportUnwritable(Boxes::Blocking, *chosen);
    return end.kind == LoopEnd::Complete || end.kind == LoopEnd::Stopped;
}
