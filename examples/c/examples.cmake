# SPDX-License-Identifier: MIT
# The C examples, how each one is run, and how its output is checked: one table for the tests
# of the build tree and for the test of the installed copies.
#
# KEL_C_EXAMPLE_<name>_ARGS: the arguments; @DATA@ stands for the examples' data folder,
# @WORK@ for an empty folder of the run's own, @SERVERS@ for the memcached servers of the test
# fixture (HOST:PORT,...). KEL_C_EXAMPLE_<name>_CHECK: how standard output is compared with
# expected/<name>.out: exact (the default), sorted (both sorted by line, for output in hash
# order), or regex (each expected line a regular expression the whole output line matches).
set(KEL_C_EXAMPLES
    first_look brigade_lines sdbm_store sqlite_query memcache_multiget xml_rewrite thread_pool
    passwords uri_date)
set(KEL_C_EXAMPLE_first_look_CHECK regex)
set(KEL_C_EXAMPLE_brigade_lines_ARGS "@DATA@/lines.txt")
set(KEL_C_EXAMPLE_sdbm_store_ARGS "@WORK@/fruit")
set(KEL_C_EXAMPLE_sdbm_store_CHECK sorted)
set(KEL_C_EXAMPLE_sqlite_query_ARGS "@WORK@/shop.db")
set(KEL_C_EXAMPLE_memcache_multiget_ARGS "@SERVERS@")
set(KEL_C_EXAMPLE_xml_rewrite_ARGS "@DATA@/catalog.xml")

# kel_example_servers(VAR SERVERS_FILE): sets VAR to the memcached servers the test fixture
# listed in SERVERS_FILE, as HOST:PORT,...; stops with an error when it lists none.
function(kel_example_servers var servers_file)
    file(STRINGS "${servers_file}" lines)
    set(servers "")
    foreach(line ${lines})
        string(REGEX MATCH "[0-9]+$" port "${line}")
        list(APPEND servers "127.0.0.1:${port}")
    endforeach()
    list(JOIN servers "," servers)
    if(servers STREQUAL "")
        message(FATAL_ERROR "no memcached servers listed in ${servers_file}")
    endif()
    set(${var} "${servers}" PARENT_SCOPE)
endfunction()

# kel_check_c_example(NAME PROGRAM DATA_DIR WORK_DIR SERVERS_FILE): runs PROGRAM as the table
# says, in a fresh WORK_DIR, and stops with an error naming what differs.
function(kel_check_c_example name program data_dir work_dir servers_file)
    file(REMOVE_RECURSE "${work_dir}")
    file(MAKE_DIRECTORY "${work_dir}")
    set(servers "")
    if(KEL_C_EXAMPLE_${name}_ARGS MATCHES "@SERVERS@")
        kel_example_servers(servers "${servers_file}")
    endif()
    set(args "")
    foreach(arg ${KEL_C_EXAMPLE_${name}_ARGS})
        string(REPLACE "@DATA@" "${data_dir}" arg "${arg}")
        string(REPLACE "@WORK@" "${work_dir}" arg "${arg}")
        string(REPLACE "@SERVERS@" "${servers}" arg "${arg}")
        list(APPEND args "${arg}")
    endforeach()
    execute_process(COMMAND "${program}" ${args} WORKING_DIRECTORY "${work_dir}"
                    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 120)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${name} ${args}: exit status ${status}\n${err}")
    endif()
    file(READ "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/expected/${name}.out" expected)
    set(check "${KEL_C_EXAMPLE_${name}_CHECK}")
    if(check STREQUAL "sorted")
        foreach(text out expected)
            string(REGEX REPLACE "\n$" "" ${text} "${${text}}")
            string(REPLACE ";" "\\;" ${text} "${${text}}")
            string(REPLACE "\n" ";" ${text} "${${text}}")
            list(SORT ${text})
        endforeach()
    elseif(check STREQUAL "regex")
        string(REGEX REPLACE "\n$" "" patterns "${expected}")
        string(REPLACE "\n" ";" patterns "${patterns}")
        string(REGEX REPLACE "\n$" "" got "${out}")
        string(REPLACE "\n" ";" got "${got}")
        list(LENGTH patterns n_patterns)
        list(LENGTH got n_got)
        if(n_patterns EQUAL n_got)
            foreach(pattern line IN ZIP_LISTS patterns got)
                if(NOT line MATCHES "^${pattern}$")
                    message(FATAL_ERROR "${name}: the line\n${line}\ndoes not match\n${pattern}")
                endif()
            endforeach()
            set(out "${expected}")
        endif()
    endif()
    if(NOT out STREQUAL expected)
        string(REPLACE ";" "\n" out "${out}")
        string(REPLACE ";" "\n" expected "${expected}")
        message(FATAL_ERROR "${name} ${args}: standard output differs.\n"
                            "--- expected\n${expected}\n--- got\n${out}\n--- standard error\n${err}")
    endif()
endfunction()
