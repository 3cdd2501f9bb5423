#include "link/link_hold.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/system/clock.hpp"
#include "state/debug_log.hpp"
#include "state/program_end.hpp"
#include "state/reset_registry.hpp"
#include "state/variables.hpp"

namespace {

// A thread's place in the line: the holds of that thread that wait for the
// link. A hold taken while the same thread's hold waits keeps this place
// rather than queue behind it, which it would wait for forever.
struct Place {
    std::thread::id thread;
    int waits = 0;
};

// Who owns the link, who waits for it and how many holds hold it: one state
// under one lock, so the flag, the owners and the line never disagree.
struct LinkState {
    int holders = 0;
    // Normally one; two while a wait that ran out shares the link with the
    // thread that would not let go. Never more than the program's threads.
    std::vector<LinkOwner> owners;
    // The threads that wait, in the order they came (one place each): the
    // link goes to the first once free, so a thread that lets go and takes
    // again at once never starves the other.
    std::deque<Place> line;
    unsigned generation = 1;
};

std::mutex g_mutex;
std::condition_variable g_changed;
LinkState g_link;

std::mutex g_hooksMutex;
LinkWaitObserver g_observer;
LinkWaitEnding g_ending;

// How often a waiting hold wakes to let its thread paint.
constexpr auto kWaitSlice = std::chrono::milliseconds(20);

// The one place the flag follows the count.
void PublishFlag() { Halt_Flag.store(g_link.holders > 0 ? 1 : 0); }

const ResetRegistration kReset([] {
    {
        const std::lock_guard lock(g_mutex);
        const unsigned next = g_link.generation + 1;
        g_link = LinkState{};
        g_link.generation = next == 0 ? 1 : next;
        PublishFlag();
    }
    g_changed.notify_all();
});

LinkOwner* OwnerEntry(std::thread::id thread) {
    const auto it = std::find_if(g_link.owners.begin(), g_link.owners.end(),
                                 [&](const LinkOwner& o) { return o.thread == thread; });
    return it == g_link.owners.end() ? nullptr : &*it;
}

bool Owns(std::thread::id thread) { return OwnerEntry(thread) != nullptr; }

bool OthersWait(std::thread::id thread) {
    return std::any_of(g_link.line.begin(), g_link.line.end(), [&](const Place& p) { return p.thread != thread; });
}

bool OthersOwn(std::thread::id thread) {
    return std::any_of(g_link.owners.begin(), g_link.owners.end(),
                       [&](const LinkOwner& o) { return o.thread != thread; });
}

// A hold of a thread that owns nothing may have the link: nobody owns it and
// nobody waits before this thread.
bool FreeFor(std::thread::id thread) {
    return g_link.owners.empty() && (g_link.line.empty() || g_link.line.front().thread == thread);
}

// One more hold or turn of the thread under way.
unsigned Own(std::thread::id thread) {
    if (LinkOwner* o = OwnerEntry(thread)) ++o->depth;
    else g_link.owners.push_back(LinkOwner{thread, 1});
    return g_link.generation;
}

// One hold or turn of the thread ends; the thread lets go with its last.
void Disown(std::thread::id thread) {
    LinkOwner* o = OwnerEntry(thread);
    if (!o || --o->depth > 0) return;
    g_link.owners.erase(g_link.owners.begin() + (o - g_link.owners.data()));
    g_changed.notify_all();
}

void JoinLine(std::thread::id thread) {
    const auto it =
        std::find_if(g_link.line.begin(), g_link.line.end(), [&](const Place& p) { return p.thread == thread; });
    if (it != g_link.line.end()) ++it->waits;
    else g_link.line.push_back(Place{thread, 1});
}

void LeaveLine(std::thread::id thread) {
    const auto it =
        std::find_if(g_link.line.begin(), g_link.line.end(), [&](const Place& p) { return p.thread == thread; });
    if (it == g_link.line.end()) return;  // a reset emptied the line
    if (--it->waits == 0) {
        g_link.line.erase(it);
        g_changed.notify_all();
    }
}

void Observe(double waited) {
    LinkWaitObserver observer;
    {
        const std::lock_guard lock(g_hooksMutex);
        observer = g_observer;
    }
    if (observer) observer(waited);
}

// Tells the waiting thread that the program ends; false when nobody ends it
// here (the wait then goes on as before).
bool EndInstead() {
    LinkWaitEnding ending;
    {
        const std::lock_guard lock(g_hooksMutex);
        ending = g_ending;
    }
    if (!ending) return false;
    ending();
    return true;
}

// Waits until the thread may have the link (or its wait runs out); the lock
// is held on entry and on return. True when it ran out.
bool WaitForLink(std::unique_lock<std::mutex>& lock, std::thread::id self) {
    const double start = sys::MonotonicSeconds();
    const unsigned round = g_link.generation;
    JoinLine(self);
    // A hold this thread took meanwhile (inside the observer) makes it an
    // owner: this one is then nested in it.
    const auto mustWait = [&] { return g_link.generation == round && !Owns(self) && !FreeFor(self); };
    bool ranOut = false;
    while (mustWait()) {
        const double waited = sys::MonotonicSeconds() - start;
        lock.unlock();
        // An exit that came ends the wait however long it has lasted: the
        // tool behind it must not start in a program that is ending.
        const bool ending = ProgramEnding() && EndInstead();
        // The observer may paint windows, whose jobs may want the link.
        if (!ending && waited < kLinkWaitLimitSeconds) Observe(waited);
        lock.lock();
        if (waited >= kLinkWaitLimitSeconds) {
            ranOut = mustWait();
            break;
        }
        if (mustWait()) g_changed.wait_for(lock, kWaitSlice);
    }
    if (g_link.generation == round) LeaveLine(self);
    return ranOut;
}

}  // namespace

