#include "monitor/progress_popup.hpp"

#include "monitor/panels.hpp"
#include "state/reset_registry.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> giStopUpland{0};
std::atomic<int> slideHandle{0};

namespace {


constexpr int kPureGreen = 0x00FF00;

constexpr const char* kStopTitle = "Message Info";
constexpr const char* kStopText = " Do you want to stop the upload Process??";

// True while the open popup asks without waiting.
std::atomic<bool> gAskBeside{false};

const ResetRegistration kReset([] {
    giStopUpland.store(0);
    slideHandle.store(0);
    gAskBeside.store(false);
});

}  // namespace

int ExitSlideCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT && event != ui::EVENT_CLOSE) return 0;
    if (!gAskBeside.load()) {
        giStopUpland.store(ui::ConfirmPopup(kStopTitle, kStopText) != 0 ? 1 : 0);
        return 0;
    }
    // The answer comes back to this thread at a later look; one for a popup
    // that has gone since stops nothing.
    const int shown = slideHandle.load();
    ui::AskPopup(kStopQuestionKind, kStopTitle, kStopText, [shown](int answer) {
        if (shown != 0 && slideHandle.load() == shown) giStopUpland.store(answer != 0 ? 1 : 0);
    });
    return 0;
}

void OpenProgressPopup(int maximum, StopQuestion question) {
    if (const int open = slideHandle.load()) {
        ui::SetCtrlAttribute(open, SLIDER_EVENTNUM, "ATTR_MAX_VALUE", maximum);
        return;
    }
    const int panel = ui::LoadPanel(0, kDialogFile, SLIDER);
    if (panel <= 0) return;
    ui::SetCtrlAttribute(panel, SLIDER_EVENTNUM, "ATTR_MAX_VALUE", maximum);
    ui::SetCtrlAttribute(panel, SLIDER_EVENTNUM, "ATTR_FILL_COLOR", kPureGreen);
    gAskBeside.store(question == StopQuestion::Beside);
    ui::InstallPopup(panel);
    slideHandle.store(panel);
}

void SetProgress(int index) {
    if (const int panel = slideHandle.load()) ui::SetCtrlVal(panel, SLIDER_EVENTNUM, index);
}

void CloseProgressPopup() {
    const int panel = slideHandle.exchange(0);
    if (panel != 0 && gAskBeside.exchange(false)) ui::DismissNotice(kStopQuestionKind);
    ui::DiscardPopup(panel);
}

bool StopRequested() {
    ui::ProcessSystemEvents();
    return giStopUpland.load() != 0;
}
