# Resource lists, with real threads waiting on each other at the hard maximum.
kel_add_test(kel_reslist_test SOURCES kel_reslist_test.cc LABELS concurrency)
