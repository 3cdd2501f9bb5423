/*
 * Shows the slider popups of long controller reads and carries their stop requests. The
 * user-interface thread's loops share slideHandle and giStopUpland: OpenProgressPopup reuses an
 * open panel, ExitSlideCallback records a waited confirm, and StopRequested runs pending events
 * before reading the request. The poll thread's popup is registered in gAsking under a mutex
 * instead, and its answer reaches the stored callback only while that panel is still registered.
 */
#include "monitor/progress_popup.hpp"

#include <mutex>
#include <utility>

#include "monitor/panels.hpp"
#include "state/reset_registry.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> giStopUpland{0};
std::atomic<int> slideHandle{0};

namespace {

constexpr int kPureGreen = 0x00FF00;

constexpr const char* kStopTitle = "Message Info";
constexpr const char* kStopText = " Do you want to stop the upload Process??";

// The poll thread's popup while it is shown, and where its answer goes.
struct Asking {
    int panel = 0;
    std::function<void(bool)> answered;
};
std::mutex gAskingMutex;
Asking gAsking;

// A copy taken under the lock, so callers test and call the stored function without holding the
// mutex.
Asking AskingNow() {
    const std::lock_guard lock(gAskingMutex);
    return gAsking;
}

const ResetRegistration kReset([] {
    giStopUpland.store(0);
    slideHandle.store(0);
    const std::lock_guard lock(gAskingMutex);
    gAsking = Asking{};
});

int LoadSlider(int maximum) {
    const int panel = ui::LoadPanel(0, kDialogFile, SLIDER);
    if (panel <= 0) return 0;
    ui::SetCtrlAttribute(panel, SLIDER_EVENTNUM, "ATTR_MAX_VALUE", maximum);
    ui::SetCtrlAttribute(panel, SLIDER_EVENTNUM, "ATTR_FILL_COLOR", kPureGreen);
    ui::InstallPopup(panel);
    return panel;
}

}  // namespace

int ExitSlideCallback(int panel, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT && event != ui::EVENT_CLOSE) return 0;
    // Any panel other than the registered asking popup counts as a user-interface thread loop's
    // popup: the confirm waits and its result replaces giStopUpland.
    if (panel == 0 || AskingNow().panel != panel) {
        giStopUpland.store(ui::ConfirmPopup(kStopTitle, kStopText) != 0 ? 1 : 0);
        return 0;
    }
    // The answer comes back to this thread at a later look; one for a popup
    // that has gone since stops nothing.
    ui::AskPopup(kStopQuestionKind, kStopTitle, kStopText, [panel](int answer) {
        // Checked again when the answer arrives: a CloseAskingPopup or a newer OpenAskingPopup in
        // between turns the answer into a no-op.
        const Asking now = AskingNow();
        if (now.panel == panel && now.answered) now.answered(answer != 0);
    });
    return 0;
}

void OpenProgressPopup(int maximum) {
    if (const int open = slideHandle.load()) {
        ui::SetCtrlAttribute(open, SLIDER_EVENTNUM, "ATTR_MAX_VALUE", maximum);
        return;
    }
    slideHandle.store(LoadSlider(maximum));
}

void SetProgress(int index) { SetPopupProgress(slideHandle.load(), index); }

// The exchange reads and clears the handle in one step, so a later OpenProgressPopup loads a new
// panel.
void CloseProgressPopup() { ui::DiscardPopup(slideHandle.exchange(0)); }

bool StopRequested() {
    ui::ProcessSystemEvents();
    return giStopUpland.load() != 0;
}

int OpenAskingPopup(int maximum, std::function<void(bool stop)> answered) {
    const int panel = LoadSlider(maximum);
    if (panel == 0) return 0;
    const std::lock_guard lock(gAskingMutex);
    gAsking = Asking{panel, std::move(answered)};
    return panel;
}

void SetPopupProgress(int panel, int index) {
    if (panel != 0) ui::SetCtrlVal(panel, SLIDER_EVENTNUM, index);
}

void CloseAskingPopup(int panel) {
    if (panel == 0) return;
    bool asked = false;
    {
        const std::lock_guard lock(gAskingMutex);
        if (gAsking.panel == panel) {
            gAsking = Asking{};
            asked = true;
        }
    }
    if (asked) ui::DismissNotice(kStopQuestionKind);
    ui::DiscardPopup(panel);
}
