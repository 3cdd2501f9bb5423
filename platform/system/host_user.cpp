#include "platform/system/host_user.hpp"

#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>

namespace sys {

std::optional<std::string> HostName() {
    std::array<char, HOST_NAME_MAX + 1> name{};
    if (::gethostname(name.data(), name.size()) != 0) return std::nullopt;
    name.back() = '\0';  // gethostname need not terminate a cut name
    return std::string(name.data());
}

std::string LoginUserName() {
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(hint > 0 ? static_cast<std::size_t>(hint) : 4096, '\0');
    // Grow on ERANGE, but not without end: a sane entry fits in far less.
    constexpr std::size_t kMaxBuffer = 1 << 20;
    for (;;) {
        passwd entry{};
        passwd* found = nullptr;
        const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
        if (rc == 0 && found && found->pw_name && *found->pw_name) return found->pw_name;
        if (rc != ERANGE || buffer.size() >= kMaxBuffer) break;
        buffer.resize(buffer.size() * 2);
    }
    if (const char* user = std::getenv("USER"); user && *user) return user;
    return "";
}

}  // namespace sys
