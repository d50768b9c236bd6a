#include "codec/GzipCodec.h"

#include <cstdio>

int main()
{
    const std::string packed = kv::GzipCodec().Compress("probe");
    std::puts(kv::GzipCodec().Decompress(packed) == "probe" ? "ok" : "wrong");
    return 0;
}
