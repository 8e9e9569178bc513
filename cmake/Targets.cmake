# Helpers over the targets the project defines.

# Every target defined in dir and the directories below it.
function(qv_collect_targets dir out)
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    foreach(sub IN LISTS subdirs)
        qv_collect_targets(${sub} sub_targets)
        list(APPEND targets ${sub_targets})
    endforeach()
    set(${out} ${targets} PARENT_SCOPE)
endfunction()

# qv_libraries builds every library of the program and nothing else:
# static ones, or in the lock-contract build the object libraries that
# stand in for them, so that clang checks the contracts everywhere.
function(qv_add_libraries_target)
    qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
    add_custom_target(qv_libraries)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(dir ${target} SOURCE_DIR)
        string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/tests" in_tests)
        if(type MATCHES "^(STATIC|OBJECT)_LIBRARY$" AND in_tests EQUAL -1)
            add_dependencies(qv_libraries ${target})
        endif()
    endforeach()
endfunction()

# Every source file of the program's libraries compiled with -fsyntax-only
# (clang's lock-contract analysis runs all the same). On the files, not the
# targets: a target's precompiled header must still be written.
function(qv_compile_libraries_syntax_only)
    qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(NOT type STREQUAL "OBJECT_LIBRARY")
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        get_target_property(dir ${target} SOURCE_DIR)
        list(FILTER sources INCLUDE REGEX "\\.cc$")
        # Named as the target's folder names them, not this one.
        list(TRANSFORM sources PREPEND "${dir}/" REGEX "^[^/]")
        set_source_files_properties(${sources} TARGET_DIRECTORY ${target}
            PROPERTIES COMPILE_OPTIONS -fsyntax-only)
    endforeach()
endfunction()

# Every program of a sanitized build but the fuzz targets (which answer
# SIGTERM themselves) and the test programs' runner (not sanitized) ignores
# SIGTERM once its leak check has begun (tests/support/LeakCheckSignals.cc).
# Its one object is compiled once and linked into each of them whole: the
# sanitizers' runtime refers to the hook weakly, which would not take it
# from an archive.
function(qv_add_leak_check_signals)
    qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
    add_library(qv_leak_check_signals OBJECT ${PROJECT_SOURCE_DIR}/tests/support/LeakCheckSignals.cc)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(fuzz ${target} QV_FUZZ_TARGET)
        if(type STREQUAL "EXECUTABLE" AND NOT fuzz AND NOT target STREQUAL "run_test_program")
            target_link_libraries(${target} PRIVATE qv_leak_check_signals)
        endif()
    endforeach()
endfunction()
