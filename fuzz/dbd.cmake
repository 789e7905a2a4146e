# The SQL front end: the translation of prepared statements.
kel_add_fuzz(dbd_prepare SOURCES ${CMAKE_CURRENT_LIST_DIR}/dbd_prepare_fuzz.cc)
