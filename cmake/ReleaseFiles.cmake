# SPDX-License-Identifier: MIT
# The files that describe a release: the manual page, the AppStream metainfo,
# and the Debian copyright file and changelog. debian/changelog is the one
# record of the releases: the metainfo's release list and the manual page's
# version and date come from it. Everything lands in ${_pomvale_generated};
# the gzipped files are built with the programs. debian/copyright is checked
# (a test) against the copyright file made here from LICENSE.

set(_pomvale_generated ${CMAKE_CURRENT_BINARY_DIR}/packaging)
set(POMVALE_HOMEPAGE "https://pomvale.c-seed-b2f36379.example" CACHE STRING
    "The project's home page; the AppStream metainfo links it and the screenshot below it")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/debian/changelog ${PROJECT_SOURCE_DIR}/LICENSE)

# Each entry starts "pomvale (VERSION) ..." and ends with its trailer
# " -- NAME <ADDRESS>  Tue, 22 Dec 2026 03:00:00 +0000", newest first.
file(STRINGS ${PROJECT_SOURCE_DIR}/debian/changelog _pomvale_changelog REGEX "^pomvale \\(|^ -- ")
set(_pomvale_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(POMVALE_RELEASES_XML "")
unset(POMVALE_RELEASE_DATE)
unset(_pomvale_entry_version)
foreach(_line IN LISTS _pomvale_changelog)
    if(_line MATCHES "^pomvale \\(([^)]+)\\)")
        set(_pomvale_entry_version ${CMAKE_MATCH_1})
    elseif(DEFINED _pomvale_entry_version
           AND _line MATCHES "^ -- .*>  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
        set(_day ${CMAKE_MATCH_1})
        set(_year ${CMAKE_MATCH_3})
        list(FIND _pomvale_months ${CMAKE_MATCH_2} _month)
        if(_month LESS 0)
            message(FATAL_ERROR "debian/changelog: no month in '${_line}'")
        endif()
        math(EXPR _month "${_month} + 1")
        string(LENGTH "${_day}" _length)
        if(_length EQUAL 1)
            set(_day 0${_day})
        endif()
        if(_month LESS 10)
            set(_month 0${_month})
        endif()
        if(NOT DEFINED POMVALE_RELEASE_DATE)
            set(POMVALE_RELEASE_DATE ${_year}-${_month}-${_day})
            if(NOT _pomvale_entry_version STREQUAL PROJECT_VERSION)
                message(FATAL_ERROR "debian/changelog's latest entry is ${_pomvale_entry_version}, "
                                    "but the project's version is ${PROJECT_VERSION}: add an entry for it")
            endif()
        endif()
        set(_pomvale_first_year ${_year})   # entries run newest first
        string(APPEND POMVALE_RELEASES_XML
               "    <release version=\"${_pomvale_entry_version}\" date=\"${_year}-${_month}-${_day}\"/>\n")
        unset(_pomvale_entry_version)
    endif()
endforeach()
if(NOT DEFINED POMVALE_RELEASE_DATE)
    message(FATAL_ERROR "debian/changelog holds no complete entry")
endif()

# The screenshot's size, from its PNG header (the IHDR chunk at byte 12, then
# width and height), so a refreshed picture of another size cannot leave stale
# figures.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/pomvale.png)
file(READ ${PROJECT_SOURCE_DIR}/docs/pomvale.png _pomvale_png_header HEX OFFSET 12 LIMIT 12)
if(NOT _pomvale_png_header MATCHES "^49484452(........)(........)$")
    message(FATAL_ERROR "docs/pomvale.png is not a PNG image")
endif()
set(_width ${CMAKE_MATCH_1})
set(_height ${CMAKE_MATCH_2})
math(EXPR POMVALE_SCREENSHOT_WIDTH "0x${_width}")
math(EXPR POMVALE_SCREENSHOT_HEIGHT "0x${_height}")

configure_file(${PROJECT_SOURCE_DIR}/packaging/${POMVALE_APP_ID}.metainfo.xml.in
               ${_pomvale_generated}/${POMVALE_APP_ID}.metainfo.xml @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/docs/pomvale.1.in ${_pomvale_generated}/pomvale.1 @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/debian/changelog ${_pomvale_generated}/changelog COPYONLY)

# Debian's machine-readable copyright format, with LICENSE's own text: what
# debian/copyright must say.
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _pomvale_license)
if(NOT _pomvale_license MATCHES "Copyright \\(c\\) ([^\n]+)\n+(Permission is hereby granted.*)$")
    message(FATAL_ERROR "LICENSE is not the MIT licence text this build expects")
endif()
# Debian wants the years in the notice; LICENSE has none, the releases do.
string(SUBSTRING ${POMVALE_RELEASE_DATE} 0 4 _pomvale_last_year)
set(_pomvale_years ${_pomvale_first_year})
if(NOT _pomvale_first_year STREQUAL _pomvale_last_year)
    set(_pomvale_years ${_pomvale_first_year}-${_pomvale_last_year})
endif()
set(_pomvale_holders "${_pomvale_years} ${CMAKE_MATCH_1}")
string(STRIP "${CMAKE_MATCH_2}" _pomvale_terms)
# A field's continuation lines start with a blank; an empty one is " .".
string(REPLACE "\n\n" "\n.\n" _pomvale_terms "${_pomvale_terms}")
string(REPLACE "\n" "\n " _pomvale_terms "${_pomvale_terms}")
file(CONFIGURE OUTPUT ${_pomvale_generated}/copyright @ONLY CONTENT [[
Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: pomvale

Files: *
Copyright: @_pomvale_holders@
License: Expat
Comment: The MIT licence (SPDX identifier MIT), as in the source's LICENSE file.

License: Expat
 @_pomvale_terms@
]])

# Debian wants both gzipped at the highest level and without a time stamp.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(_pomvale_gzipped)
foreach(_file pomvale.1 changelog)
    add_custom_command(OUTPUT ${_pomvale_generated}/${_file}.gz
        COMMAND ${GZIP_EXECUTABLE} -9 --no-name --keep --force ${_file}
        DEPENDS ${_pomvale_generated}/${_file}
        WORKING_DIRECTORY ${_pomvale_generated}
        COMMENT "Compressing ${_file}"
        VERBATIM)
    list(APPEND _pomvale_gzipped ${_pomvale_generated}/${_file}.gz)
endforeach()
add_custom_target(pomvale_release_files ALL DEPENDS ${_pomvale_gzipped})

if(BUILD_TESTING)
    # The manual page as lintian checks it: any message from groff fails.
    add_test(NAME manpage_renders_without_warnings
             COMMAND manpage_check ${_pomvale_generated}/pomvale.1.gz)
    set_tests_properties(manpage_renders_without_warnings PROPERTIES SKIP_RETURN_CODE 77)
    # debian/copyright is written by hand; it must carry LICENSE's terms and
    # the years of the releases in debian/changelog.
    add_test(NAME debian_copyright_matches_license
             COMMAND diff -u ${_pomvale_generated}/copyright ${PROJECT_SOURCE_DIR}/debian/copyright)
endif()
