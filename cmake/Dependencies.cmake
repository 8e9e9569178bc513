# Imported targets for the Debian packages the project builds against.
# Every library links only what it uses, so a test pulls in no more than
# the code under test needs.

find_package(Threads REQUIRED)

# --- wxWidgets (from wx-config) ------------------------------------------------
# wx::base is the non-GUI library. It deliberately carries no wxUSE_GUI
# definition: console libraries add wxUSE_GUI=0 privately, so a GUI target
# that links them still sees the toolkit's full headers.
find_program(QV_WX_CONFIG NAMES wx-config REQUIRED)

function(qv_wx_target target components)
    execute_process(COMMAND ${QV_WX_CONFIG} --cxxflags ${components}
                    OUTPUT_VARIABLE cxxflags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${QV_WX_CONFIG} --libs ${components}
                    OUTPUT_VARIABLE libs OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(cxxflags UNIX_COMMAND "${cxxflags}")
    separate_arguments(libs UNIX_COMMAND "${libs}")
    add_library(${target} INTERFACE IMPORTED GLOBAL)
    foreach(flag IN LISTS cxxflags)
        if(flag MATCHES "^-I(.*)")
            target_include_directories(${target} SYSTEM INTERFACE "${CMAKE_MATCH_1}")
        elseif(flag MATCHES "^-DwxUSE_GUI=")
            # left to each consumer, see above
        elseif(flag MATCHES "^-D(.*)")
            target_compile_definitions(${target} INTERFACE "${CMAKE_MATCH_1}")
        else()
            target_compile_options(${target} INTERFACE "${flag}")
        endif()
    endforeach()
    target_link_libraries(${target} INTERFACE ${libs})
endfunction()

qv_wx_target(wx::base base)
# The GUI toolkit (images, icons, windows) on top of the base library.
qv_wx_target(wx::gui "core,base")

# --- tinyxml2 --------------------------------------------------------------------
find_package(tinyxml2 REQUIRED CONFIG)
