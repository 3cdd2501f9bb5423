/*
 * Checks UTF-8 one sequence at a time and rebuilds other bytes as UTF-8. Utf8FromLegacy walks the
 * text with Utf8Length, copying each well-formed sequence unchanged. Each remaining byte is mapped
 * on its own through the windows-1252 table, or taken as its own code point. Text that is already
 * UTF-8 passes through, and mixed text is mended byte by byte.
 */
#include "platform/system/text_encoding.hpp"

namespace sys {

std::size_t Utf8Length(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b = byte(i);
    std::size_t n = 0;
    unsigned min = 0;
    if (b < 0x80) return 1;
    // 0x80 to 0xC1 (lone continuation bytes and 0xC0, 0xC1) and 0xF5 upward are refused at once.
    // min catches the remaining overlong forms.
    if (b >= 0xC2 && b <= 0xDF) n = 2, min = 0x80;
    else if (b >= 0xE0 && b <= 0xEF) n = 3, min = 0x800;
    else if (b >= 0xF0 && b <= 0xF4) n = 4, min = 0x10000;
    else return 0;
    if (i + n > text.size()) return 0;
    // 0x7F >> n keeps the lead byte's payload bits: for n = 3, 0xE2 & 0x0F = 0x02.
    unsigned cp = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (byte(i + k) & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past 0x10FFFF (F4 90 80 80
    // gives 0x110000) and surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

namespace {

// Three bytes at most: every value passed is below 0x10000, being a single byte or a table entry.
void AppendUtf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string Utf8FromLegacy(std::string_view text) {
    // windows-1252's 0x80 to 0x9F; the five it leaves free stand for themselves.
    static constexpr unsigned kHigh[32] = {
        0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x8D,   0x017D, 0x8F,   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (const std::size_t n = Utf8Length(text, i)) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        const auto b = static_cast<unsigned char>(text[i++]);
        // b is at least 0x80 here, since every lower byte is a one-byte sequence. 0x80 to 0x9F go
        // through the table (0x80 gives 0x20AC); 0xA0 upward stand for themselves.
        AppendUtf8(out, b < 0xA0 ? kHigh[b - 0x80] : b);
    }
    return out;
}

}  // namespace sys
