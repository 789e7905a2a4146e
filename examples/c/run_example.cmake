# SPDX-License-Identifier: MIT
# Runs one C example and checks its output against the table of examples.cmake:
#   cmake -DNAME=name -DPROGRAM=path -DWORK_DIR=dir [-DSERVERS_FILE=file] -P run_example.cmake
include(${CMAKE_CURRENT_LIST_DIR}/examples.cmake)
kel_check_c_example(${NAME} "${PROGRAM}" "${CMAKE_CURRENT_LIST_DIR}/data" "${WORK_DIR}"
                    "${SERVERS_FILE}")
