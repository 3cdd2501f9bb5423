#pragma once
// The "Reading Events" progress popup of the long reads of the controller's
// memory, and its stop rule: a loop clears the stop request when it starts,
// lets its thread's user-interface events run before each read (the popup's
// stop button acts on the thread that loaded it) and ends, through its normal
// finish, when the request is set.

#include <atomic>
#include <string_view>

// 1 once the user confirmed the stop button; kept until the next loop starts.
extern std::atomic<int> giStopUpland;
// The popup's panel while it is shown, else 0.
extern std::atomic<int> slideHandle;

// How the stop button asks "Message Info": a loop on the user-interface thread
// waits for the answer; the poll thread never does, its loop goes on while
// the question is open and hears the answer before a later read.
enum class StopQuestion { Waits, Beside };
inline constexpr const char* kStopQuestionKind = "UploadStop";

// Stop button "__EXIT" (and the popup's close box).
int ExitSlideCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Loads and shows the popup with the slide's range 0 to maximum; on a popup
// already open, only sets the range.
void OpenProgressPopup(int maximum, StopQuestion question = StopQuestion::Waits);
// Moves the slide of an open popup.
void SetProgress(int index);
// Removes the popup when it is shown, and its stop question if that is open.
void CloseProgressPopup();
// The stop rule's check before each read: runs the thread's pending
// user-interface events, then tells whether a stop was confirmed.
bool StopRequested();
