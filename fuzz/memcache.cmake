# SPDX-License-Identifier: MIT
# The memcache client's reply parsing, against a loopback server that answers with the input.
kel_add_fuzz(memcache_reply SOURCES memcache_reply_fuzz.cc)
