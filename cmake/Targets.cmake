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

# qv_libraries builds every static library of the program and nothing
# else: the clang build compiles them all, so the lock contracts are
# checked everywhere, while it links only the fuzz targets.
function(qv_add_libraries_target)
    qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
    add_custom_target(qv_libraries)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(dir ${target} SOURCE_DIR)
        string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/tests" in_tests)
        if(type STREQUAL "STATIC_LIBRARY" AND in_tests EQUAL -1)
            add_dependencies(qv_libraries ${target})
        endif()
    endforeach()
endfunction()
