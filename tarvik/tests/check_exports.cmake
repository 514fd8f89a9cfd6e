# SPDX-License-Identifier: MIT
# Fails unless libTarvik_Driver.so exports exactly the seven QXI_* operations.
execute_process(COMMAND nm -D --defined-only "${LIBRARY}"
                OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
set(expected QXI_ConfigureI2C QXI_CountDevices QXI_OpenDevice QXI_PostConfigure
             QXI_QueryBoardInfo QXI_ReadI2C QXI_WriteI2C)
set(exported "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ [A-Za-z] (.+)$")
        list(APPEND exported "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT exported)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "libTarvik_Driver.so exports [${exported}], expected [${expected}]")
endif()
message(STATUS "libTarvik_Driver.so exports the seven QXI_* operations and nothing else")
