# SPDX-License-Identifier: MIT
# The identifier parser and password validation, two parsers of outside text.
kel_add_fuzz(crypto_uuid_parse SOURCES crypto_uuid_parse_fuzz.cc)
kel_add_fuzz(crypto_passwd_validate SOURCES crypto_passwd_validate_fuzz.cc)
