# SPDX-License-Identifier: MIT
# Fails unless the program needs libTarvik_Driver.so at load time and binds
# all seven driver operations then (immediate binding), so that it does not
# start without the library; and unless no run path, of any binary the build
# makes (BINARY_LIST) or of an install of the build (BUILD_DIR, into the
# scratch directory SCRATCH), lets the loader search the current directory.
execute_process(COMMAND readelf -d "${PROGRAM}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(NOT dynamic MATCHES "NEEDED[^\n]*libTarvik_Driver\\.so")
    message(FATAL_ERROR "pomvale does not need libTarvik_Driver.so at load time")
endif()
if(NOT dynamic MATCHES "FLAGS[^\n]*BIND_NOW|FLAGS_1[^\n]*NOW")
    message(FATAL_ERROR "pomvale does not bind its imports when it is loaded")
endif()
execute_process(COMMAND nm -D --undefined-only "${PROGRAM}" OUTPUT_VARIABLE imports)
foreach(op QXI_CountDevices QXI_OpenDevice QXI_ConfigureI2C QXI_QueryBoardInfo
           QXI_WriteI2C QXI_ReadI2C QXI_PostConfigure)
    if(NOT imports MATCHES " U ${op}\n")
        message(FATAL_ERROR "pomvale does not import ${op}")
    endif()
endforeach()

include(RunPaths)
file(STRINGS "${BINARY_LIST}" built)
check_run_paths(${built})

file(REMOVE_RECURSE "${SCRATCH}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${SCRATCH}"
                OUTPUT_VARIABLE install_log ERROR_VARIABLE install_log RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "installing into ${SCRATCH} failed:\n${install_log}")
endif()
file(GLOB_RECURSE installed LIST_DIRECTORIES false "${SCRATCH}/*")
set(installed_binaries)
foreach(file IN LISTS installed)
    file(READ "${file}" magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
        list(APPEND installed_binaries "${file}")
    endif()
endforeach()
if(NOT installed_binaries MATCHES "/bin/pomvale(;|$)")
    message(FATAL_ERROR "the install into ${SCRATCH} holds no bin/pomvale")
endif()
check_run_paths(${installed_binaries})
list(LENGTH built built_count)
list(LENGTH installed_binaries installed_count)
message(STATUS "run paths: ${built_count} built and ${installed_count} installed binaries, "
               "no empty or relative entry")
file(REMOVE_RECURSE "${SCRATCH}")
