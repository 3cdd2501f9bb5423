#pragma once
// The one way to keep the other thread off the controller link while an
// operation of several exchanges owns it.
//
// The link has one owner thread at a time. A LinkHold taken on a thread while
// the other thread owns the link (a hold of its own, or the poll thread's
// turn with an exchange or a cycle under way) waits until that thread lets
// go: a technician's tool never starts in the middle of the poll thread's
// upload or cycle. The poll thread itself never waits: it takes a LinkTurn,
// which is refused while the other thread owns the link or waits for it.
//
// A thread never waits for itself: a hold or turn on a thread that owns the
// link is nested in what it owns, and one taken on a thread whose own hold
// waits (a click the wait's painting delivered) keeps that hold's place in
// the line, so it waits for the other thread only. A wait that runs out takes
// the link anyway, beside the thread that would not let go: both own it until
// each has let go of all it took, and nothing else is granted meanwhile.
//
// Holders are counted: Halt_Flag is 1 while any LinkHold holds and drops to 0
// only when the last one lets go, so an operation that ends never lifts the
// pause another one still needs (an upload on the poll thread ending while a
// dialog of the same run still holds the link, say). A LinkTurn does not
// raise Halt_Flag. Nothing else stores to Halt_Flag.
//
// Once the program is ending (ProgramEnding), a hold that waits does not go
// on to hand the link to its tool: see SetLinkWaitEnding.

#include <functional>
#include <thread>
#include <vector>

class LinkHold {
public:
    enum class Start { Held, Released };

    // Holds from construction unless told otherwise; lets go at destruction.
    explicit LinkHold(Start start = Start::Held);
    ~LinkHold();
    LinkHold(const LinkHold&) = delete;
    LinkHold& operator=(const LinkHold&) = delete;

    // Each instance counts once: take() on a held guard and release() on a
    // released one do nothing. take() waits while the other thread owns the
    // link, at most kLinkWaitLimitSeconds.
    void take();
    void release();
    bool held() const;

private:
    // The reset round it was taken in (0: not held). A test's reset starts a
    // new round: a hold from before it then counts as let go.
    unsigned generation_ = 0;
    // The thread it was taken on, which owns the link while it holds.
    std::thread::id thread_;
};

// The poll thread's share of the link for one pass of its work (a reconnect,
// an update cycle): taken only when no other thread owns the link or waits
// for it, so the poll thread never waits and a waiting tool gets the link
// next. Holds nested inside it on the same thread never wait.
class LinkTurn {
public:
    LinkTurn();
    ~LinkTurn();
    LinkTurn(const LinkTurn&) = delete;
    LinkTurn& operator=(const LinkTurn&) = delete;
    // False: the link belongs to another thread now; leave it alone.
    bool taken() const { return generation_ != 0; }

private:
    unsigned generation_ = 0;
    std::thread::id thread_;
};

// How long a hold waits for the other thread at most. The poll thread's share
// always ends (its exchanges time out, its upload gives way between events);
// past this the hold is taken anyway and the debug log says so, rather than
// leave a technician's window frozen.
inline constexpr double kLinkWaitLimitSeconds = 60.0;

// How many guards hold the link now.
int LinkHolders();

// How many holds wait for the link now.
int LinkWaiters();

// True, on a thread that owns the link, while another thread waits for it or
// shares it after a wait that ran out: an operation that can stop between
// steps (the poll thread's upload) gives way.
bool LinkWanted();

// The threads that own the link now, each with how many of its holds and
// turns are under way: none, one, or two after a wait that ran out.
struct LinkOwner {
    std::thread::id thread;
    int depth = 0;
};
std::vector<LinkOwner> LinkOwners();

// Called on the waiting thread, without any lock of the link's, about every
// 20 ms while a hold waits (waited: seconds so far on the program's clock),
// and once more with a negative value when the wait is over. The monitor
// keeps its windows painted and says what it waits for; tests observe it.
using LinkWaitObserver = std::function<void(double waited)>;
void SetLinkWaitObserver(LinkWaitObserver observer);

// What a hold that waits does once the program is ending: called on the
// waiting thread, without any lock of the link's, about every 20 ms instead of
// the observer. The program ends itself there on the thread that runs its
// end, so the tool that waits never starts; where it returns, the wait goes
// on (the process ends from elsewhere).
using LinkWaitEnding = std::function<void()>;
void SetLinkWaitEnding(LinkWaitEnding ending);
