# SPDX-License-Identifier: MIT
# What `cmake --install` puts where; debian/ packages all of it. Included
# after the targets exist.

# Our two libraries live in a directory of their own: libTarvik_Driver.so
# stands in for the adapter maker's library and must not shadow a real one
# in the linker's search path.
set(POMVALE_INSTALL_PRIVATE_LIBDIR ${CMAKE_INSTALL_LIBDIR}/pomvale)
set(POMVALE_APP_ID org.pomvale.Pomvale)

file(RELATIVE_PATH _pomvale_bin_to_lib
    ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/pomvale)
# The program finds the two libraries through a run path relative to itself,
# in the build tree as once installed: the build puts them where that path
# leads from the program's build directory (build/lib/pomvale). So the run
# path is linked in once and never rewritten at install; a rewritten one
# would be padded in the build tree with a trailing empty entry, which the
# loader reads as the current directory.
get_target_property(_pomvale_build_bindir pomvale BINARY_DIR)
cmake_path(ABSOLUTE_PATH _pomvale_bin_to_lib BASE_DIRECTORY ${_pomvale_build_bindir} NORMALIZE
           OUTPUT_VARIABLE _pomvale_build_libdir)
set_target_properties(zemlo Tarvik_Driver PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_pomvale_build_libdir})
set_target_properties(pomvale PROPERTIES
    INSTALL_RPATH "$ORIGIN/${_pomvale_bin_to_lib}"
    BUILD_WITH_INSTALL_RPATH ON)
# The libraries need nothing but system libraries.
set_target_properties(zemlo Tarvik_Driver PROPERTIES INSTALL_RPATH "")

include(${CMAKE_CURRENT_LIST_DIR}/ReleaseFiles.cmake)

install(TARGETS pomvale RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zemlo Tarvik_Driver LIBRARY DESTINATION ${POMVALE_INSTALL_PRIVATE_LIBDIR})

# Where udev looks for a package's rules, below the prefix (/usr for the
# package, /usr/local for a local install: udev reads both).
install(FILES ${TARVIK_UDEV_RULE} DESTINATION lib/udev/rules.d)
install(FILES packaging/${POMVALE_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${_pomvale_generated}/${POMVALE_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_pomvale_generated}/pomvale.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
option(POMVALE_INSTALL_COPYRIGHT_AND_CHANGELOG
       "Install debian/copyright and the changelog into the doc directory (debian/rules leaves that to debhelper)" ON)
if(POMVALE_INSTALL_COPYRIGHT_AND_CHANGELOG)
    install(FILES debian/copyright ${_pomvale_generated}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()
foreach(size 16 24 32 48 256)
    install(FILES pomvale/icons/pomvale-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
            RENAME ${POMVALE_APP_ID}.png)
endforeach()
install(FILES pomvale/icons/pomvale.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
        RENAME ${POMVALE_APP_ID}.svg)
