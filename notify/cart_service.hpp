#pragma once
// The one connection to the cart-management service, and the sender that
// takes the poll thread's lines to it. The poll thread builds each line (an
// uploaded event's, a cart report's) and hands it over; it never waits on the
// network. The sender thread sends the lines in the order they came, one call
// at a time, and says what failed in an "Error Wendrel" notice.
//
// The user-interface thread's calls (Cart Setup's Apply and URL test) use
// CallCartService directly and show their box modally; the client's lock
// keeps them and the sender to one connection at a time. Every call, on
// either thread, is given up at once when the program ends (ProgramEnding),
// and then shows nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/cartproxy/cartproxy.hpp"

inline constexpr const char* kCartServiceErrorTitle = "Error Wendrel";
// Lines waiting for the sender at most; more are dropped, one debug line an
// upload saying how many (an event's row is on the disk already).
inline constexpr std::size_t kMaxQueuedServiceLines = 256;

// A place in the order of the lines handed to the sender.
using CartServiceMark = std::uint64_t;

// One connection to the service at base (its address is base +
// "/CartStatusService.svc"): the client's lock taken, an object made, call
// run with it, the lock given back. Returns call's status, or the creation's
// when no object could be made; created (if given) receives the creation's
// status. Never show a box or wait for the user interface inside call.
int CallCartService(const std::string& base, const std::function<int(CommunicationHandle)>& call,
                    int* created = nullptr);

// A box a call asks its caller to show.
struct ServiceBox {
    std::string title;
    std::string text;
};
// One connection whose box, if any, comes back to the caller: the box for an
// object that could not be made, else whatever calls returns.
std::optional<ServiceBox> WithCartService(
    const std::string& base, const std::function<std::optional<ServiceBox>(CommunicationHandle)>& calls);

// One cart report line sent while the caller waits: the box to show when the
// object could not be made or the service refused or never answered it.
std::optional<ServiceBox> SendCartReport(const std::string& base, const std::string& line);

// The event lines of one upload go out as one batch: in order, each once.
// After a line that got no answer at all, or an object that could not be made,
// the rest of the batch is not sent (one notice says why); a refusal or fault
// shows its notice and the batch goes on.
struct EventBatch {
    unsigned id = 0;
    std::string base;       // the service's base address when the upload began
    int droppedFull = 0;    // lines the full queue did not take
    int droppedEnding = 0;  // lines handed over once the program was ending
};
EventBatch BeginEventBatch(std::string base);
void QueueEventLine(EventBatch& batch, std::string line);
// After the batch's last line: one debug line for the lines it dropped, and
// the mark that CartServiceDealtWith takes for every line handed over so far.
CartServiceMark EndEventBatch(EventBatch& batch);
// True once the sender has dealt with every line handed over up to mark:
// answered, refused, or not sent under the batch's rules (a line dropped
// from a full queue was dealt with when it was dropped). Never waits.
bool CartServiceDealtWith(CartServiceMark mark);
// One cart report line, sent as it was built. False when it was not queued
// (the one before is still waiting, the queue is full or the program ends).
bool QueueCartReport(const std::string& base, std::string line);

// Returns once every line handed over has been dealt with.
void WaitForCartService();
// At exit: the line under way is given up at once and the waiting ones are
// dropped (their events stay in the controller); returns at once.
void CancelCartService();
// The same, and returns once the sender thread has ended.
void StopCartService();
