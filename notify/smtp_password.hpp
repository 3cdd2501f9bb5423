#pragma once
// The SMTP password is a secret: it lives in a file of its own in the program
// directory, readable by its owner alone, never in "Roreru-947.ini". A file
// that others may read, or that is not ours, is not used.

#include <string_view>

inline constexpr const char* kSmtpPasswordFileName = "Roreru-947.smtp";

// Start-up: a password still in the settings file (MAIL IPPassword) moves
// into the password file and the key is emptied; then the file's password
// goes into IPPassword (empty when there is none or it cannot be used).
void LoadSmtpPassword();

// Sets IPPassword and writes the password file (mode 0600, replaced whole).
// False, and nothing changed, when the password holds a control character,
// is longer than kIPPasswordMax or cannot be written.
bool SaveSmtpPassword(std::string_view password);
