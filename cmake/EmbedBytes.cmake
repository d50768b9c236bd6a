# Writes the bytes of INPUT into OUTPUT, a C++ source that defines
#     std::span<const unsigned char> FUNCTION()
# as declared in HEADER (an include path such as "detail/DefaultTeamLogo.h"). FUNCTION may name its
# namespace: -DFUNCTION=kv::DefaultTeamLogo.
#     cmake -DINPUT=... -DOUTPUT=... -DFUNCTION=... -DHEADER=... -P EmbedBytes.cmake
foreach(parameter INPUT OUTPUT FUNCTION HEADER)
    if("${${parameter}}" STREQUAL "")
        message(FATAL_ERROR "EmbedBytes.cmake: -D${parameter}=... is missing")
    endif()
endforeach()

if(FUNCTION MATCHES "^(.+)::([A-Za-z_][A-Za-z0-9_]*)$")
    set(namespace_open "namespace ${CMAKE_MATCH_1} {\n\n")
    set(namespace_close "\n} // namespace ${CMAKE_MATCH_1}\n")
    set(name "${CMAKE_MATCH_2}")
else()
    set(namespace_open "")
    set(namespace_close "")
    set(name "${FUNCTION}")
endif()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
if(byte_count EQUAL 0)
    message(FATAL_ERROR "EmbedBytes.cmake: ${INPUT} is empty")
endif()
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# CMake's regular expressions have no {n}: spell out the 24 bytes of a line.
string(REPEAT "0x..," 24 line)
string(REGEX REPLACE "(${line})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"${HEADER}\"

namespace {
const unsigned char kBytes[${byte_count}] = {
${bytes}
};
} // namespace

${namespace_open}std::span<const unsigned char> ${name}()
{
    return {kBytes, sizeof kBytes};
}
${namespace_close}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
