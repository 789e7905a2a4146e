# SPDX-License-Identifier: MIT
# The shared-memory allocator over arbitrary operation sequences, checked by the region reader
# the allocator's tests use.
kel_add_fuzz(rmm SOURCES rmm_fuzz.cc)
target_include_directories(rmm_fuzz PRIVATE ${PROJECT_SOURCE_DIR}/tests/util/rmm)
