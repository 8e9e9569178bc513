# Precompiled headers for the libraries. The standard headers and the
# toolkit's are parsed by nearly every file of a library; each library
# parses them once instead. The windowed libraries also get the toolkit's
# window headers, which cost several times more to parse than the base.
#
# Only with QV_PRECOMPILE_HEADERS (off by default): on the sanitized GCC
# build a large file compiles faster with it, but every small one pays
# seconds to load the header, and the libraries as a whole took twice as
# long. clang loads its headers quickly: its builds in scripts/test use
# them. Test programs parse their headers once per unit of a few files
# instead (QV_UNITY_TESTS), so they are left out here, and so is any
# target with fewer than three files.

include(Targets)

set(QV_PCH_STANDARD
    <algorithm> <array> <atomic> <chrono> <condition_variable> <cstddef> <cstdint>
    <cstring> <functional> <list> <map> <memory> <mutex> <optional> <set> <span>
    <string> <string_view> <thread> <unordered_map> <utility> <vector>)
set(QV_PCH_TOOLKIT <wx/string.h> <wx/log.h> <wx/object.h> <wx/event.h>)
set(QV_PCH_TOOLKIT_GUI <wx/wx.h>)

function(qv_links target library out)
    get_target_property(libs ${target} LINK_LIBRARIES)
    set(result OFF)
    if(libs AND "${library}" IN_LIST libs)
        set(result ON)
    endif()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

function(qv_precompile_all)
    if(NOT QV_PRECOMPILE_HEADERS)
        return()
    endif()
    qv_collect_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        get_target_property(dir ${target} SOURCE_DIR)
        string(FIND "${dir}" "${PROJECT_SOURCE_DIR}/tests" in_tests)
        if(NOT type MATCHES "^(STATIC|OBJECT)_LIBRARY$" OR NOT in_tests EQUAL -1)
            continue()
        endif()
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.cc$")
        list(LENGTH sources source_count)
        qv_links(${target} wx::base base)
        qv_links(${target} wx::gui gui)
        qv_links(${target} qv_core core)
        if(source_count LESS 3 OR NOT (base OR gui OR core))
            continue()
        endif()
        target_precompile_headers(${target} PRIVATE ${QV_PCH_STANDARD} ${QV_PCH_TOOLKIT})
        if(gui)
            target_precompile_headers(${target} PRIVATE ${QV_PCH_TOOLKIT_GUI})
        endif()
    endforeach()
endfunction()
