# The text utilities: URI parsing and unparsing, both date parsers and the mask matcher,
# translation, Base64.
kel_add_fuzz(uri SOURCES ${CMAKE_CURRENT_LIST_DIR}/uri_fuzz.cc)
kel_add_fuzz(date SOURCES ${CMAKE_CURRENT_LIST_DIR}/date_fuzz.cc)
kel_add_fuzz(xlate SOURCES ${CMAKE_CURRENT_LIST_DIR}/xlate_fuzz.cc)
kel_add_fuzz(base64 SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cc)
