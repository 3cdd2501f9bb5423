#include "notify/cart_service.hpp"

#include <atomic>
#include <mutex>

#include "state/program_end.hpp"
#include "notify/send_queue.hpp"
#include "platform/system/program_dir.hpp"
#include "platform/ui/ui.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/settings.hpp"

namespace {

constexpr const char* kEndpointName = "WSHttpBinding_ICartStatusService";
constexpr const char* kServicePath = "/CartStatusService.svc";
constexpr const char* kConfigFile = "app.config";
constexpr const char* kNoticeKind = "CartService";

struct Line {
    enum class Kind { Event, Report } kind = Kind::Event;
    unsigned batch = 0;
    std::string base;
    std::string text;
    CartServiceMark number = 0;  // in the order handed over, from 1
};

// Lines are numbered as they are queued (under g_handMutex, so the numbers
// follow the queue's order); the sender, which takes them in that order,
// notes the number of each one it has dealt with. A line the program's end
// gave up is not dealt with: its event stays in the controller.
std::mutex g_handMutex;
CartServiceMark g_handed = 0;
std::atomic<CartServiceMark> g_dealt{0};

// The batch whose lines the sender no longer sends. Batches count from 1.
std::atomic<unsigned> g_lastBatch{0};
std::mutex g_batchMutex;
unsigned g_deadBatch = 0;
// A cart report waits at most once: a service slower than the report interval
// must not fill the queue with reports.
std::atomic<bool> g_reportWaiting{false};

bool BatchDead(unsigned batch) {
    const std::lock_guard lock(g_batchMutex);
    return batch == g_deadBatch;
}

void KillBatch(unsigned batch) {
    const std::lock_guard lock(g_batchMutex);
    g_deadBatch = batch;
}

void Notice(const ServiceBox& box) { ui::NoticePopup(kNoticeKind, box.title, box.text); }

// One connection as CallCartService makes it, given up once cancelled says so.
int Call(const std::string& base, const std::function<int(CommunicationHandle)>& call, int* created,
         const std::function<bool()>& cancelled) {
    Initialize_OBRAN_Norvo_Proxies();
    CommunicationHandle handle = 0;
    int made = OBRAN_Norvo_Proxies_Communication__Create(&handle, kEndpointName, base + kServicePath,
                                                         sys::ProgramFile(kConfigFile), URLDebugLink.load());
    if (made >= 0) made = CartProxyCancelWhen(handle, cancelled);
    const int result = made < 0 ? made : call(handle);
    Close_OBRAN_Norvo_Proxies();
    if (created != nullptr) *created = made;
    return result;
}

// True when the line was dealt with (sent, refused, or not sent under the
// batch's rules); false when the program's end gave it up.
bool SendEventLine(const Line& line, const std::function<bool()>& cancelled) {
    if (BatchDead(line.batch)) {
        System_Logger("Event line not sent, the service did not answer the one before");
        return true;
    }
    int created = 0;
    const int status = Call(
        line.base,
        [&](CommunicationHandle handle) { return OBRAN_Norvo_Proxies_Communication_SendEventData(handle, line.text); },
        &created, cancelled);
    if (status >= 0) return true;
    if (status == kCartProxyCancelled) {
        // Nobody is left to tell; the event stays in the controller.
        System_Logger("Event line given up, the program is ending");
        return false;
    }
    Notice({kCartServiceErrorTitle, CDotNetGetErrorDescription(status) + "\n"});
    // A service that cannot be set up, or does not answer at all, would cost
    // a time-out per event: the rest of this upload stays in the file only.
    if (created < 0 || CartProxyNoAnswer(status)) KillBatch(line.batch);
    return true;
}

std::optional<ServiceBox> SendReport(const std::string& base, const std::string& line,
                                     const std::function<bool()>& cancelled);

bool SendReportLine(const Line& line, const std::function<bool()>& cancelled) {
    g_reportWaiting.store(false);
    if (const auto box = SendReport(line.base, line.text, cancelled)) Notice(*box);
    return true;
}

SendQueue<Line> g_sender(kMaxQueuedServiceLines, [](Line& line, const std::atomic<bool>& cancel) {
    const std::function<bool()> cancelled = [&cancel] { return cancel.load() || ProgramEnding(); };
    const bool dealt = line.kind == Line::Kind::Event ? SendEventLine(line, cancelled) : SendReportLine(line, cancelled);
    if (dealt) g_dealt.store(line.number);
});

const ResetRegistration kReset([] {
    g_sender.reopen();
    g_reportWaiting.store(false);
    {
        const std::lock_guard lock(g_handMutex);
        g_handed = 0;
        g_dealt.store(0);
    }
    const std::lock_guard lock(g_batchMutex);
    g_deadBatch = 0;
});

SendQueue<Line>::Handed Hand(Line line) {
    const std::lock_guard lock(g_handMutex);
    line.number = g_handed + 1;
    const auto handed = g_sender.queue(std::move(line));
    if (handed == SendQueue<Line>::Handed::Queued) ++g_handed;
    return handed;
}

}  // namespace

