# Writes the bytes of INPUT into OUTPUT as the body of kv::EmbeddedCodecLibrary().
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.
#include \"web/codec/CodecLibraryBlob.h\"

namespace kv {
namespace {
const unsigned char kBytes[${byte_count}] = {
${bytes}
};
} // namespace

std::span<const unsigned char> EmbeddedCodecLibrary()
{
    return {kBytes, sizeof kBytes};
}

} // namespace kv
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
