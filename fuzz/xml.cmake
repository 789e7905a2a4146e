# SPDX-License-Identifier: MIT
# The XML parser and writer, fed arbitrary documents in arbitrary pieces.
kel_add_fuzz(xml SOURCES xml_fuzz.cc)
