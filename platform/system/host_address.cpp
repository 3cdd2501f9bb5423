#include "platform/system/host_address.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace sys {

std::string GetTCPHostAddr() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "0.0.0.0";
    std::string found = "0.0.0.0";
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        // Down and loopback interfaces are skipped; the list's order decides which address wins.
        if ((i->ifa_flags & IFF_UP) == 0 || (i->ifa_flags & IFF_LOOPBACK) != 0) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
            found = text;
            break;
        }
    }
    // Reached whether the loop ends or breaks, so the list is freed either way.
    freeifaddrs(list);
    return found;
}

}  // namespace sys
