# SPDX-License-Identifier: MIT
# The SQL front end: the translation of prepared statements.
kel_add_fuzz(dbd_prepare SOURCES dbd_prepare_fuzz.cc)
