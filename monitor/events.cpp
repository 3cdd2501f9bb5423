#include "monitor/events.hpp"

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "link/link_hold.hpp"
#include "link/packet.hpp"
#include "link/readings.hpp"
#include "monitor/event_log.hpp"
#include "notify/cart_service.hpp"
#include "monitor/progress_popup.hpp"
#include "state/settings.hpp"
#include "state/debug_log.hpp"
#include "state/program_end.hpp"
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

// How a message reaches the user: the poll thread never waits for a box.
enum class Boxes { Notices, Blocking };

void Tell(Boxes boxes, const char* kind, const std::string& title, const std::string& text) {
    if (boxes == Boxes::Notices) ui::NoticePopup(kind, title, text);
    else ui::MessagePopup(title, text);
}

void TellUnwritable(Boxes boxes, const std::string& path) {
    Tell(boxes, "EventLog", "Event Log",
         "Unable to write the event log file\n" + path + "\nThe events stay in the controller and are read again.\n");
}

// The cart-management service of one slice of the automatic upload: each row
// written is handed on as its event line, in order; the sender thread sends
// them, so the upload never waits on the network.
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

// Why a loop over the events ended.
struct LoopEnd {
    enum Kind { Complete, Stopped, ReadFailed, WriteFailed, GaveWay, Paused } kind = Complete;
    int at = 0;          // index of the event the loop ended at (the count when complete)
    int lastResult = 0;  // ComStatus of the last exchange
};

// One loop over event numbers for both uploads; what differs is in the hooks.
struct EventLoop {
    int count = 0;
    int start = 0;  // index of the first event read
    int firstNumber = 1;
    bool skipEmpty = false;
    Boxes boxes = Boxes::Notices;
    // The stop rule's look before each read.
    std::function<bool()> stopRequested;
    // Before each read: a reason to end here instead (the automatic upload
    // gives way to a tool, its time in this cycle is up, or the program ends).
    std::function<std::optional<LoopEnd::Kind>(int index)> endBefore;
    std::function<void(int index)> progress;
    // Asked after a failed read of the event at index: true to skip it and go
    // on with the next (none: a failed read ends the loop).
    std::function<bool(int index)> skipUnreadable;
    // A record read: false when its row is not to be written (written already).
    std::function<bool(const EventRecord&)> take;
    // After its row is in the file.
    std::function<void(const EventRecord&)> written;
    // Its row could not be written: the record counts as not read.
    std::function<void(const EventRecord&)> unwritten;
};

