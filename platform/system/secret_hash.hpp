#pragma once
// Salted, slow hashes of secrets (passwords), so that no secret is ever stored
// in the clear. Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".

#include <string>
#include <string_view>

namespace sys {

// The iteration count SaltedHash writes, and the band a stored hash may name.
// A hand-made count far beyond it would hold every check for seconds, so such
// a hash is refused without being worked out.
inline constexpr int kHashIterations = 20000;
inline constexpr int kMinHashIterations = 10000;
inline constexpr int kMaxHashIterations = 100000;

// A new salted hash of secret, with a fresh random salt.
std::string SaltedHash(std::string_view secret, int iterations = kHashIterations);
// True when stored is a salted hash whose iteration count lies in the band.
bool HashIterationsAccepted(std::string_view stored);
// True when secret hashes to stored (a text made by SaltedHash).
bool CheckSaltedHash(std::string_view secret, std::string_view stored);

}  // namespace sys
