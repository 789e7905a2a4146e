# The XML parser and writer, fed arbitrary documents in arbitrary pieces.
kel_add_fuzz(xml SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml_fuzz.cc)
