# SPDX-License-Identifier: MIT
# The text utilities: URI parsing and unparsing, both date parsers and the mask matcher,
# translation, Base64.
foreach(part uri date xlate base64)
    kel_add_fuzz(text_${part} SOURCES text_${part}_fuzz.cc)
endforeach()
