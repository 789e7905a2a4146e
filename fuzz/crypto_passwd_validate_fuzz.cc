// SPDX-License-Identifier: MIT
// Fuzzes password validation with a password and a stored hash of any shape (the input up to
// its first NUL is the password, the rest the hash): the result is a match or a mismatch,
// never a crash or a read past either text. For "$kel1$" hashes it also checks that the hash
// made from the fuzzed salt validates.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "kel_passwd.h"

namespace {

// Forms that libcrypt takes at a cost named in the hash itself (bcrypt's cost, SHA-crypt's
// rounds, yescrypt's parameters) could make one run last for hours; only our own forms and
// libcrypt's fixed-cost "$1$" and traditional forms are sent on.
bool cheap(std::string_view hash) {
    if (hash.starts_with(KEL_MD5_PASSWORD_PREFIX) || hash.starts_with(KEL_SHA1_PASSWORD_PREFIX))
        return true;
    if (hash.starts_with("$1$")) return true;
    return hash.empty() || (hash[0] != '$' && hash[0] != '_');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto *nul = static_cast<const std::uint8_t *>(memchr(data, 0, size));
    const std::size_t pw_len = nul ? static_cast<std::size_t>(nul - data) : size;
    const std::size_t hash_len = nul ? size - pw_len - 1 : 0;
    // Exact-size copies, so that a read past either terminator is caught.
    auto pw = std::make_unique<char[]>(pw_len + 1);
    auto hash = std::make_unique<char[]>(hash_len + 1);
    memcpy(pw.get(), data, pw_len);
    pw[pw_len] = '\0';
    if (nul) memcpy(hash.get(), nul + 1, hash_len);
    hash[hash_len] = '\0';
    if (!cheap(std::string_view(hash.get()))) return 0;

    const kel_status_t rv = kel_password_validate(pw.get(), hash.get());
    if (rv != KEL_SUCCESS && rv != KEL_EMISMATCH) __builtin_trap();

    if (std::string_view(hash.get()).starts_with(KEL_MD5_PASSWORD_PREFIX)) {
        char made[KEL_MD5_PASSWORD_BUFSIZE];
        kel_md5_encode(pw.get(), hash.get(), made, sizeof made);
        if (kel_password_validate(pw.get(), made) != KEL_SUCCESS) __builtin_trap();
    }
    return 0;
}
