# SPDX-License-Identifier: MIT
# The memcache client's reply parsing, against a loopback server that answers with the input.
kel_add_fuzz(memcache_reply SOURCES memcache_reply_fuzz.cc)
# The multi-get's reply reader, against two loopback servers answering with the two parts of
# the input: no value may reach a key its server was not asked for.
kel_add_fuzz(memcache_multiget SOURCES memcache_multiget_fuzz.cc)
# Both use the loopback listener of the memcached test helpers.
foreach(target memcache_reply_fuzz memcache_multiget_fuzz)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
endforeach()
# The one-line server lists: a refused list adds no server.
kel_add_fuzz(memcache_servers SOURCES memcache_servers_fuzz.cc)
