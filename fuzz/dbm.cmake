# SPDX-License-Identifier: MIT
# SDBM page operations on arbitrary pages, and SDBM databases over arbitrary .dir/.pag files.
kel_add_fuzz(sdbm_page SOURCES sdbm_page_fuzz.cc)
kel_add_fuzz(sdbm_db SOURCES sdbm_db_fuzz.cc)
