# SPDX-License-Identifier: MIT
# Socket round trips on loopback: kel sockets beside raw writev/recv.
kel_add_bench(runtime_net_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_net_bench.cc)
