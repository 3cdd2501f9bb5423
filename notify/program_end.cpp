#include "notify/program_end.hpp"

#include <atomic>

#include "notify/alerts.hpp"
#include "notify/cart_service.hpp"
#include "platform/system/termination.hpp"
#include "state/reset_registry.hpp"

namespace {

std::atomic<bool> gEnding{false};

const ResetRegistration kReset([] { gEnding.store(false); });

}  // namespace

void BeginProgramEnd() {
    gEnding.store(true);
    CancelAlertMails();
    CancelCartService();
}

bool ProgramEnding() { return gEnding.load() || sys::TerminationSignalled(); }
