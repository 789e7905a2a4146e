# The line reader over arbitrary bucket sequences.
kel_add_fuzz(brigade_split_line SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/brigade_split_line_fuzz.cc)
