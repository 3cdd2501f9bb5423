#include "monitor/progress_popup.hpp"

#include "monitor/panels.hpp"
#include "state/reset_registry.hpp"
#include "platform/ui/ui.hpp"

std::atomic<int> giStopUpland{0};
std::atomic<int> slideHandle{0};

namespace {

const ResetRegistration kReset([] {
    giStopUpland.store(0);
    slideHandle.store(0);
});

constexpr int kPureGreen = 0x00FF00;

}  // namespace

int ExitSlideCallback(int, std::string_view, int event, int, int) {
    if (event != ui::EVENT_COMMIT && event != ui::EVENT_CLOSE) return 0;
    giStopUpland.store(ui::ConfirmPopup("Message Info", " Do you want to stop the upload Process??") != 0 ? 1 : 0);
    return 0;
}

void OpenProgressPopup(int maximum) {
    const int panel = ui::LoadPanel(0, kDialogFile, SLIDER);
    if (panel <= 0) return;
    ui::SetCtrlAttribute(panel, SLIDER_EVENTNUM, "ATTR_MAX_VALUE", maximum);
    ui::SetCtrlAttribute(panel, SLIDER_EVENTNUM, "ATTR_FILL_COLOR", kPureGreen);
    ui::InstallPopup(panel);
    slideHandle.store(panel);
}

void SetProgress(int index) {
    if (const int panel = slideHandle.load()) ui::SetCtrlVal(panel, SLIDER_EVENTNUM, index);
}

void CloseProgressPopup() { ui::DiscardPopup(slideHandle.exchange(0)); }

bool StopRequested() {
    ui::ProcessSystemEvents();
    return giStopUpland.load() != 0;
}
