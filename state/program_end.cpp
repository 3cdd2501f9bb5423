/*
 * Holds one atomic end flag, set by MarkProgramEnding, cleared only by the test reset, and ORed
 * with the termination signal.
 */
#include "state/program_end.hpp"

#include <atomic>

#include "platform/system/termination.hpp"
#include "state/reset_registry.hpp"

namespace {

std::atomic<bool> gEnding{false};

const ResetRegistration kReset([] { gEnding.store(false); });

}  // namespace

bool ProgramEnding() { return gEnding.load() || sys::TerminationSignalled(); }

void MarkProgramEnding() { gEnding.store(true); }
