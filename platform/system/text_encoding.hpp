#pragma once
// Texts are UTF-8 inside the program. Files written by older versions or
// other editors may hold windows-1252 instead; their texts are taken over
// here, so a degree sign or an umlaut reaches a mail or the cart service as
// the user typed it.

#include <cstddef>
#include <string>
#include <string_view>

namespace sys {

// Length of the well-formed UTF-8 sequence at text[i], 0 when none starts there.
std::size_t Utf8Length(std::string_view text, std::size_t i);

// The text as UTF-8: its UTF-8 kept, any other byte read as windows-1252.
std::string Utf8FromLegacy(std::string_view text);

}  // namespace sys
