#include "state/reset_registry.hpp"

#include <vector>

#include "platform/system/guarded.hpp"

namespace {

// Built on first use: registrations run while other files' globals are still
// being set up, in no fixed order.
Guarded<std::vector<std::function<void()>>>& Resets() {
    static Guarded<std::vector<std::function<void()>>> resets;
    return resets;
}

}  // namespace

void RegisterReset(std::function<void()> reset) {
    Resets().update([&](std::vector<std::function<void()>>& all) { all.push_back(std::move(reset)); });
}

void ResetAllForTests() {
    for (const auto& reset : Resets().get()) reset();
}
