/*
 * Derives PBKDF2-HMAC-SHA256 keys through Qt and packs them, with their iteration count and salt,
 * into the text form the header describes. SaltedHash writes that text with a 16-byte salt from
 * getrandom. CheckSaltedHash reads it back through Parse, which turns away a wrong shape or a
 * count outside the band before any key is derived. It then recomputes the key and compares it
 * with SameBytes.
 */
#include "platform/system/secret_hash.hpp"

#include <sys/random.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace sys {
namespace {

constexpr int kHashBytes = 32;

QByteArray Derive(std::string_view secret, const QByteArray& salt, int iterations) {
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                              QByteArray(secret.data(), static_cast<qsizetype>(secret.size())),
                                              salt, iterations, kHashBytes);
}

// Keeps empty pieces: "a$$b" gives three parts, and text without sep gives one part holding all of
// it. At npos, substr simply takes the rest.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Compares without an early exit, so the time taken says nothing about the hash.
bool SameBytes(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

QByteArray FromHex(std::string_view hex) {
    return QByteArray::fromHex(QByteArray(hex.data(), static_cast<qsizetype>(hex.size())));
}

struct StoredHash {
    int iterations = 0;
    QByteArray salt;
    QByteArray hash;
};

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" with a count in the band.
std::optional<StoredHash> Parse(std::string_view stored) {
    const auto parts = Split(stored, '$');
    if (parts.size() != 4 || parts[0] != "pbkdf2-sha256") return std::nullopt;
    StoredHash out;
    // The count must fill its whole field: "20000x", an empty field or a value beyond int fails.
    // Then 20000 passes, while 5000 or 200000 fall outside the band.
    const auto [end, ec] = std::from_chars(parts[1].data(), parts[1].data() + parts[1].size(), out.iterations);
    if (ec != std::errc{} || end != parts[1].data() + parts[1].size() || out.iterations < kMinHashIterations ||
        out.iterations > kMaxHashIterations)
        return std::nullopt;
    out.salt = FromHex(parts[2]);
    // The hex is not checked here: CheckSaltedHash refuses an empty salt, or a hash whose decoded
    // length is not kHashBytes.
    out.hash = FromHex(parts[3]);
    return out;
}

}  // namespace

std::string SaltedHash(std::string_view secret, int iterations) {
    std::array<char, 16> salt{};
    std::size_t got = 0;
    // Loops until all 16 bytes have come: getrandom may hand back fewer, and any non-positive
    // return is simply tried again.
    while (got < salt.size()) {
        const ssize_t n = getrandom(salt.data() + got, salt.size() - got, 0);
        if (n > 0) got += static_cast<std::size_t>(n);
    }
    const QByteArray saltBytes(salt.data(), static_cast<qsizetype>(salt.size()));
    const QByteArray hash = Derive(secret, saltBytes, iterations);
    // With the defaults this is "pbkdf2-sha256$20000$", then 32 hex digits of salt, then 64 of
    // hash.
    return "pbkdf2-sha256$" + std::to_string(iterations) + "$" + saltBytes.toHex().toStdString() + "$" +
           hash.toHex().toStdString();
}

// Parses only and derives no key, so it costs no iterations.
bool HashIterationsAccepted(std::string_view stored) { return Parse(stored).has_value(); }

bool CheckSaltedHash(std::string_view secret, std::string_view stored) {
    const auto parsed = Parse(stored);
    // A malformed stored text is answered with false, just as a wrong secret is.
    if (!parsed || parsed->salt.isEmpty() || parsed->hash.size() != kHashBytes) return false;
    return SameBytes(Derive(secret, parsed->salt, parsed->iterations), parsed->hash);
}

}  // namespace sys