LinkHold::LinkHold(Start start) {
    if (start == Start::Held) take();
}

LinkHold::~LinkHold() { release(); }

void LinkHold::take() {
    std::unique_lock lock(g_mutex);
    if (generation_ == g_link.generation) return;
    const std::thread::id self = std::this_thread::get_id();
    const bool waits = !Owns(self) && !FreeFor(self);
    const bool ranOut = waits && WaitForLink(lock, self);
    // Taken before the lock goes, so nobody slips in between. A wait that ran
    // out shares the link with the thread that kept it.
    ++g_link.holders;
    generation_ = Own(self);
    thread_ = self;
    PublishFlag();
    lock.unlock();
    if (!waits) return;
    Observe(-1.0);
    if (ranOut) System_Loggerf("The controller link was not let go in %.0f s: taken anyway", kLinkWaitLimitSeconds);
}

void LinkHold::release() {
    const std::lock_guard lock(g_mutex);
    if (generation_ != g_link.generation) return;
    generation_ = 0;
    --g_link.holders;
    Disown(thread_);
    PublishFlag();
}

bool LinkHold::held() const {
    const std::lock_guard lock(g_mutex);
    return generation_ == g_link.generation;
}

LinkTurn::LinkTurn() {
    const std::lock_guard lock(g_mutex);
    const std::thread::id self = std::this_thread::get_id();
    // Refused while another thread waits, even to an owner, so the waiting
    // tool goes next; and while another thread owns the link, unless this
    // one shares it.
    if (OthersWait(self) || (OthersOwn(self) && !Owns(self))) return;
    generation_ = Own(self);
    thread_ = self;
}

LinkTurn::~LinkTurn() {
    const std::lock_guard lock(g_mutex);
    if (generation_ != g_link.generation) return;
    Disown(thread_);
}

int LinkHolders() {
    const std::lock_guard lock(g_mutex);
    return g_link.holders;
}

int LinkWaiters() {
    const std::lock_guard lock(g_mutex);
    int waits = 0;
    for (const Place& p : g_link.line) waits += p.waits;
    return waits;
}

bool LinkWanted() {
    const std::lock_guard lock(g_mutex);
    const std::thread::id self = std::this_thread::get_id();
    return Owns(self) && (OthersWait(self) || OthersOwn(self));
}

std::vector<LinkOwner> LinkOwners() {
    const std::lock_guard lock(g_mutex);
    return g_link.owners;
}

void SetLinkWaitObserver(LinkWaitObserver observer) {
    const std::lock_guard lock(g_hooksMutex);
    g_observer = std::move(observer);
}

void SetLinkWaitEnding(LinkWaitEnding ending) {
    const std::lock_guard lock(g_hooksMutex);
    g_ending = std::move(ending);
}
