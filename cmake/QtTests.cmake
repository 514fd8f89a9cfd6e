# SPDX-License-Identifier: MIT
# add_qt_test(NAME <name> SOURCES <files...> LIBRARIES <targets...> [ENVIRONMENT <VAR=value...>])
#
# One Qt Test executable, registered with CTest and run on the offscreen
# platform so that no display is needed.
function(add_qt_test)
    cmake_parse_arguments(T "" "NAME" "SOURCES;LIBRARIES;ENVIRONMENT" ${ARGN})
    qt_add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE Qt6::Test ${T_LIBRARIES})
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    set_tests_properties(${T_NAME} PROPERTIES
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;${T_ENVIRONMENT}")
    qt_test_reports_skips(${T_NAME})
endfunction()

# qt_test_reports_skips(<test>...)
#
# A Qt Test executable that skipped a case (QSKIP) and failed none shows as
# skipped in ctest, not as passed. The match is on Qt Test's closing totals,
# so a run with a failure, or one that never got to its totals (a crash),
# still fails: ctest would take the skip over the exit code.
function(qt_test_reports_skips)
    set_tests_properties(${ARGN} PROPERTIES
        SKIP_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped")
endfunction()
