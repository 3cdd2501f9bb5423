#pragma once
// Who and where we run, for e-mails and the fleet service. Callers cut the
// texts to their own limits.

#include <optional>
#include <string>

namespace sys {

// The computer's host name; empty optional when it cannot be read.
std::optional<std::string> HostName();
// The login name of the real user; $USER when the user database has no
// entry for us (containers), else "".
std::string LoginUserName();

}  // namespace sys
