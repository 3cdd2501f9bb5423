#pragma once
// Boot-loader frames built the way the host sends them, independently of the
// link's own code: CRC-16/XMODEM bit by bit, every byte escaped that needs it.

#include <cstdint>
#include <vector>

namespace testing_support {

inline std::vector<std::uint8_t> BootFrameOf(const std::vector<std::uint8_t>& body) {
    unsigned crc = 0;
    for (std::uint8_t b : body) {
        crc ^= static_cast<unsigned>(b) << 8;
        for (int i = 0; i < 8; ++i) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    }
    std::vector<std::uint8_t> raw = body;
    raw.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    raw.push_back(static_cast<std::uint8_t>((crc >> 8) & 0xFF));
    std::vector<std::uint8_t> out;
    for (std::uint8_t b : raw) {
        if (b == 0x04 || b == 0x05 || b == 0x0F) out.push_back(0x05);
        out.push_back(b);
    }
    out.push_back(0x04);
    return out;
}

// The write command's body: 0x04, address (low byte first), 0x00, the count of
// 128-byte blocks, the data.
inline std::vector<std::uint8_t> WriteBodyOf(std::uint32_t address, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> body{0x04, static_cast<std::uint8_t>(address & 0xFF),
                                   static_cast<std::uint8_t>(address >> 8 & 0xFF),
                                   static_cast<std::uint8_t>(address >> 16 & 0xFF), 0x00,
                                   static_cast<std::uint8_t>(data.size() / 128)};
    body.insert(body.end(), data.begin(), data.end());
    return body;
}

}  // namespace testing_support
