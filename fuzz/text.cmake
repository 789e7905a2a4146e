# SPDX-License-Identifier: MIT
# The text utilities: URI parsing and unparsing, both date parsers and the mask matcher,
# translation, Base64, the precompiled matcher.
foreach(part uri date xlate base64 strmatch)
    kel_add_fuzz(text_${part} SOURCES text_${part}_fuzz.cc)
endforeach()
target_include_directories(text_strmatch_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/util/text)
