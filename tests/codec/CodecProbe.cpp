/*
 * Runs as a program of its own: it limits system DLL loads, then round-trips one word through the
 * gzip codec and prints ok or wrong.
 */
#include "codec/CodecLibrary.h"
#include "codec/GzipCodec.h"

#include <cstdio>

int main()
{
    // As the program starts.
    kv::codec::LoadSystemLibrariesFromSystemFolderOnly();
    const std::string packed = kv::GzipCodec().Compress("probe");
    std::puts(kv::GzipCodec().Decompress(packed) == "probe" ? "ok" : "wrong");
    return 0;
}
