#pragma once
// Opens a file (the manual) in the desktop's default viewer.

#include <functional>
#include <string>

namespace sys {

// False when the file does not exist (nothing is started) or the viewer
// could not be started. Does not wait for the viewer.
bool OpenDocument(const std::string& path);

// Replaces what starts the viewer, for tests; it is called only for files
// that exist. nullptr restores the real one (xdg-open).
void SetDocumentOpener(std::function<bool(const std::string&)> opener);

}  // namespace sys
