// SPDX-License-Identifier: MIT
// bcrypt hashes through libcrypt, and the check of a password against a stored hash of any
// form we make or libcrypt knows.
#include "kel_passwd.h"

#include <crypt.h>
#include <errno.h>
#include <limits.h>
#include <string.h>

#include <cstddef>
#include <string_view>

namespace {

constexpr std::string_view kBcryptPrefix = KEL_BCRYPT_PASSWORD_PREFIX;
constexpr std::string_view kMd5Prefix = KEL_MD5_PASSWORD_PREFIX;
constexpr std::string_view kSha1Prefix = KEL_SHA1_PASSWORD_PREFIX;
// Holds the text of every form computed here (MD5-crypt and SHA-1), with room to spare.
constexpr std::size_t kSampleSize = 64;
static_assert(kSampleSize >= KEL_MD5_PASSWORD_BUFSIZE && kSampleSize >= KEL_SHA1_PASSWORD_BUFSIZE);

// libcrypt's work area for one call. Its output field receives the hash; the rest holds the
// intermediate state of the password, so the whole area is wiped when it goes.
class CryptArea {
  public:
    CryptArea() noexcept { memset(&data_, 0, sizeof data_); }
    ~CryptArea() { explicit_bzero(&data_, sizeof data_); }
    CryptArea(const CryptArea &) = delete;
    CryptArea &operator=(const CryptArea &) = delete;

    // The hash of phrase under setting (a bcrypt setting or a whole stored hash), or null with
    // errno set.
    const char *hash(const char *phrase, const char *setting) noexcept {
        return crypt_rn(phrase, setting, &data_, sizeof data_);
    }

  private:
    struct crypt_data data_;
};

// The status of a libcrypt call that returned null: the errno it set (never 0, which would
// read as success).
kel_status_t crypt_failure() {
    return errno != 0 ? errno : KEL_EINVAL;
}

// Whether the computed text equals the stored one as whole strings, taking the same time
// wherever they differ: every byte of the computed text is compared, and the stored text is
// never read past its terminator.
bool same_text(const char *computed, const char *stored) {
    const std::size_t n = strlen(computed), m = strlen(stored);
    unsigned diff = n != m;
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t j = i < m ? i : m;
        diff |= static_cast<unsigned char>(computed[i]) ^ static_cast<unsigned char>(stored[j]);
        // Keeps the compiler from leaving the loop once diff is set.
        __asm__ volatile("" : "+r"(diff));
    }
    return diff == 0;
}

bool starts_with(const char *text, std::string_view prefix) {
    return strncmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

extern "C" KEL_EXPORT kel_status_t kel_bcrypt_encode(const char *pw, unsigned int count,
                                                     const unsigned char *salt, kel_size_t salt_len,
                                                     char *out, kel_size_t out_len) noexcept {
    if (out_len > 0) *out = '\0';
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    // libcrypt reads only the salt bytes it needs; clamp the count to its int.
    const int nrbytes = salt == nullptr      ? 0
                        : salt_len > INT_MAX ? INT_MAX
                                             : static_cast<int>(salt_len);
    errno = 0;
    if (crypt_gensalt_rn(kBcryptPrefix.data(), count, reinterpret_cast<const char *>(salt), nrbytes,
                         setting, sizeof setting) == nullptr)
        return crypt_failure();
    CryptArea area;
    errno = 0;
    const char *hash = area.hash(pw, setting);
    if (hash == nullptr) return crypt_failure();
    const std::size_t n = strlen(hash);
    if (out_len < n + 1) return KEL_ERANGE;
    memcpy(out, hash, n + 1);
    return KEL_SUCCESS;
}

extern "C" KEL_EXPORT kel_status_t kel_password_validate(const char *passwd,
                                                         const char *hash) noexcept {
    if (passwd == nullptr || hash == nullptr || *hash == '\0') return KEL_EMISMATCH;
    bool same = false;
    if (starts_with(hash, kMd5Prefix) || starts_with(hash, kSha1Prefix)) {
        char sample[kSampleSize];
        if (*hash == '$') {
            // The salt is read from the stored hash itself.
            kel_md5_encode(passwd, hash, sample, sizeof sample);
        } else {
            const std::size_t len = strlen(passwd);
            if (len > INT_MAX) return KEL_EMISMATCH;
            kel_sha1_base64(passwd, static_cast<int>(len), sample);
        }
        same = same_text(sample, hash);
        explicit_bzero(sample, sizeof sample);
    } else {
        // bcrypt ("$2y$", "$2a$", "$2b$") takes the stored hash as its setting; so does every
        // other form of libcrypt. A hash it cannot parse makes it fail: a mismatch.
        CryptArea area;
        const char *computed = area.hash(passwd, hash);
        same = computed != nullptr && same_text(computed, hash);
    }
    return same ? KEL_SUCCESS : KEL_EMISMATCH;
}
