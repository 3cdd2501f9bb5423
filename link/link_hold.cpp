#include "link/link_hold.hpp"

#include <mutex>

#include "state/reset_registry.hpp"
#include "state/variables.hpp"

namespace {

// The count and the flag change together, so a reader of the flag never sees
// it cleared while a holder remains.
std::mutex g_mutex;
int g_holders = 0;
unsigned g_generation = 1;

const ResetRegistration kReset([] {
    const std::lock_guard lock(g_mutex);
    g_holders = 0;
    ++g_generation;
    if (g_generation == 0) g_generation = 1;
    Halt_Flag.store(0);
});

}  // namespace

LinkHold::LinkHold(Start start) {
    if (start == Start::Held) take();
}

LinkHold::~LinkHold() { release(); }

void LinkHold::take() {
    const std::lock_guard lock(g_mutex);
    if (generation_ == g_generation) return;
    ++g_holders;
    generation_ = g_generation;
    Halt_Flag.store(1);
}

void LinkHold::release() {
    const std::lock_guard lock(g_mutex);
    if (generation_ != g_generation) return;
    generation_ = 0;
    if (--g_holders == 0) Halt_Flag.store(0);
}

bool LinkHold::held() const {
    const std::lock_guard lock(g_mutex);
    return generation_ == g_generation;
}

int LinkHolders() {
    const std::lock_guard lock(g_mutex);
    return g_holders;
}
