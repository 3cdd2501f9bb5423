#pragma once
// What a window shows while its tool waits for the controller link the other
// thread still uses: the window keeps painting, and after a second a notice
// says what it waits for; the notice goes when the link is free.

inline constexpr const char* kLinkWaitNoticeKind = "LinkWait";
inline constexpr const char* kLinkWaitText = "Waiting for the controller link...";
// After this long a wait is told.
inline constexpr double kLinkWaitToldAfterSeconds = 1.0;

// What a waiting thread does at each look (see SetLinkWaitObserver).
void ShowLinkWait(double waited);
// Installs it as the link's wait observer (once, at start-up).
void ShowLinkWaits();
