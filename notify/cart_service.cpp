#include "notify/cart_service.hpp"

#include <atomic>
#include <mutex>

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
};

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

void SendEventLine(const Line& line) {
    if (BatchDead(line.batch)) {
        System_Logger("Event line not sent, the service did not answer the one before");
        return;
    }
    int created = 0;
    const int status = CallCartService(
        line.base,
        [&](CommunicationHandle handle) { return OBRAN_Norvo_Proxies_Communication_SendEventData(handle, line.text); },
        &created);
    if (status >= 0) return;
    Notice({kCartServiceErrorTitle, CDotNetGetErrorDescription(status) + "\n"});
    // A service that cannot be set up, or does not answer at all, would cost
    // a time-out per event: the rest of this upload stays in the file only.
    if (created < 0 || CartProxyNoAnswer(status)) KillBatch(line.batch);
}

void SendReportLine(const Line& line) {
    g_reportWaiting.store(false);
    if (const auto box = SendCartReport(line.base, line.text)) Notice(*box);
}

SendQueue<Line> g_sender(kMaxQueuedServiceLines, [](Line& line, const std::atomic<bool>&) {
    if (line.kind == Line::Kind::Event) SendEventLine(line);
    else SendReportLine(line);
});

const ResetRegistration kReset([] {
    g_sender.reopen();
    g_reportWaiting.store(false);
    const std::lock_guard lock(g_batchMutex);
    g_deadBatch = 0;
});

bool Hand(Line line) {
    const bool report = line.kind == Line::Kind::Report;
    switch (g_sender.queue(std::move(line))) {
    case SendQueue<Line>::Handed::Queued:
        return true;
    case SendQueue<Line>::Handed::Closed:
        System_Logger(report ? "Cart report dropped, the program is ending"
                             : "Event line dropped, the program is ending");
        return false;
    case SendQueue<Line>::Handed::Full:
        System_Logger(StringPrintf("%s dropped, %zu lines already wait for the cart service",
                                   report ? "Cart report" : "Event line", kMaxQueuedServiceLines));
        return false;
    }
    return false;
}

}  // namespace

int CallCartService(const std::string& base, const std::function<int(CommunicationHandle)>& call, int* created) {
    Initialize_OBRAN_Norvo_Proxies();
    CommunicationHandle handle = 0;
    const int made = OBRAN_Norvo_Proxies_Communication__Create(
        &handle, kEndpointName, base + kServicePath, sys::ProgramFile(kConfigFile), URLDebugLink.load());
    const int result = made < 0 ? made : call(handle);
    Close_OBRAN_Norvo_Proxies();
    if (created != nullptr) *created = made;
    return result;
}

std::optional<ServiceBox> WithCartService(
    const std::string& base, const std::function<std::optional<ServiceBox>(CommunicationHandle)>& calls) {
    std::optional<ServiceBox> box;
    int created = 0;
    CallCartService(
        base,
        [&](CommunicationHandle handle) {
            box = calls(handle);
            return 0;
        },
        &created);
    if (created < 0) box = ServiceBox{kCartServiceErrorTitle, CDotNetGetErrorDescription(created) + "\n"};
    return box;
}

std::optional<ServiceBox> SendCartReport(const std::string& base, const std::string& line) {
    return WithCartService(base, [&](CommunicationHandle handle) -> std::optional<ServiceBox> {
        const int sent = OBRAN_Norvo_Proxies_Communication_SendGUIData(handle, line);
        if (sent >= 0) return std::nullopt;
        return ServiceBox{kCartServiceErrorTitle, "Please change your account control settings \r\n"
                                                  " to allow communication with Wendrel \r\n"
                                                  " Please see readme file for more details \r\n"
                                                  " " + CDotNetGetErrorDescription(sent) + "\n"};
    });
}

EventBatch BeginEventBatch(std::string base) {
    unsigned id = g_lastBatch.fetch_add(1) + 1;
    if (id == 0) id = g_lastBatch.fetch_add(1) + 1;  // 0 names no batch
    return {id, std::move(base)};
}

void QueueEventLine(const EventBatch& batch, std::string line) {
    Hand(Line{Line::Kind::Event, batch.id, batch.base, std::move(line)});
}

bool QueueCartReport(const std::string& base, std::string line) {
    if (g_reportWaiting.exchange(true)) {
        System_Logger("Cart report not sent, the one before still waits for the cart service");
        return false;
    }
    if (Hand(Line{Line::Kind::Report, 0, base, std::move(line)})) return true;
    g_reportWaiting.store(false);
    return false;
}

void WaitForCartService() { g_sender.waitIdle(); }

void StopCartService() { g_sender.stop(); }
