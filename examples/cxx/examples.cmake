# SPDX-License-Identifier: MIT
# The C++ examples, the files installed with them, and what a run of each must print: one table
# for the tests of the build tree and for the test of the installed copies. The cache is run as
# "kel-cxx-cache DATABASE SERVERS apple pear apple pear", the importer as
# "kel-cxx-import fruit.xml DATABASE".
set(KEL_CXX_EXAMPLES kel-cxx-cache kel-cxx-import)
set(KEL_CXX_EXAMPLE_FILES Makefile fruit.xml kel-cxx-cache.cc kel-cxx-import.cc)
set(KEL_CXX_EXAMPLE_CACHE_ARGS apple pear apple pear)
# Each fruit is looked up twice: once from the database, then from the cache.
set(KEL_CXX_EXAMPLE_CACHE_OUTPUT
    "apple: 1.20 pome \\(from the database\\).*pear: 1.45 pome \\(from the database\\).*apple: 1.20 pome \\(from the cache\\).*pear: 1.45 pome \\(from the cache\\)")
set(KEL_CXX_EXAMPLE_IMPORT_OUTPUT
    "imported 6 fruit.*berry: 2, 1.93 EUR on average \\(last by name: kiwi\\).*drupe: 2, 3.45 EUR.*pome: 2, 1.32 EUR")
