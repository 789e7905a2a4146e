# Tests of the files-and-system family of the runtime: files, pipes, search-path lists, memory
# maps, time, environment, modules, random bytes and locale names.
kel_add_test(file_io_test SOURCES file_io_test.cc RUNTIME_ONLY LABELS concurrency)
kel_add_test(pipe_test SOURCES pipe_test.cc RUNTIME_ONLY LABELS concurrency)
kel_add_test(filepath_test SOURCES filepath_test.cc RUNTIME_ONLY)
kel_add_test(time_test SOURCES time_test.cc RUNTIME_ONLY)
kel_add_test(random_test SOURCES random_test.cc RUNTIME_ONLY)
kel_add_test(mmap_test SOURCES mmap_test.cc RUNTIME_ONLY)
