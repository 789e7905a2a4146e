# Date parsing (util/misc/kel_date.cc).
kel_add_test(kel_date_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kel_date_test.cc)
