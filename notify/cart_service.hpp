#pragma once
// The one connection to the cart-management service, and the sender that
// takes the poll thread's lines to it. The poll thread builds each line (an
// uploaded event's, a cart report's) and hands it over; it never waits on the
// network. The sender thread sends the lines in the order they came, one call
// at a time, and says what failed in an "Error Wendrel" notice.
//
// The user-interface thread's calls (Cart Setup's Apply and URL test) use
// CallCartService directly and show their box modally; the client's lock
// keeps them and the sender to one connection at a time.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/cartproxy/cartproxy.hpp"

inline constexpr const char* kCartServiceErrorTitle = "Error Wendrel";
// Lines waiting for the sender at most; more are dropped with a debug line
// (an event's row is on the disk already).
inline constexpr std::size_t kMaxQueuedServiceLines = 256;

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
    std::string base;  // the service's base address when the upload began
};
EventBatch BeginEventBatch(std::string base);
void QueueEventLine(const EventBatch& batch, std::string line);
// One cart report line, sent as it was built. False when it was not queued
// (the one before is still waiting, the queue is full or the program ends).
bool QueueCartReport(const std::string& base, std::string line);

// Returns once every line handed over has been dealt with.
void WaitForCartService();
// At exit: waiting lines are dropped, the sender thread ends.
void StopCartService();
