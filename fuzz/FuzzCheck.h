#pragma once

#include <cstdio>
#include <cstdlib>

// A property that does not hold is a finding like a crash: name it and abort, so that libFuzzer keeps
// the input. Not assert(): the fuzz build may define NDEBUG.
#define KV_FUZZ_CHECK(condition)                                                                                       \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);                         \
            std::abort();                                                                                              \
        }                                                                                                              \
    } while (false)
