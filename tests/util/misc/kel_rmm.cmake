# The relocatable memory manager; its tests include two processes sharing one region.
kel_add_test(kel_rmm_test SOURCES kel_rmm_test.cc LABELS concurrency)
