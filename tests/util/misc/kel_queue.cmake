# The bounded FIFO queue; its tests run threads against each other.
kel_add_test(kel_queue_test SOURCES kel_queue_test.cc LABELS concurrency)
