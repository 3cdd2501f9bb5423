#include "link/link_hold.hpp"

#include <chrono>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/system/clock.hpp"
#include "state/debug_log.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

namespace {

// The count and the flag change together, so a reader of the flag never sees
// it cleared while a holder remains. The owner is the one thread whose holds
// and turns are under way now (depth counts them).
std::mutex g_mutex;
std::condition_variable g_changed;
int g_holders = 0;
std::thread::id g_owner;
int g_depth = 0;
unsigned g_generation = 1;
// The waiting holds in the order they came: the link goes to the first once
// free, so a thread that lets go and takes again at once never starves the
// other.
std::deque<unsigned long> g_queue;
unsigned long g_nextTicket = 0;

std::mutex g_observerMutex;
LinkWaitObserver g_observer;

// How often a waiting hold wakes to let its thread paint.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

const ResetRegistration kReset([] {
    {
        const std::lock_guard lock(g_mutex);
        g_holders = 0;
        g_owner = {};
        g_depth = 0;
        ++g_generation;
        if (g_generation == 0) g_generation = 1;
        Halt_Flag.store(0);
    }
    g_changed.notify_all();
});

bool OwnedElsewhere() { return g_depth > 0 && g_owner != std::this_thread::get_id(); }

void Observe(double waited) {
    LinkWaitObserver observer;
    {
        const std::lock_guard lock(g_observerMutex);
        observer = g_observer;
    }
    if (observer) observer(waited);
}

// Makes the caller the owner (one more of its holds or turns).
unsigned Own() {
    g_owner = std::this_thread::get_id();
    ++g_depth;
    return g_generation;
}

// One hold or turn of the round given ends; the owner lets go with the last.
void Disown() {
    if (--g_depth == 0) {
        g_owner = {};
        g_changed.notify_all();
    }
}

}  // namespace

LinkHold::LinkHold(Start start) {
    if (start == Start::Held) take();
}

LinkHold::~LinkHold() { release(); }

void LinkHold::take() {
    std::unique_lock lock(g_mutex);
    if (generation_ == g_generation) return;
    // A thread that owns the link nests at once; any other waits while the
    // link is owned elsewhere or others wait before it.
    const bool nested = g_depth > 0 && g_owner == std::this_thread::get_id();
    if (!nested && (OwnedElsewhere() || !g_queue.empty())) {
        const double start = sys::MonotonicSeconds();
        const unsigned round = g_generation;
        const unsigned long ticket = g_nextTicket++;
        g_queue.push_back(ticket);
        const auto mustWait = [&] {
            return (OwnedElsewhere() || g_queue.front() != ticket) && g_generation == round;
        };
        bool tooLong = false;
        while (mustWait()) {
            const double waited = sys::MonotonicSeconds() - start;
            if (waited >= kLinkWaitLimitSeconds) {
                tooLong = true;
                break;
            }
            // The observer may paint windows, whose jobs may want the link.
            lock.unlock();
            Observe(waited);
            lock.lock();
            if (mustWait()) g_changed.wait_for(lock, kWaitSlice);
        }
        g_queue.erase(std::find(g_queue.begin(), g_queue.end(), ticket));
        // Taken before the lock goes, so nobody slips in between.
        ++g_holders;
        generation_ = Own();
        Halt_Flag.store(1);
        lock.unlock();
        Observe(-1.0);
        if (tooLong)
            System_Loggerf("The controller link was not let go in %.0f s: taken anyway", kLinkWaitLimitSeconds);
        return;
    }
    ++g_holders;
    generation_ = Own();
    Halt_Flag.store(1);
}

void LinkHold::release() {
    {
        const std::lock_guard lock(g_mutex);
        if (generation_ != g_generation) return;
        generation_ = 0;
        if (--g_holders == 0) Halt_Flag.store(0);
        Disown();
    }
}

bool LinkHold::held() const {
    const std::lock_guard lock(g_mutex);
    return generation_ == g_generation;
}

LinkTurn::LinkTurn() {
    const std::lock_guard lock(g_mutex);
    if (OwnedElsewhere() || !g_queue.empty()) return;
    generation_ = Own();
}

LinkTurn::~LinkTurn() {
    const std::lock_guard lock(g_mutex);
    if (generation_ != g_generation) return;
    Disown();
}

int LinkHolders() {
    const std::lock_guard lock(g_mutex);
    return g_holders;
}

int LinkWaiters() {
    const std::lock_guard lock(g_mutex);
    return static_cast<int>(g_queue.size());
}

bool LinkWanted() {
    const std::lock_guard lock(g_mutex);
    return !g_queue.empty() && g_owner == std::this_thread::get_id();
}

void SetLinkWaitObserver(LinkWaitObserver observer) {
    const std::lock_guard lock(g_observerMutex);
    g_observer = std::move(observer);
}
