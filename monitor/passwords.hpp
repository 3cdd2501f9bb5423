#pragma once
// The access-level passwords. They are not part of the program: they live as
// salted hashes in "Access.ini" in the program directory, which a first run
// copies from the defaults shipped with the program. Each entry keeps the
// length of its password, so a typed text that begins with the password (and
// goes on) still matches, as technicians are used to.

#include <array>
#include <string>
#include <string_view>

inline constexpr const char* kAccessFileName = "Access.ini";
inline constexpr const char* kAccessDefaultsName = "Access-defaults.ini";
inline constexpr int kAccessEntries = 6;
// The level each entry grants, entries 1 to 6.
inline constexpr std::array<int, kAccessEntries> PASSWORDLEVEL = {1, 2, 3, 4, 3, 2};

// Where the shipped defaults are looked for (the program's own folder by
// default); tests point it elsewhere.
void SetAccessDefaultsFile(std::string path);
std::string AccessDefaultsFile();

// Creates "Access.ini" from the defaults when it is missing. False when there
// is neither file.
bool EnsureAccessFile();
// The level the typed text grants: the first entry, in order 1 to 6, whose
// password the text begins with; 0 when none does.
int MatchAccessLevel(std::string_view typed);
// Stores a new password for entry 1 to 6. False on a bad entry or an empty text.
bool SetAccessPassword(int entry, std::string_view password);

// The default technician password's stored form for a new "CUSTDAT.PSW"
// (empty when the defaults are missing).
std::string DefaultTechnicianHash();
