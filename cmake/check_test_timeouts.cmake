# SPDX-License-Identifier: MIT
# cmake -DCTEST=<ctest> -DBUILD_DIR=<dir> -DLIMIT=<seconds> [-DLONGER=<name=seconds;...>] -P check_test_timeouts.cmake
#
# Fails if a test of the build may run longer than LIMIT seconds before ctest
# stops it, unless LONGER names it with the limit it needs; so that a hung
# test stops CI soon.
execute_process(COMMAND ${CTEST} --show-only=json-v1 --test-dir ${BUILD_DIR}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "ctest --show-only failed in ${BUILD_DIR}")
endif()
# A test without a TIMEOUT of its own gets the build's default.
file(STRINGS ${BUILD_DIR}/DartConfiguration.tcl default REGEX "^TimeOut:")
string(REGEX REPLACE "^TimeOut: *" "" default "${default}")

set(wrong)
string(JSON count LENGTH "${listing}" tests)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
    string(JSON name GET "${listing}" tests ${i} name)
    set(timeout "${default}")
    string(JSON properties ERROR_VARIABLE none GET "${listing}" tests ${i} properties)
    if(NOT none)
        string(JSON nprops LENGTH "${properties}")
        if(nprops GREATER 0)
            math(EXPR plast "${nprops} - 1")
            foreach(p RANGE ${plast})
                string(JSON property GET "${properties}" ${p} name)
                if(property STREQUAL "TIMEOUT")
                    string(JSON timeout GET "${properties}" ${p} value)
                endif()
            endforeach()
        endif()
    endif()
    set(allowed ${LIMIT})
    foreach(entry IN LISTS LONGER)
        if(entry MATCHES "^${name}=([0-9]+)$")
            set(allowed ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(timeout STREQUAL "" OR timeout EQUAL 0 OR timeout GREATER allowed)
        list(APPEND wrong "${name} (${timeout} s, at most ${allowed} s)")
    endif()
endforeach()
if(wrong)
    list(JOIN wrong "\n  " text)
    message(FATAL_ERROR "tests with too long a time limit:\n  ${text}")
endif()
message(STATUS "${count} tests, each stopped after at most ${LIMIT} s (or as listed: ${LONGER})")
