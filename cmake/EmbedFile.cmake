# Script mode: turns one file into a C++ source holding its bytes.
#
#   cmake -DINPUT=<file> -DOUTPUT=<source> -DSYMBOL=<identifier> [-DACCESSOR=<function>]
#         -P EmbedFile.cmake
#
# The source defines qv_embedded::<SYMBOL> (the bytes) and <SYMBOL>_size, both
# constant-initialised, so they are usable from any static initialiser; with
# ACCESSOR it also defines `std::span<const unsigned char> <ACCESSOR>()`.

foreach(var INPUT OUTPUT SYMBOL)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "EmbedFile.cmake needs -D${var}=...")
    endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexLength)
math(EXPR size "${hexLength} / 2")

if(size EQUAL 0)
    # C++ has no zero-length arrays; the size says there is nothing.
    set(bytes "0")
else()
    # Twenty bytes a line keeps the generated file readable in a debugger.
    string(REPEAT "." 40 line)
    string(REGEX REPLACE "(${line})" "\\1\n" hex "${hex}")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
endif()

set(accessor "")
if(DEFINED ACCESSOR AND NOT ACCESSOR STREQUAL "")
    set(accessor "
std::span<const unsigned char> ${ACCESSOR}()
{
    return { qv_embedded::${SYMBOL}, qv_embedded::${SYMBOL}_size };
}
")
endif()

file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; edit that file, not this one.
#include <cstddef>
#include <span>

namespace qv_embedded {
extern const unsigned char ${SYMBOL}[] = {
${bytes}
};
extern const std::size_t ${SYMBOL}_size = ${size};
} // namespace qv_embedded
${accessor}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
