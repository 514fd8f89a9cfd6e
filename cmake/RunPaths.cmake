# SPDX-License-Identifier: MIT
# Run paths that cannot load a library from a directory nobody chose.
#
# An empty entry in a run path (a leading, trailing or doubled ':') is read
# by the loader as the current directory, and a relative entry as relative
# to it: a library planted where the program happens to be started would be
# loaded into it. Every entry must be an absolute path or start at $ORIGIN.
#
# In a configure run:
#   write_binary_list(<file>)   writes the paths of every executable, shared
#                               library and module the project builds, one a
#                               line, once the build system is generated.
# In a script run (cmake -DFILES=<a;b;...> -P RunPaths.cmake), or included
# by another script:
#   check_run_paths(<file>...)  fails naming each binary whose run path holds
#                               an empty or relative entry.

function(_collect_binaries dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    set(binaries)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(excluded ${target} EXCLUDE_FROM_ALL)
        if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$" AND NOT excluded)
            list(APPEND binaries "$<TARGET_FILE:${target}>")
        endif()
    endforeach()
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(subdir IN LISTS subdirs)
        _collect_binaries(${subdir} more)
        list(APPEND binaries ${more})
    endforeach()
    set(${out} ${binaries} PARENT_SCOPE)
endfunction()

function(write_binary_list file)
    _collect_binaries(${PROJECT_SOURCE_DIR} binaries)
    list(JOIN binaries "\n" content)
    file(GENERATE OUTPUT ${file} CONTENT "${content}\n")
endfunction()

function(check_run_paths)
    set(bad)
    foreach(binary IN LISTS ARGN)
        execute_process(COMMAND readelf -d "${binary}" OUTPUT_VARIABLE dynamic RESULT_VARIABLE result)
        if(NOT result EQUAL 0)
            message(FATAL_ERROR "readelf failed on ${binary}")
        endif()
        string(REGEX MATCHALL "\\((RPATH|RUNPATH)\\)[^\n]*\\[[^\n]*\\]" entries "${dynamic}")
        foreach(entry IN LISTS entries)
            string(REGEX REPLACE "^[^[]*\\[(.*)\\]$" "\\1" path "${entry}")
            if(path STREQUAL "")
                list(APPEND bad "${binary}: an empty run path")
            endif()
            string(REPLACE ":" ";" parts "${path}")
            foreach(part IN LISTS parts) # keeps empty entries
                if(NOT part MATCHES "^(/|\\$ORIGIN(/|$)|\\$\\{ORIGIN\\}(/|$))")
                    list(APPEND bad "${binary}: [${path}] has the entry '${part}'")
                endif()
            endforeach()
        endforeach()
    endforeach()
    if(bad)
        list(JOIN bad "\n  " lines)
        message(FATAL_ERROR "run paths with an empty or relative entry "
                            "(the loader would search the current directory):\n  ${lines}")
    endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    check_run_paths(${FILES})
endif()
