#include "service/factory_test_output.hpp"

#include <vector>

#include "monitor/panels.hpp"
#include "platform/system/clock.hpp"
#include "platform/ui/ui.hpp"
#include "state/reset_registry.hpp"

std::atomic<int> diag_test{0};
std::ofstream handle;

namespace {

constexpr int kBlack = 0x000000;
constexpr int kRed = 0xFF0000;
// The run holds the user-interface thread; it lets the dialog paint and the
// desktop see it alive at least this often while it waits.
constexpr double kEventSlice = 1.0;

// The text box's content as written, for the opening of the dialog it belongs
// to (the widget may show line ends its own way). User-interface thread only.
int g_boxPanel = 0;
std::string g_boxText;
// The names of the run's failed steps, in order. User-interface thread only.
std::vector<std::string> g_failedSteps;

const ResetRegistration kReset([] {
    diag_test.store(0);
    if (handle.is_open()) handle.close();
    g_boxPanel = 0;
    g_boxText.clear();
    g_failedSteps.clear();
});

}  // namespace

const char* ResultWord(int result) { return kResultWords[result == 0 ? 0 : 1]; }

void DiagBoxOut(std::string_view text) {
    const int panel = diag_test.load();
    if (panel != g_boxPanel) {
        g_boxPanel = panel;
        g_boxText.clear();
    }
    g_boxText += text;
    ui::SetCtrlVal(panel, DIAG_PANEL_DIAG_BOX, g_boxText);
}

void ReportOut(std::string_view text) {
    if (!handle.is_open()) return;
    handle.write(text.data(), static_cast<std::streamsize>(text.size()));
    handle.flush();
}

void DiagOut(std::string_view text) {
    DiagBoxOut(text);
    ReportOut(text);
}

void TestPause(double seconds) {
    ui::ProcessSystemEvents();
    // Whole slices and one rest: a count that ends whatever the clock's rounding.
    const auto slices = static_cast<long>(seconds / kEventSlice);
    for (long i = 0; i <= slices; ++i) {
        const double slice = i < slices ? kEventSlice : seconds - static_cast<double>(slices) * kEventSlice;
        if (slice <= 0) break;
        sys::Delay(slice);
        ui::ProcessSystemEvents();
    }
}

void BeginVerdict() { g_failedSteps.clear(); }

void NoteStep(std::string_view name, int result) {
    if (result != 0) g_failedSteps.emplace_back(name);
}

std::string VerdictLine() {
    if (g_failedSteps.empty()) return "PASSED\n";
    std::string line = "FAILED: ";
    for (std::size_t i = 0; i < g_failedSteps.size(); ++i) line += (i > 0 ? ", " : "") + g_failedSteps[i];
    return line + "\n";
}

void BlackText() { ui::SetCtrlAttribute(diag_test.load(), DIAG_PANEL_DIAG_BOX, "ATTR_TEXT_COLOR", kBlack); }

void RedText() { ui::SetCtrlAttribute(diag_test.load(), DIAG_PANEL_DIAG_BOX, "ATTR_TEXT_COLOR", kRed); }

void ForgetDiagBox() {
    g_boxPanel = 0;
    g_boxText.clear();
}
