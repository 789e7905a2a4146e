# The identifier parser and password validation, two parsers of outside text.
kel_add_fuzz(uuid_parse SOURCES ${CMAKE_CURRENT_LIST_DIR}/uuid_parse_fuzz.cc)
kel_add_fuzz(password_validate SOURCES ${CMAKE_CURRENT_LIST_DIR}/password_validate_fuzz.cc)
