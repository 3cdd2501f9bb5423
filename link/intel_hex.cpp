/*
 * Parses Intel HEX text into a full-size firmware image on an all-or-nothing basis, and holds the
 * program-wide CodeBuffer and EndAddress. ParseHexFile fills a fresh image of 0xFF bytes: it
 * splits the text into lines, decodes each record's hex pairs through get_hex_byte, checks the
 * length and checksum, and places data at the current extended base. It writes neither CodeBuffer
 * nor EndAddress; the reset registration returns those to their erased, empty state.
 */
#include "link/intel_hex.hpp"

#include <algorithm>
#include <span>

#include "state/reset_registry.hpp"
#include "state/variables.hpp"

std::array<std::uint8_t, kCodeBufferSize> CodeBuffer = [] {
    std::array<std::uint8_t, kCodeBufferSize> erased;
    erased.fill(0xFF);
    return erased;
}();
int EndAddress = -1;

namespace {

const ResetRegistration kReset([] {
    CodeBuffer.fill(0xFF);
    EndAddress = -1;
});

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

}  // namespace

// Example "1a": '1' gives 1, and 'a' lowered by | 0x20 gives 10, so the value is 1*16+10 = 26. A
// text shorter than the digit count also returns 1.
int get_hex_byte(std::string_view text, int& value, int four) {
    const std::size_t digits = four == 1 ? 4 : 2;
    int number = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        if (i >= text.size() || !IsHexDigit(text[i])) return 1;
        const char c = text[i];
        const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
        number = number * 16 + digit;
    }
    value = number;
    return 0;
}

HexImage ParseHexFile(std::string_view text) {
    HexImage out;
    out.image.assign(kCodeBufferSize, 0xFF);
    // A refusal is a new HexImage, so nothing of the partly loaded image, listing or skipped list
    // reaches the caller.
    auto refuse = [&](int line, std::string reason) {
        HexImage refused;
        refused.line = line;
        refused.reason = std::move(reason);
        return refused;
    };
    long long base = 0;  // from the last extended address record
    bool anyData = false;
    bool ended = false;
    int lineNumber = 0;
    std::vector<std::uint8_t> bytes;
    while (!text.empty() && !ended) {
        ++lineNumber;
        // CR, LF or CR LF ends a line, whatever tool wrote the file.
        const std::size_t eol = text.find_first_of("\r\n");
        std::string_view line = text.substr(0, eol);
        // Example: "ab\r\ncd" finds eol 2 and takes 4 characters, so CR LF counts as one line end
        // and not as an extra blank line.
        std::size_t taken = eol == std::string_view::npos ? text.size() : eol + 1;
        if (eol != std::string_view::npos && text[eol] == '\r' && eol + 1 < text.size() && text[eol + 1] == '\n')
            ++taken;
        text.remove_prefix(taken);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
        if (line.empty()) continue;
        if (line[0] != ':') return refuse(lineNumber, "the line does not start with ':'");
        line.remove_prefix(1);
        for (char c : line)
            if (!IsHexDigit(c)) return refuse(lineNumber, "a character that is not a hex digit");
        // Ten digits make the smallest record: the count, two address bytes, the type and the
        // checksum.
        if (line.size() % 2 != 0 || line.size() < 10) return refuse(lineNumber, "the record is cut short");
        bytes.clear();
        unsigned sum = 0;
        for (std::size_t i = 0; i < line.size(); i += 2) {
            int value = 0;
            // The result is not checked because every character was already checked and the length
            // is even.
            get_hex_byte(line.substr(i), value, 0);
            bytes.push_back(static_cast<std::uint8_t>(value));
            sum += static_cast<unsigned>(value);
        }
        const int count = bytes[0];
        if (static_cast<std::size_t>(count) + 5 != bytes.size())
            return refuse(lineNumber, "the record's length does not match its byte count");
        // All bytes, checksum included, must sum to 0 modulo 256: ":00000001FF" gives 0x01+0xFF =
        // 0x100.
        if ((sum & 0xFF) != 0) return refuse(lineNumber, "bad checksum");
        const int offset = bytes[1] << 8 | bytes[2];
        const int type = bytes[3];
        const auto data = std::span<const std::uint8_t>(bytes).subspan(4, static_cast<std::size_t>(count));
        switch (type) {
        case 0x00: {
            const long long at = base + offset;
            // Only the start address decides, so a record starting at or above kNonProgramSpace is
            // listed and skipped whole.
            if (count > 0 && at >= kNonProgramSpace) {
                out.skipped.push_back({at, at + count - 1});
                break;
            }
            if (count > 0 && at + count > kCodeBufferSize)
                return refuse(lineNumber, StringPrintf("data at %05llx lie outside 00000-%05x", at, kCodeBufferSize - 1));
            // An empty record beyond the image stores nothing and has no place to name.
            if (at > kCodeBufferSize) break;
            const int address = static_cast<int>(at);
            std::copy(data.begin(), data.end(), out.image.begin() + address);
            // An empty record inside the image still gets a listing line, with no bytes.
            out.listing += StringPrintf("%05x  ", address);
            for (std::uint8_t b : data) out.listing += StringPrintf("%02x ", b);
            out.listing += "\n\r";
            if (count > 0) {
                anyData = true;
                out.endAddress = std::max(out.endAddress, address + count - 1);
            }
            break;
        }
        case 0x01:
            if (count != 0) return refuse(lineNumber, "an end-of-file record with data");
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2) return refuse(lineNumber, "an extended address record that is not 2 bytes long");
            // Type 02 shifts the value by 4 and type 04 by 16: data 00 01 gives a base of 0x10 or
            // 0x10000, and a later offset of 0x0200 after the 04 record lands at 0x10200.
            base = static_cast<long long>(data[0] << 8 | data[1]) << (type == 0x02 ? 4 : 16);
            break;
        case 0x03:
        case 0x05:
            // A start address: the controller starts through its reset vector, so it is not used.
            if (count != 4) return refuse(lineNumber, "a start address record that is not 4 bytes long");
            break;
        default:
            return refuse(lineNumber, StringPrintf("unknown record type %02x", type));
        }
    }
    // A file cut off in transfer must not become firmware.
    if (!ended) return refuse(0, "the file has no end-of-file record");
    // A file holding only empty, skipped or address records is refused.
    if (!anyData) return refuse(0, "the file holds no data");
    out.ok = true;
    return out;
}

