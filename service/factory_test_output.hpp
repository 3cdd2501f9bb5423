#pragma once
// Where the factory's production test writes: the "Diagnostics" dialog's text
// box (appended to, black or red) and the open report file; and its pauses.
// The driver (service/factory_test.hpp) and the steps
// (service/factory_test_steps.hpp) both write through here.

#include <atomic>
#include <fstream>
#include <string>
#include <string_view>

// The "Diagnostics" dialog while it is open, else 0.
extern std::atomic<int> diag_test;
// The open report during a run.
extern std::ofstream handle;

// Step results: 0 passed, 1 failed; the words printed for them.
inline constexpr const char* kResultWords[2] = {"PASSED", "       "};
const char* ResultWord(int result);

// The run's verdict: every step notes its result under its name; the run
// ends box and report with VerdictLine(), "PASSED\n" or "FAILED: " and the
// failed steps' names.
void BeginVerdict();
void NoteStep(std::string_view name, int result);
std::string VerdictLine();

void BlackText();
void RedText();

// Output of the run: the dialog's text box (appended to), the report, or both.
void DiagBoxOut(std::string_view text);
void ReportOut(std::string_view text);
void DiagOut(std::string_view text);
// Forgets the text box's content once its dialog closes.
void ForgetDiagBox();
// One of the run's pauses: the dialog keeps being drawn and the desktop
// answered while it waits.
void TestPause(double seconds);
