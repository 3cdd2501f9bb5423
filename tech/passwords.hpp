#pragma once
// The access-level passwords. They are not part of the program: they live as
// salted hashes in "Access.ini" in the program directory, which a first run
// writes from the defaults built into the program. Each entry keeps the
// length of its password, so a typed text that begins with the password (and
// goes on) still matches, as technicians are used to.

#include <array>
#include <string>
#include <string_view>

// The technician password file.
inline constexpr const char* kPasswordFileName = "CUSTDAT.PSW";
inline constexpr const char* kAccessFileName = "Access.ini";
inline constexpr int kAccessEntries = 6;
// The level each entry grants, entries 1 to 6.
inline constexpr std::array<int, kAccessEntries> PASSWORDLEVEL = {1, 2, 3, 4, 3, 2};

// The shipped defaults, the ini text of config/Access-defaults.ini compiled in.
std::string_view BuiltInAccessDefaults();
// Tests take their defaults from a file instead; an empty path goes back to
// the built-in ones. A missing file means no defaults at all.
void SetAccessDefaultsFile(std::string path);

// Creates "Access.ini" from the defaults when it is missing. True when it is
// there (an owner's file is never replaced); false when it cannot be made.
bool EnsureAccessFile();
// The level the typed text grants: the first entry, in order 1 to 6, whose
// password the text begins with; 0 when none does. The owner's "Access.ini"
// decides; only when it neither exists nor can be made do the defaults
// answer, so an unwritable program directory never locks a technician out.
// An entry whose iteration count lies outside the accepted band counts as
// absent (the debug log says so).
int MatchAccessLevel(std::string_view typed);
// Stores a new password for entry 1 to 6. False on a bad entry, an empty text,
// or when "Access.ini" cannot be written.
bool SetAccessPassword(int entry, std::string_view password);

// The default technician password's stored form for a new "CUSTDAT.PSW"
// (empty when there are no defaults).
std::string DefaultTechnicianHash();
// A new technician password: line becomes its stored form (a salted hash,
// never the password itself) and "CUSTDAT.PSW" is replaced by that line.
// An empty password is refused (it would lock every technician out): false,
// line left alone. False too when the file cannot be replaced; the old file
// then stays.
bool SetTechnicianPassword(std::string_view password, std::string& line);
