#include "monitor/link_wait.hpp"

#include "link/link_hold.hpp"
#include "state/debug_log.hpp"
#include "platform/ui/ui.hpp"

void ShowLinkWait(double waited) {
    // Each thread waits for itself; only its own notice is its business.
    thread_local bool told = false;
    if (waited < 0) {
        if (told) ui::DismissNotice(kLinkWaitNoticeKind);
        told = false;
        return;
    }
    // Paints, takes no clicks: the tool that waits is still in its callback.
    ui::ProcessDrawEvents();
    if (waited >= kLinkWaitToldAfterSeconds && !told) {
        told = true;
        System_Logger(kLinkWaitText);
        ui::NoticePopup(kLinkWaitNoticeKind, "Controller Link", kLinkWaitText, ui::NoticeFocus::Leave);
    }
}

void ShowLinkWaits() { SetLinkWaitObserver(ShowLinkWait); }