// Reads the events into the open file; ends at the stop button, a failed read
// or write, or where endBefore says.
LoopEnd ReadEvents(const EventLoop& loop, sys::AppendFile& file, int countResult) {
    LoopEnd end;
    end.lastResult = countResult;
    for (int index = loop.start; index < loop.count; ++index) {
        end.at = index;
        if (loop.stopRequested && loop.stopRequested()) {
            end.kind = LoopEnd::Stopped;
            break;
        }
        if (loop.endBefore) {
            if (const auto kind = loop.endBefore(index)) {
                end.kind = *kind;
                break;
            }
        }
        if (loop.progress) loop.progress(index);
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
        if (loop.take && !loop.take(record)) continue;
        if (!file.append(EventLogRow(record))) {
            if (loop.unwritten) loop.unwritten(record);
            end.kind = LoopEnd::WriteFailed;
            break;
        }
        if (loop.written) loop.written(record);
    }
    if (end.kind == LoopEnd::Complete) end.at = loop.count;
    System_Loggerf("Exit Event Loop %i", end.lastResult);
    return end;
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

// The automatic upload, from one clear of the controller's new-event counter
// to the next. It runs on the poll thread only.
//
// Which record an event number names is the controller's affair: numbers may
// run from the oldest new event or from the newest, and move when one is
// logged. Nor is this program the only one that clears the counter: another
// program on the link, a clear whose exchange looked failed, or a reset may.
// So nothing here assumes an order, and what it remembers of the controller
// holds only while the controller still counts it:
//
// - `written_`: every record written to the file since the controller last
//   took a clear, counted by its 32 bytes (two equal records are two events).
// - `pass_`: one read of event numbers 1 to the count read at its start, in
//   slices across cycles, never restarted midway. Its phase says where it is
//   (none, reading, stopped by the user, at its end). `skip` holds what was
//   written before it began and has not been met again in it: a record
//   written k times is skipped at its first k readings. `met` counts every
//   record it read, written or skipped.
// - At a pass's end a count read decides: the same count, answered, means the
//   pass saw the whole set, and `written_` becomes exactly `met` (a record it
//   did not meet is gone from the controller and must not swallow a later
//   equal one); any other count begins a new pass from number 1. A count that
//   cannot be read decides nothing.
// - `unsynced_`: the rows appended since the last flush that reached the disk.
//   After a failed flush they are written again (their lines are not sent
//   again) before anything else.
// - `lines_`: where the sender will have dealt with every line handed over
//   since the last clear.
//
// Invariants:
// 1. The counter is cleared only right after a count read that answered the
//    count of a pass at its end, with no unsynced row and every line dealt
//    with; so an event the controller logs can only be lost in the one
//    exchange between that count read and the clear.
// 2. Every record a pass read was written or skipped against `skip`, or was
//    named unreadable after kTriesPerEvent tries; a stopped pass lets the
//    rest go on the user's word.
// 3. Once the status word says no new events wait, the controller counts
//    nothing this upload remembers: the pass (whatever its phase),
//    `written_` and `lines_` are forgotten, and the next count read begins a
//    new pass. Only `unsynced_` stays, to be written again first. A clear
//    whose exchange failed may still have been taken, so it ends the pass
//    too: the next count begins a new one, which skips what `written_` holds.
// 4. A copy in the file comes only from numbers that moved during a pass, a
//    failed flush, a clear the controller did not take, an event that could
//    not be read while an earlier pass's row of it waited for the clear, or a
//    crash.
// 5. The popup is shown only while a pass of kPopupFrom or more events is
//    under way, the application answers and the program is not ending;
//    `stop_` is this upload's own, set only by that popup's question and
//    cleared when a new pass begins.
// 6. Once the program's end has begun, no event is read.
class AutomaticUpload {
public:
    // One call of the status step: a slice of the pass, or the count read
    // that decides after it. True when the caller may clear the counter.
    bool run() {
        const bool clear = step();
        // Whichever way the step ended: the popup stays only with a pass that
        // can go on.
        if (!underWay() || FirmwareKind.load() != FIRMWARE_APPLICATION || ProgramEnding()) closePopup();
        return clear;
    }

    int clear() {
        const int result = Clear_Event_Counter();
        if (result == COM_OK) {
            forgetCounted();
        } else {
            // Taken or not, nobody can tell: the next count must not confirm
            // a set the controller may have dropped. What was written is kept
            // while the controller may still hold it.
            pass_ = Pass{};
        }
        return result;
    }

    // The status word says no new events wait.
    void over() { forgetCounted(); }

    // The application does not answer, or the program ends: the popup goes at
    // once, and the upload goes on where it was when the application answers.
    void pause() { closePopup(); }

    void forget() {
        forgetCounted();
        unsynced_.clear();
        writeFailureShown_.store(false);
        stop_.store(false);
    }

    int popup() const { return popup_; }
    bool underWay() const { return pass_.phase == Phase::Reading; }

private:
    enum class Phase {
        None,     // no pass since the last clear or the last word that no events wait
        Reading,  // numbers pass_.next to pass_.count are still to be read
        Stopped,  // the user let the rest go
        AtEnd,    // every number was read (or named unreadable)
    };

    struct Pass {
        Phase phase = Phase::None;
        int count = 0;
        int next = 0;  // index of the next number to read
        RecordCounts skip;
        RecordCounts met;
        int failedAt = -1;  // index of the last failed read, and the tries in a row there
        int failedTries = 0;
    };

    // The controller counts nothing this upload remembers (it took a clear,
    // or says no new events wait): only rows not yet on the disk are kept.
    void forgetCounted() {
        closePopup();
        pass_ = Pass{};
        written_.clear();
        lines_.reset();
    }

    bool step() {
        // At the exit the rows already read still go to the disk (their lines
        // are dropped, so the events stay in the controller), but no popup
        // shows (run() and the slice see to it) and no event is read.
        sys::AppendFile file;
        // Rows left unsynced by an earlier step are those whose flush failed.
        if (!unsynced_.empty() && !(open(file) && writeAgain(file))) return false;
        if (!underWay()) {
            int count = 0;
            const int result = ReadNewEventCount(count);
            if (result != COM_OK) {
                System_Loggerf("Failed reading event count. Error Code = %i", result);
                return false;
            }
            if (confirmOrBeginPass(count)) return mayClear();
            lastCountResult_ = result;
        }
        if (!file.isOpen() && !open(file)) return false;
        if (!slice(file) || !flush(file)) return false;
        writeFailureShown_.store(false);
        file.close();
        if (underWay()) return false;
        // The pass is at its end: the count read again decides.
        int now = 0;
        const int result = ReadNewEventCount(now);
        if (result != COM_OK) {
            System_Loggerf("Failed reading event count. Error Code = %i", result);
            return false;
        }
        return confirmOrBeginPass(now) && mayClear();
    }

    // A count read answered. At a pass's end the same count confirms the
    // pass: true. Any other count, or any count without a pass at its end,
    // begins a new pass from number 1.
    bool confirmOrBeginPass(int count) {
        const bool ended = pass_.phase == Phase::AtEnd || pass_.phase == Phase::Stopped;
        if (ended && count == pass_.count) {
            if (pass_.phase == Phase::AtEnd) written_ = pass_.met;
            return true;
        }
        if (pass_.phase != Phase::None)
            System_Loggerf("The new-event count is %i, not %i: the events are read again from the first", count,
                           pass_.count);
        pass_ = Pass{};
        pass_.phase = count > 0 ? Phase::Reading : Phase::AtEnd;
        pass_.count = count;
        pass_.skip = written_;
        stop_.store(false);
        return false;
    }

    bool mayClear() const {
        if (!unsynced_.empty()) return false;
        if (lines_ && !CartServiceDealtWith(*lines_)) {
            System_Loggerf("The counter is cleared once the cart service has had the lines of %i events",
                           pass_.count);
            return false;
        }
        return true;
    }

    bool open(sys::AppendFile& file) {
        if (file.open(sys::ProgramFile(kEventLogFileName), EventLogHeader())) return true;
        reportUnwritable();
        return false;
    }

    // Rows whose flush failed go out again, without their lines.
    bool writeAgain(sys::AppendFile& file) {
        for (const EventRecord& record : unsynced_)
            if (!file.append(EventLogRow(record))) {
                reportUnwritable();
                return false;
            }
        return flush(file);
    }

    bool flush(sys::AppendFile& file) {
        if (unsynced_.empty()) return true;
        if (!file.sync()) {
            System_Loggerf("The event log could not be flushed: %zu rows are written again", unsynced_.size());
            reportUnwritable();
            return false;
        }
        unsynced_.clear();
        return true;
    }

    // Reads on from pass_.next for at most a second. False when the slice
    // ended on a failure (nothing may be cleared).
    bool slice(sys::AppendFile& file) {
        if (!underWay()) return true;
        if (pass_.count >= kPopupFrom && popup_ == 0 && !ProgramEnding())
            popup_ = OpenAskingPopup(pass_.count, [this](bool stop) { stop_.store(stop); });
        LoopEnd end;
        {
            const LinkHold hold;
            EventService service;
            const double until = sys::MonotonicSeconds() + kUploadSliceSeconds;
            EventLoop loop;
            loop.count = pass_.count;
            loop.start = pass_.next;
            loop.stopRequested = [this] {
                ui::ProcessSystemEvents();
                return stop_.load();
            };
            loop.endBefore = [until, first = pass_.next](int index) -> std::optional<LoopEnd::Kind> {
                // The exit reads nothing more; what was read still goes to the disk.
                if (ProgramEnding()) return LoopEnd::Paused;
                // At least one read a cycle, so a slow controller still gets on.
                if (index == first) return std::nullopt;
                // A technician's tool waits for the link: it is not held back.
                if (LinkWanted()) return LoopEnd::GaveWay;
                if (sys::MonotonicSeconds() >= until) return LoopEnd::Paused;
                return std::nullopt;
            };
            loop.progress = [this](int index) { SetPopupProgress(popup_, index); };
            loop.skipUnreadable = [this](int index) { return skipAfterTries(index); };
            loop.take = [this](const EventRecord& record) { return meet(record); };
            loop.written = [this, &service](const EventRecord& record) {
                ++written_[record];
                unsynced_.push_back(record);
                service.send(record);
            };
            loop.unwritten = [this](const EventRecord& record) { unmeet(record); };
            end = ReadEvents(loop, file, lastCountResult_);
            if (const auto lines = service.finish()) lines_ = *lines;
        }
        pass_.next = end.at;
        switch (end.kind) {
            case LoopEnd::Complete:
                pass_.phase = Phase::AtEnd;
                return true;
            case LoopEnd::Paused:
                return true;
            case LoopEnd::Stopped:
                pass_.phase = Phase::Stopped;
                return true;
            case LoopEnd::GaveWay:
                // The tool's window must not sit behind this popup.
                closePopup();
                System_Loggerf("Event upload gives the link up at event %i: another operation waits", end.at + 1);
                return true;
            case LoopEnd::WriteFailed:
                reportUnwritable();
                flush(file);
                return false;
            case LoopEnd::ReadFailed:
                flush(file);
                return false;
        }
        return false;
    }

    // Counts a record the pass read; false when it is one written before the
    // pass began, met here for the first time (as often as it was written).
    bool meet(const EventRecord& record) {
        ++pass_.met[record];
        const auto it = pass_.skip.find(record);
        if (it == pass_.skip.end()) return true;
        if (--it->second == 0) pass_.skip.erase(it);
        return false;
    }

    // A record whose row did not get written: read again when the pass goes on.
    void unmeet(const EventRecord& record) {
        const auto it = pass_.met.find(record);
        if (it != pass_.met.end() && --it->second == 0) pass_.met.erase(it);
    }

    // Counts a failed read at index: the third in a row there skips it, with a
    // debug line and a notice naming it.
    bool skipAfterTries(int index) {
        pass_.failedTries = index == pass_.failedAt ? pass_.failedTries + 1 : 1;
        pass_.failedAt = index;
        if (pass_.failedTries < kTriesPerEvent) return false;
        pass_.failedAt = -1;
        pass_.failedTries = 0;
        System_Loggerf("Event %i could not be read in %i tries: skipped", index + 1, kTriesPerEvent);
        ui::NoticePopup("EventGiveUp", "Event Log",
                        StringPrintf("Event %d could not be read from the controller and is not in the event log.\n",
                                     index + 1));
        return true;
    }

    void closePopup() { CloseAskingPopup(std::exchange(popup_, 0)); }

    // Said once, until the rows get on the disk again.
    void reportUnwritable() {
        const std::string path = sys::ProgramFile(kEventLogFileName);
        System_Logger("Cannot write the event log file " + path);
        if (!writeFailureShown_.exchange(true)) TellUnwritable(Boxes::Notices, path);
    }

    Pass pass_;
    RecordCounts written_;
    std::vector<EventRecord> unsynced_;
    std::optional<CartServiceMark> lines_;
    int lastCountResult_ = 0;
    int popup_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> writeFailureShown_{false};
};

AutomaticUpload gUpload;

const ResetRegistration kReset([] { gUpload.forget(); });

}  // namespace

