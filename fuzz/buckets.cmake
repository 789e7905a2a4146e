# SPDX-License-Identifier: MIT
# The line reader over arbitrary bucket sequences.
kel_add_fuzz(buckets_split_line SOURCES buckets_split_line_fuzz.cc)
