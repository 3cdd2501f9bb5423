#pragma once
// A line protocol on a local socket that lets an outside test drive the
// running program's windows: read values, press buttons, type, choose menu and
// tray items, answer dialogs.
//
// One command per line, one reply line per command: "ok <text>" or
// "error <text>". In commands and replies a newline is written "\n" and a
// backslash "\\". Arguments are separated by single blanks; the last one may
// contain blanks. PANEL is a panel's name (the top widget's objectName) and
// means its most recently loaded instance that is still open.
//
//   value PANEL CONTROL            ok <value>
//   attr PANEL CONTROL ATTR        ok <value> (ATTR_VISIBLE 1/0, colours as decimal numbers)
//   panel PANEL                    ok <handle> <visible 1/0> <popup 1/0>
//   window PANEL                   ok <visible 1/0> <minimised 1/0> <task-bar entry 1/0> <title>
//   panels                         ok <names of the open panels in load order, comma-separated>
//   press PANEL CONTROL            clicks a button (as the user: toggles, fires its callback)
//   type PANEL CONTROL TEXT        puts TEXT in a text field, gives it the focus and presses Enter
//   choose PANEL CONTROL INDEX     picks item INDEX (from 0) of a list as the user does
//   close PANEL                    the window's close box
//   menu PANEL ITEM                chooses the menu item named ITEM (or with that text, hot-key marks left out)
//   menuitems PANEL MENU           ok name|text|dimmed|checked;...
//   table PANEL CONTROL            ok <rows> <active row> <active column>, then for each row a newline
//                                  and its cells joined by '|'
//   grab PANEL FILE                saves a picture of the panel (PNG)
//   tray N                         chooses tray menu item N
//   trayitems                      ok text|dimmed;...
//   dialogs                        ok <number of dialogs shown>
//   dialog I                       ok kind|title|text (I from 0; negative counts from the end)
//   answer BUTTON [TEXT]           answer for the next blocking dialog (default: button 1, no text)
//   dismiss KIND                   closes the open notice of that kind
//   watch PANEL CONTROL [ATTR]     keeps each later change of the control's value (or of the attribute)
//                                  with the program's clock
//   watched                        ok <n>, then per change a newline, the seconds on the program's clock, a
//                                  blank and the value (line ends left out)
//
// press, type, close, menu and tray reply first and act right after, from the
// event loop: what they start may itself wait for further commands (a
// password prompt waiting for "type").

#include <functional>
#include <string>
#include <string_view>

namespace ui {

class QtUi;

// Starts listening on socketPath (a stale socket file is removed first) and
// installs a responder on ui that answers dialogs from the "answer" queue.
// Call on the user-interface thread; false when the socket cannot be opened.
// A second call replaces the first channel.
bool StartTestControl(QtUi& ui, const std::string& socketPath);

// A command of the program's own; its reply ("ok ..." or "error ...") is sent
// as returned (escaped to one line). It runs on the user-interface thread.
void AddTestCommand(const std::string& name, std::function<std::string(const std::string& args)> command);

// The protocol's escaping of newline and backslash.
std::string EscapeLine(std::string_view text);
std::string UnescapeLine(std::string_view text);

}  // namespace ui
