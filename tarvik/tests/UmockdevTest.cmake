# SPDX-License-Identifier: MIT
# tarvik_umockdev_test(NAME <name> SOURCES <files...> [LIBRARIES <targets...>]
#                      [DEFINITIONS <definitions...>])
#
# A test of a backend on adapters that umockdev fakes for the test process
# (sysfs, /dev and the ioctls on its nodes): it runs under umockdev's preload
# library, started by umockdev-wrapper, and is compiled with
# TARVIK_HAVE_UMOCKDEV. Built without umockdev it must report itself skipped,
# which ctest then shows as skipped.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(UMOCKDEV IMPORTED_TARGET umockdev-1.0)
endif()
find_program(UMOCKDEV_WRAPPER umockdev-wrapper)

function(tarvik_umockdev_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES;DEFINITIONS" ${ARGN})
    qt_add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/tarvik_testing.h
                      ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/umockdev_support.h)
    target_include_directories(${T_NAME} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test tarvik_core test_permissions ${T_LIBRARIES})
    target_compile_definitions(${T_NAME} PRIVATE ${T_DEFINITIONS})
    set(launcher)
    if(UMOCKDEV_FOUND AND UMOCKDEV_WRAPPER)
        target_compile_definitions(${T_NAME} PRIVATE TARVIK_HAVE_UMOCKDEV)
        target_link_libraries(${T_NAME} PRIVATE PkgConfig::UMOCKDEV)
        set(launcher ${UMOCKDEV_WRAPPER})
    endif()
    add_test(NAME ${T_NAME} COMMAND ${launcher} $<TARGET_FILE:${T_NAME}>)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
    qt_test_reports_skips(${T_NAME})
    if(SANITIZE AND launcher)
        # The preload library comes before the ASan runtime, which ASan
        # refuses unless told that this order is intended.
        set_tests_properties(${T_NAME} PROPERTIES
            ENVIRONMENT_MODIFICATION "ASAN_OPTIONS=string_append::verify_asan_link_order=0")
    endif()
endfunction()

# The emulated USB devices of the USB backends' tests (emulated_usb_device.h)
# and the bus with a 24C02 behind their chip models (eeprom_bus.h).
if(UMOCKDEV_FOUND AND LIBUSB_FOUND)
    add_library(usb_testbed STATIC ${CMAKE_CURRENT_LIST_DIR}/emulated_usb_device.h
                                   ${CMAKE_CURRENT_LIST_DIR}/emulated_usb_device.cpp
                                   ${CMAKE_CURRENT_LIST_DIR}/umockdev_support.h
                                   ${CMAKE_CURRENT_LIST_DIR}/eeprom_bus.h ${CMAKE_CURRENT_LIST_DIR}/eeprom_bus.cpp)
    set_target_properties(usb_testbed PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    target_include_directories(usb_testbed PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(usb_testbed PUBLIC tarvik_core Qt6::Core PkgConfig::UMOCKDEV)
endif()
