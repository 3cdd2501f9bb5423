#pragma once
// The "Reading Events" progress popup of the long reads of the controller's
// memory, and its stop rule: a loop clears the stop request when it starts,
// lets its thread's user-interface events run before each read (the popup's
// stop button acts on the thread that loaded it) and ends, through its normal
// finish, when the request is set.
//
// The loops of the user-interface thread (the manual upload, the dumps) share
// the named globals below and wait for the stop question's answer. The poll
// thread's upload has a popup and a stop request of its own, so neither of
// them can stop the other: its question never waits, and the answer comes
// back to the poll thread at a later look.

#include <atomic>
#include <functional>
#include <string_view>

// 1 once the user confirmed the stop button; kept until the next loop starts.
extern std::atomic<int> giStopUpland;
// The popup's panel while it is shown, else 0.
extern std::atomic<int> slideHandle;

inline constexpr const char* kStopQuestionKind = "UploadStop";

// Stop button "__EXIT" (and the popup's close box).
int ExitSlideCallback(int panel, std::string_view control, int event, int eventData1, int eventData2);

// Loads and shows the popup of a user-interface thread loop with the slide's
// range 0 to maximum; on a popup already open, only sets the range.
void OpenProgressPopup(int maximum);
// Moves the slide of an open popup.
void SetProgress(int index);
// Removes the popup when it is shown.
void CloseProgressPopup();
// The stop rule's check before each read: runs the thread's pending
// user-interface events, then tells whether a stop was confirmed.
bool StopRequested();

// The poll thread's popup: shown without waiting, with the slide's range 0 to
// maximum. Its stop button asks without waiting; `answered` gets the answer
// (true: stop) on the thread that loaded the popup, at a later look, and only
// while that popup is still shown. Returns the panel, 0 when it could not be
// loaded.
int OpenAskingPopup(int maximum, std::function<void(bool stop)> answered);
void SetPopupProgress(int panel, int index);
// Removes the popup and its open question, if any.
void CloseAskingPopup(int panel);
