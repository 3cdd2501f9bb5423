#pragma once
// The program directory: settings, password file, event log and logs live here.

#include <string>

namespace sys {

// The directory set with SetProgramDir, else $XDG_DATA_HOME/roreru947
// (~/.local/share/roreru947 when XDG_DATA_HOME is unset).
std::string ProgramDir();
void SetProgramDir(std::string dir);
// ProgramDir() joined with a plain file name.
std::string ProgramFile(const std::string& name);
// Creates the program directory (and its parents) if missing; true when it exists afterwards.
bool EnsureProgramDir();

}  // namespace sys