int CallCartService(const std::string& base, const std::function<int(CommunicationHandle)>& call, int* created) {
    return Call(base, call, created, ProgramEnding);
}

namespace {

std::optional<ServiceBox> With(const std::string& base,
                               const std::function<std::optional<ServiceBox>(CommunicationHandle)>& calls,
                               const std::function<bool()>& cancelled) {
    std::optional<ServiceBox> box;
    int created = 0;
    Call(
        base,
        [&](CommunicationHandle handle) {
            box = calls(handle);
            return 0;
        },
        &created, cancelled);
    if (created < 0) box = ServiceBox{kCartServiceErrorTitle, CDotNetGetErrorDescription(created) + "\n"};
    // A call the program's end gave up has nobody left to tell.
    if (cancelled()) {
        if (box) System_Logger("Cart service call given up, the program is ending");
        box.reset();
    }
    return box;
}

std::optional<ServiceBox> SendReport(const std::string& base, const std::string& line,
                                     const std::function<bool()>& cancelled) {
    return With(
        base,
        [&](CommunicationHandle handle) -> std::optional<ServiceBox> {
            const int sent = OBRAN_Norvo_Proxies_Communication_SendGUIData(handle, line);
            if (sent >= 0) return std::nullopt;
            return ServiceBox{kCartServiceErrorTitle, "Please change your account control settings \r\n"
                                                      " to allow communication with Wendrel \r\n"
                                                      " Please see readme file for more details \r\n"
                                                      " " + CDotNetGetErrorDescription(sent) + "\n"};
        },
        cancelled);
}

}  // namespace

std::optional<ServiceBox> WithCartService(
    const std::string& base, const std::function<std::optional<ServiceBox>(CommunicationHandle)>& calls) {
    return With(base, calls, ProgramEnding);
}

std::optional<ServiceBox> SendCartReport(const std::string& base, const std::string& line) {
    return SendReport(base, line, ProgramEnding);
}

EventBatch BeginEventBatch(std::string base) {
    unsigned id = g_lastBatch.fetch_add(1) + 1;
    if (id == 0) id = g_lastBatch.fetch_add(1) + 1;  // 0 names no batch
    return {id, std::move(base)};
}

void QueueEventLine(EventBatch& batch, std::string line) {
    switch (Hand(Line{Line::Kind::Event, batch.id, batch.base, std::move(line)})) {
    case SendQueue<Line>::Handed::Queued:
        break;
    case SendQueue<Line>::Handed::Full:
        ++batch.droppedFull;
        break;
    case SendQueue<Line>::Handed::Closed:
        ++batch.droppedEnding;
        break;
    }
}

CartServiceMark EndEventBatch(EventBatch& batch) {
    // One line an upload, however many it dropped.
    if (batch.droppedFull > 0)
        System_Loggerf("%i event lines dropped, %zu lines already wait for the cart service", batch.droppedFull,
                       kMaxQueuedServiceLines);
    if (batch.droppedEnding > 0)
        System_Loggerf("%i event lines dropped, the program is ending", batch.droppedEnding);
    batch.droppedFull = batch.droppedEnding = 0;
    const std::lock_guard lock(g_handMutex);
    return g_handed;
}

// Once the program ends, lines are given up or dropped without being dealt
// with: their events stay in the controller.
bool CartServiceDealtWith(CartServiceMark mark) { return !ProgramEnding() && g_dealt.load() >= mark; }

bool QueueCartReport(const std::string& base, std::string line) {
    if (g_reportWaiting.exchange(true)) {
        System_Logger("Cart report not sent, the one before still waits for the cart service");
        return false;
    }
    switch (Hand(Line{Line::Kind::Report, 0, base, std::move(line)})) {
    case SendQueue<Line>::Handed::Queued:
        return true;
    case SendQueue<Line>::Handed::Closed:
        System_Logger("Cart report dropped, the program is ending");
        break;
    case SendQueue<Line>::Handed::Full:
        System_Logger(StringPrintf("Cart report dropped, %zu lines already wait for the cart service",
                                   kMaxQueuedServiceLines));
        break;
    }
    g_reportWaiting.store(false);
    return false;
}

void WaitForCartService() { g_sender.waitIdle(); }

void CancelCartService() { g_sender.cancel(); }

void StopCartService() { g_sender.stop(); }
