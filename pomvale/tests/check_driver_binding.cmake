# SPDX-License-Identifier: MIT
# Fails unless the program needs libTarvik_Driver.so at load time and binds
# all seven driver operations then (immediate binding), so that it does not
# start without the library.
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
