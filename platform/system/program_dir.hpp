#pragma once
// The program directory: settings, password file, event log and logs live here.

#include <string>
#include <string_view>

namespace sys {

// The directory set with SetProgramDir, else $XDG_DATA_HOME/roreru947
// (~/.local/share/roreru947 when XDG_DATA_HOME is unset).
std::string ProgramDir();
void SetProgramDir(std::string dir);
// ProgramDir() joined with a plain file name.
std::string ProgramFile(const std::string& name);
// Appends to a file of the program directory (created when missing) with one
// open, one write and one close: the lines of two threads never mix, and the
// file can be copied or deleted between calls.
enum class AppendResult { NotOpened, Incomplete, Written };
AppendResult AppendToProgramFile(const std::string& name, std::string_view data);
// Creates the program directory (and its parents) if missing; true when it exists afterwards.
bool EnsureProgramDir();

}  // namespace sys
