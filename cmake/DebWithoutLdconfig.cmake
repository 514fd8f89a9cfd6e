# SPDX-License-Identifier: MIT
# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): drops
# the postinst and postrm scripts that CPack's DEB generator writes only to
# call ldconfig, and rebuilds each .deb without them. A maintainer script
# that does anything else is kept as it is.

find_program(_dpkg_deb dpkg-deb REQUIRED)

# The generator's script, for "configure" in postinst and "remove" in postrm.
set(_ldconfig_only [[^#!/bin/sh[
]+set -e[
]+if \[ "\$1" = "(configure|remove)" \]; then[
]+	ldconfig[
]+fi[
]*$]])

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
    if(NOT _deb MATCHES "\\.deb$")
        continue()
    endif()
    set(_tree ${_deb}.tree)
    file(REMOVE_RECURSE ${_tree})
    execute_process(COMMAND ${_dpkg_deb} --raw-extract ${_deb} ${_tree} COMMAND_ERROR_IS_FATAL ANY)
    set(_dropped)
    foreach(_script postinst postrm)
        if(EXISTS ${_tree}/DEBIAN/${_script})
            file(READ ${_tree}/DEBIAN/${_script} _text)
            if(_text MATCHES "${_ldconfig_only}")
                file(REMOVE ${_tree}/DEBIAN/${_script})
                list(APPEND _dropped ${_script})
            endif()
        endif()
    endforeach()
    if(_dropped)
        # Owner and group root whoever builds, as CPack makes them.
        execute_process(COMMAND ${_dpkg_deb} --root-owner-group --build ${_tree} ${_deb}
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        list(JOIN _dropped " and " _names)
        message(STATUS "${_deb}: rebuilt without CPack's ldconfig-only ${_names}")
    endif()
    file(REMOVE_RECURSE ${_tree})
endforeach()
