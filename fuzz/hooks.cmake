# SPDX-License-Identifier: MIT
# Hook sorting over arbitrary constraint sets.
kel_add_fuzz(hooks_sort SOURCES hooks_sort_fuzz.cc)
