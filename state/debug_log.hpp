#pragma once
// The service trace "System_Log.txt" in the program directory, written only
// while the Debug setting is on.

#include <string>
#include <string_view>

// Appends "date time text" as one line of at most 167 characters, its line
// end included: a text's trailing line end is dropped, its inner ones are
// written as \n and \r. Returns 0 when nothing was written, else the result
// of closing the file (0 on success).
int System_Logger(std::string_view text);
// printf-style convenience for callers that log numbers.
int System_Loggerf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A second debug sink that drops what it is given.
void TextBox_Out(std::string_view text);
