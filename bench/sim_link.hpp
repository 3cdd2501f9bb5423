#pragma once
// The benchmarks' link: roreru947-sim on a pseudo-terminal, opened over the
// serial tty backend as the program opens a controller.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "link/dll_linterface.hpp"
#include "link/packet.hpp"
#include "platform/ftdi/tty_backend.hpp"
#include "tests/support/sim_process.hpp"

// True once the link is open; says why on standard error when not.
inline bool OpenSimLink(const testing_support::SimProcess& sim) {
    if (sim.path().empty()) {
        std::fprintf(stderr, "roreru947-sim did not start\n");
        return false;
    }
    ftdi::SetBackend(std::make_shared<ftdi::TtyBackend>(std::vector<std::string>{sim.path()}));
    ConnectUSB();
    if (FDI_Handle.load() == 0) {
        std::fprintf(stderr, "controller not found on %s\n", sim.path().c_str());
        return false;
    }
    return true;
}

inline void CloseSimLink() {
    if (const auto handle = FDI_Handle.exchange(0)) ftdi::FT_Close(handle);
    ftdi::SetBackend(nullptr);
}
