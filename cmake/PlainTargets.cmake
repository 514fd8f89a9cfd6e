# SPDX-License-Identifier: MIT
# without_qt_autogen(<target>...)
#
# Targets of plain C or C++ (no QObject, no .ui, no .qrc): qt_standard_project_setup()
# turns Qt's moc, uic and rcc on for every target, and these need none of them.
function(without_qt_autogen)
    set_target_properties(${ARGN} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
endfunction()
