# SPDX-License-Identifier: MIT
# make uninstall: removes every file an install listed in its manifest, then each folder of
# ours that is left empty: one with a folder named kel-1, kel-util* or libkel-util* in its
# path, such as include/kel-1, LIBDIR/kel-util-1, LIBDIR/cmake/kel-util,
# share/doc/kel-util/examples or a package's share/doc/libkel-util1. Shared folders such as
# bin or LIBDIR/pkgconfig stay.
# Usage: cmake -DKEL_MANIFEST=BUILD/install_manifest.txt -P cmake/KelUninstall.cmake
if(NOT KEL_MANIFEST)
    message(FATAL_ERROR "KelUninstall: set KEL_MANIFEST to an install_manifest.txt")
endif()
if(NOT EXISTS "${KEL_MANIFEST}")
    message(FATAL_ERROR "KelUninstall: ${KEL_MANIFEST} does not exist: nothing was installed "
                        "from that build (make install makes it)")
endif()
file(STRINGS "${KEL_MANIFEST}" files)
set(removed 0)
set(dirs "")
foreach(f IN LISTS files)
    if(IS_SYMLINK "${f}" OR EXISTS "${f}")
        file(REMOVE "${f}")
        if(IS_SYMLINK "${f}" OR EXISTS "${f}")
            message(FATAL_ERROR "KelUninstall: could not remove ${f}")
        endif()
        math(EXPR removed "${removed} + 1")
    endif()
    get_filename_component(dir "${f}" DIRECTORY)
    list(APPEND dirs "${dir}")
endforeach()
list(REMOVE_DUPLICATES dirs)

# Deepest first, so a folder's empty subfolders go before it.
list(SORT dirs ORDER DESCENDING)
set(left "")
foreach(dir IN LISTS dirs)
    while(dir MATCHES "/(kel-1|kel-util[^/]*|libkel-util[^/]*)(/|$)" AND IS_DIRECTORY "${dir}")
        file(GLOB entries "${dir}/*" "${dir}/.*")
        if(entries)
            list(APPEND left "${dir}")
            break()
        endif()
        file(REMOVE_RECURSE "${dir}")  # empty, as just seen
        if(IS_DIRECTORY "${dir}")
            break()
        endif()
        get_filename_component(dir "${dir}" DIRECTORY)
    endwhile()
endforeach()
list(LENGTH files listed)
message(STATUS "KelUninstall: removed ${removed} of the ${listed} installed files")
foreach(dir IN LISTS left)
    message(STATUS "KelUninstall: ${dir} is not empty, kept")
endforeach()