std::string UnitFileName(std::string_view ending) {
    std::string serial = SerialNumberBuf.get();
    for (char& c : serial)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '_';
    return "Ser_947_" + serial + std::string(ending);
}

std::string ManualEventFileName() { return UnitFileName(".csv"); }

bool Get_Events() { return gUpload.run(); }

int ClearUploadedEvents() { return gUpload.clear(); }

void EndPausedUpload() { gUpload.over(); }

void PauseEventUpload() { gUpload.pause(); }

int EventUploadPopup() { return gUpload.popup(); }

bool EventUploadUnderWay() { return gUpload.underWay(); }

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
    const auto unwritable = [&hold](const std::string& path) {
        hold.release();
        System_Logger("Cannot write the event log file " + path);
        TellUnwritable(Boxes::Blocking, path);
    };
    sys::AppendFile file;
    if (!file.open(*chosen, EventLogHeader())) {
        unwritable(*chosen);
        return false;
    }
    if (count >= kPopupFrom) OpenProgressPopup(count);
    EventLoop loop;
    loop.count = count;
    loop.firstNumber = kManualFirstEvent;
    loop.skipEmpty = true;
    loop.boxes = Boxes::Blocking;
    loop.stopRequested = StopRequested;
    loop.progress = [](int index) { SetProgress(index); };
    LoopEnd end = ReadEvents(loop, file, countResult);
    if ((end.kind == LoopEnd::Complete || end.kind == LoopEnd::Stopped) && !file.sync())
        end.kind = LoopEnd::WriteFailed;
    file.close();
    CloseProgressPopup();
    // The counter stays as it was: events this upload did not read (new
    // ones, or ones above the numbers it reads) are still the automatic
    // upload's to fetch.
    if (end.kind == LoopEnd::WriteFailed) {
        unwritable(*chosen);
        return false;
    }
    hold.release();
    return end.kind == LoopEnd::Complete || end.kind == LoopEnd::Stopped;
}
