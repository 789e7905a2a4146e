# The memcache client's reply parsing, against a loopback server that answers with the input.
kel_add_fuzz(memcache_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/memcache_reply_fuzz.cc)
