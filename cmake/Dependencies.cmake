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
# The resource loader of the windows (XRC), and the XML nodes of what it
# loaded.
qv_wx_target(wx::xrc "xrc,xml,core,base")
# The OpenGL canvas of the KVM viewer, with the system's OpenGL library.
qv_wx_target(wx::gl "gl,core,base")
find_package(OpenGL REQUIRED COMPONENTS OpenGL)

# --- tinyxml2 --------------------------------------------------------------------
find_package(tinyxml2 REQUIRED CONFIG)

# --- LZ4 -------------------------------------------------------------------------
find_package(PkgConfig REQUIRED)
pkg_check_modules(QV_LZ4 REQUIRED IMPORTED_TARGET liblz4)
add_library(lz4::lz4 ALIAS PkgConfig::QV_LZ4)

# --- libuuid (uuid-dev): the client's own rendezvous identifier ---------------
pkg_check_modules(QV_UUID REQUIRED IMPORTED_TARGET uuid)
add_library(uuid::uuid ALIAS PkgConfig::QV_UUID)

# --- Mbed TLS 2.28 (no pkg-config or CMake package on Debian) -------------------
find_path(QV_MBEDTLS_INCLUDE_DIR mbedtls/ssl.h REQUIRED)
find_library(QV_MBEDTLS_LIBRARY mbedtls REQUIRED)
find_library(QV_MBEDX509_LIBRARY mbedx509 REQUIRED)
find_library(QV_MBEDCRYPTO_LIBRARY mbedcrypto REQUIRED)
add_library(mbedtls::mbedtls INTERFACE IMPORTED GLOBAL)
target_include_directories(mbedtls::mbedtls SYSTEM INTERFACE ${QV_MBEDTLS_INCLUDE_DIR})
# The order matters to the static linker: TLS uses X.509 uses crypto.
target_link_libraries(mbedtls::mbedtls INTERFACE
    ${QV_MBEDTLS_LIBRARY} ${QV_MBEDX509_LIBRARY} ${QV_MBEDCRYPTO_LIBRARY})

# --- ENet 1.3 (reliable datagrams under the rendezvous transport) ---------------
pkg_check_modules(QV_ENET REQUIRED IMPORTED_TARGET libenet)
add_library(enet::enet ALIAS PkgConfig::QV_ENET)
