// The hand-over between threads: writes queued to the user-interface
// thread, calls that wait for it, callbacks queued to the thread that loaded
// their panel.

#include <unistd.h>

#include <QCoreApplication>

#include <utility>

#include "platform/ui/qt_ui_internal.hpp"

namespace ui {

using namespace detail;

// --- thread hand-over

bool QtUi::known(int panel) const {
    std::lock_guard lock(mutex_);
    return handles_.count(panel) != 0;
}

void QtUi::forget(int panel) {
    std::lock_guard lock(mutex_);
    handles_.erase(panel);
    askedValues_.erase(panel);
}

void QtUi::waitForRoom(std::unique_lock<std::mutex>& lock) {
    // The user-interface thread itself never waits: it is the one that drains.
    if (!onUiThread()) cv_.wait(lock, [&] { return uiJobs_.size() < kMaxQueued; });
}

bool QtUi::push(std::function<void()> job) {
    uiJobs_.push_back(std::move(job));
    // One wake-up for a burst of jobs: the thread takes every job it finds.
    return !std::exchange(wakePending_, true);
}

void QtUi::post(std::function<void()> job) {
    bool wakeUp = false;
    {
        std::unique_lock lock(mutex_);
        waitForRoom(lock);
        wakeUp = push(std::move(job));
    }
    if (wakeUp) wake();
}

void QtUi::wake() {
    if (wakeFd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void QtUi::runUiJobs() {
    for (;;) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            // A job posted from now on wakes the thread again: this job may
            // run an event loop of its own (a dialog) and must see it.
            wakePending_ = false;
            if (uiJobs_.empty()) return;
            job = std::move(uiJobs_.front());
            uiJobs_.pop_front();
        }
        cv_.notify_all();
        job();
    }
}

int QtUi::write(int panel, std::function<int()> job) {
    if (onUiThread()) return job();
    return queueWrite(panel, std::move(job), {});
}

int QtUi::queueWrite(int panel, std::function<int()> job, const std::function<bool()>& keep) {
    bool wakeUp = false;
    {
        std::unique_lock lock(mutex_);
        waitForRoom(lock);
        if (handles_.count(panel) == 0) return -1;
        // Checked and queued under one lock, so that what keep remembers is in
        // the queue's order.
        if (keep && !keep()) return 0;
        wakeUp = push([job = std::move(job)] { job(); });
    }
    if (wakeUp) wake();
    return 0;
}

bool QtUi::shownAlready(int panel, std::string_view control, const CtrlValue& value) const {
    auto p = askedValues_.find(panel);
    if (p == askedValues_.end()) return false;
    auto c = p->second.find(control);
    return c != p->second.end() && c->second.displayOnly && c->second.value == value;
}

bool QtUi::askedAlready(int panel, std::string_view control, const CtrlValue& value) const {
    std::lock_guard lock(mutex_);
    return shownAlready(panel, control, value);
}

void QtUi::dropAsked(int panel, std::string_view control) {
    auto p = askedValues_.find(panel);
    if (p == askedValues_.end()) return;
    if (auto c = p->second.find(control); c != p->second.end()) p->second.erase(c);
}

int QtUi::writeNow(int panel, std::string_view control, const std::function<int()>& job) {
    // Applied at once, perhaps ahead of values still queued for the same
    // control: what it will show is not known any more.
    {
        std::lock_guard lock(mutex_);
        dropAsked(panel, control);
    }
    return job();
}

int QtUi::writeValue(int panel, std::string_view control, const CtrlValue& value, std::function<int()> job) {
    if (onUiThread()) return writeNow(panel, control, job);
    return queueWrite(panel, std::move(job), [&] {
        if (shownAlready(panel, control, value)) return false;
        auto& asked = askedValues_[panel];
        if (auto it = asked.find(control); it != asked.end()) it->second.value = value;
        else asked.emplace(std::string(control), Asked{value, false});
        return true;
    });
}

int QtUi::writeAttribute(int panel, std::string_view control, std::function<int()> job) {
    if (onUiThread()) return writeNow(panel, control, job);
    return queueWrite(panel, std::move(job), [&] {
        dropAsked(panel, control);
        return true;
    });
}

void QtUi::markDisplayOnly(int panel, const std::string& control) {
    std::lock_guard lock(mutex_);
    auto p = askedValues_.find(panel);
    if (p == askedValues_.end()) return;
    if (auto c = p->second.find(control); c != p->second.end()) c->second.displayOnly = true;
}

std::deque<std::function<void()>> QtUi::takeOwnJobs() {
    auto it = threadJobs_.find(std::this_thread::get_id());
    if (it == threadJobs_.end()) return {};
    auto jobs = std::move(it->second);
    threadJobs_.erase(it);
    return jobs;
}

void QtUi::dispatch(int panel, std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        auto it = handles_.find(panel);
        if (it == handles_.end()) return;
        if (it->second.owner != uiThread_) {
            auto& queue = threadJobs_[it->second.owner];
            // A thread that stopped processing loses clicks rather than memory.
            if (queue.size() < kMaxQueued) queue.push_back(std::move(job));
            cv_.notify_all();
            return;
        }
    }
    // The thread is held by a callback that only lets the window paint and
    // answer: a click that still reaches a control then (a screen reader's
    // action comes over the accessibility bus, not as input) is not taken.
    if (w_->drawOnly > 0) return;
    job();
}

void QtUi::processDrawEvents() {
    if (!onUiThread()) return;
    // Input waits for the callback to end; what arrives otherwise is handled
    // now: repaints, the other thread's writes, and the accessibility bus,
    // whose calls come to this thread as posted events, so a screen reader
    // gets its answers while a long step holds the thread.
    ++w_->drawOnly;
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    --w_->drawOnly;
}

void QtUi::processSystemEvents() {
    if (onUiThread()) {
        runUiJobs();
        QCoreApplication::processEvents();
        return;
    }
    std::deque<std::function<void()>> jobs;
    {
        std::lock_guard lock(mutex_);
        jobs = takeOwnJobs();
    }
    for (auto& job : jobs) job();
}

}  // namespace ui
