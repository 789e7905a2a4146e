/* SPDX-License-Identifier: MIT */
/* A program as a user writes it against an installed kel-util: it checks that the headers
 * and the library it runs with agree on the version, and uses the runtime, a digest, bcrypt
 * (libxcrypt) and the XML parser (Expat), so a static link needs every library pkg-config
 * names. Exits 1, saying why, when something fails. */
#include <kel_util.h>
#include <stdio.h>
#include <string.h>

static int failed(const char *what) {
    fprintf(stderr, "hello: %s\n", what);
    return 1;
}

int main(void) {
    kex_version_t v;
    kex_version(&v);
    if (v.major != KEX_MAJOR_VERSION || v.minor != KEX_MINOR_VERSION ||
        v.patch != KEX_PATCH_VERSION || strcmp(kex_version_string(), KEX_VERSION_STRING) != 0) {
        fprintf(stderr, "hello: headers of %s, library %s\n", KEX_VERSION_STRING,
                kex_version_string());
        return 1;
    }
    printf("kel-util %s\n", kex_version_string());

    unsigned char digest[KEL_MD5_DIGEST_LEN];
    if (kel_md5(digest, (const unsigned char *)"abc", 3) != KEL_SUCCESS) return failed("md5");
    printf("md5 abc ");
    for (size_t i = 0; i < sizeof digest; ++i) printf("%02x", digest[i]);
    printf("\n");

    if (kel_password_validate(
            "U*U", "$2a$05$CCCCCCCCCCCCCCCCCCCCC.E5YPO9kmyuRGyh0XouQYb4YMJKvyOeW") != KEL_SUCCESS) {
        return failed("the bcrypt hash of U*U does not validate");
    }
    printf("bcrypt U*U validates\n");

    kel_pool_t *pool;
    if (kel_pool_create(&pool, NULL) != KEL_SUCCESS) return failed("no pool");
    static const char doc_text[] = "<order id=\"42\"><item>kiwi</item></order>";
    kel_xml_parser *parser = kel_xml_parser_create(pool);
    kel_xml_doc *doc = NULL;
    if (parser == NULL || kel_xml_parser_feed(parser, doc_text, strlen(doc_text)) != KEL_SUCCESS ||
        kel_xml_parser_done(parser, &doc) != KEL_SUCCESS || doc->root->first_child == NULL) {
        kel_pool_destroy(pool);
        return failed("the XML document does not parse");
    }
    printf("xml %s holds %s\n", doc->root->name, doc->root->first_child->name);
    kel_pool_destroy(pool);
    return 0;
}
