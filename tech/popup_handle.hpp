#pragma once
// A popup closed by its own button or close box: discarded, and its handle
// forgotten, unless the handle already names another opening of the panel.

#include <atomic>

#include "platform/ui/ui.hpp"

inline void DiscardPopupOf(std::atomic<int>& handle, int panel) {
    int expected = panel;
    handle.compare_exchange_strong(expected, 0);
    ui::DiscardPopup(panel);
}
