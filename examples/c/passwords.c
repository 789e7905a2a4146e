// SPDX-License-Identifier: MIT
/* Password hashing and checking: hashes one password with bcrypt (a random salt, the cost
 * chosen), iterated MD5 and SHA-1, then checks the right password and a wrong one against each
 * hash. A stored hash says by its start which form it is, so one call checks them all.
 *
 *   passwords [PASSWORD] */
#include <stdio.h>
#include <string.h>

#include "kel_util.h"

#define BCRYPT_COST 10 /* each step doubles the work */

static int fail(const char *what, kel_status_t rv) {
    char text[256];
    fprintf(stderr, "passwords: %s: %s\n", what, kel_strerror(rv, text, sizeof text));
    return 1;
}

int main(int argc, char **argv) {
    const char *password = argc > 1 ? argv[1] : "correct horse battery staple";

    unsigned char salt[KEL_BCRYPT_SALT_MIN];
    char bcrypt[KEL_BCRYPT_PASSWORD_BUFSIZE];
    kel_status_t rv = kel_generate_random_bytes(salt, sizeof salt);
    if (rv == KEL_SUCCESS)
        rv = kel_bcrypt_encode(password, BCRYPT_COST, salt, sizeof salt, bcrypt, sizeof bcrypt);
    if (rv != KEL_SUCCESS) return fail("hashing with bcrypt", rv);

    /* MD5-crypt takes a salt of up to 8 characters of "./0-9A-Za-z". */
    static const char alphabet[] =
        "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    unsigned char bytes[8];
    char md5_salt[9];
    char md5[KEL_MD5_PASSWORD_BUFSIZE];
    if ((rv = kel_generate_random_bytes(bytes, sizeof bytes)) != KEL_SUCCESS)
        return fail("making a salt", rv);
    for (size_t i = 0; i < sizeof bytes; ++i) md5_salt[i] = alphabet[bytes[i] % 64];
    md5_salt[8] = '\0';
    kel_md5_encode(password, md5_salt, md5, sizeof md5);

    /* Unsalted: the same password always gives the same text. Only for programs that need it. */
    char sha1[KEL_SHA1_PASSWORD_BUFSIZE];
    kel_sha1_base64(password, (int)strlen(password), sha1);

    /* The salts are random, so only the forms of the first two are shown. */
    printf("bcrypt: %.7s and %zu characters of salt and hash\n", bcrypt, strlen(bcrypt) - 7);
    printf("md5:    %.6s, a salt of 8 and %zu characters of hash\n", md5, strlen(md5) - 15);
    printf("sha1:   %s\n", sha1);

    const char *const hashes[] = {bcrypt, md5, sha1};
    const char *const names[] = {"bcrypt", "md5", "sha1"};
    const char *const guesses[] = {password, "Correct horse battery staple"};
    for (size_t g = 0; g < 2; ++g) {
        for (size_t h = 0; h < 3; ++h) {
            rv = kel_password_validate(guesses[g], hashes[h]);
            printf("\"%s\" %s the %s hash\n", guesses[g],
                   rv == KEL_SUCCESS ? "matches" : "does not match", names[h]);
        }
    }
    return 0;
}
