#pragma once
// Intel HEX text for the firmware loader's tests and benchmark: single
// records with their checksum, and whole images of 16-byte records.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

// One record ":LLAAAATT<data>CC\r\n"; lower-case digits on request.
inline std::string HexRecord(int type, int address, const std::vector<int>& data, bool lower = false) {
    std::vector<int> bytes{static_cast<int>(data.size()), (address >> 8) & 0xFF, address & 0xFF, type};
    bytes.insert(bytes.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (int b : bytes) sum += static_cast<unsigned>(b & 0xFF);
    bytes.push_back(static_cast<int>((0x100 - (sum & 0xFF)) & 0xFF));
    std::string line = ":";
    char digits[3];
    for (int b : bytes) {
        std::snprintf(digits, sizeof digits, lower ? "%02x" : "%02X", b & 0xFF);
        line += digits;
    }
    return line + "\r\n";
}

inline const std::string kHexEnd = ":00000001FF\r\n";

// A firmware image of `size` bytes from address 0 that differs from byte to
// byte and holds the frame's control bytes (0x04, 0x05, 0x0F) often.
inline std::vector<std::uint8_t> SampleImage(int size) {
    std::vector<std::uint8_t> image(static_cast<std::size_t>(size));
    std::uint32_t x = 0x2545F491;
    for (auto& b : image) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>((x & 0x70) == 0x70 ? 0x04 + (x & 1) : x >> 24);
    }
    return image;
}

// The image as 16-byte data records and the end record.
inline std::string HexFile(const std::vector<std::uint8_t>& image) {
    std::string text;
    for (std::size_t a = 0; a < image.size(); a += 16) {
        std::vector<int> data;
        for (std::size_t i = a; i < a + 16 && i < image.size(); ++i) data.push_back(image[i]);
        text += HexRecord(0x00, static_cast<int>(a), data);
    }
    return text + kHexEnd;
}

}  // namespace testing_support
