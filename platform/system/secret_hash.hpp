#pragma once
// Salted, slow hashes of secrets (passwords), so that no secret is ever stored
// in the clear. Stored form: "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>".

#include <string>
#include <string_view>

namespace sys {

// A new salted hash of secret, with a fresh random salt.
std::string SaltedHash(std::string_view secret);
// True when secret hashes to stored (a text made by SaltedHash).
bool CheckSaltedHash(std::string_view secret, std::string_view stored);

}  // namespace sys
