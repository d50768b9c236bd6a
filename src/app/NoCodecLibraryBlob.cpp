#include "web/codec/CodecLibraryBlob.h"

// Used only when the build has no codec library to embed: nothing is written then.
namespace kv {

std::span<const unsigned char> EmbeddedCodecLibrary()
{
    return {};
}

} // namespace kv
