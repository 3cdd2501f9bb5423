#pragma once
// The computer's network address, for the cart report.

#include <string>

namespace sys {

// Dotted text of the first IPv4 address of an interface that is up and not a
// loopback; "0.0.0.0" when the computer has none.
std::string GetTCPHostAddr();

}  // namespace sys
