#include "feed/BitslicedDes.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kv::feed {
namespace {

// The tables of FIPS 46-3. Bit numbers count from 1 at the most significant bit of the first byte.
constexpr std::uint8_t kInitialPermutation[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};

constexpr std::uint8_t kExpansion[48] = {32, 1,  2,  3,  4,  5,  4,  5,  6,  7,  8,  9,  8,  9,  10, 11,
                                         12, 13, 12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21,
                                         22, 23, 24, 25, 24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1};

constexpr std::uint8_t kPermutation[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                           2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};

constexpr std::uint8_t kChoice1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18, 10, 2,  59, 51, 43,
                                       35, 27, 19, 11, 3,  60, 52, 44, 36, 63, 55, 47, 39, 31, 23, 15, 7,  62, 54,
                                       46, 38, 30, 22, 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};

constexpr std::uint8_t kChoice2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                       26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                       51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};

constexpr std::uint8_t kRotations[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};

// Row by row: the row is picked by the outer input bits, the column by the inner four.
constexpr std::uint8_t kSBoxes[8][64] = {
    {14, 4,  13, 1, 2,  15, 11, 8, 3, 10, 6, 12, 5,  9,  0,  7,  0,  15, 7,  4,  14, 2,
     13, 1,  10, 6, 12, 11, 9,  5, 3, 8,  4, 1,  14, 8,  13, 6,  2,  11, 15, 12, 9,  7,
     3,  10, 5,  0, 15, 12, 8,  2, 4, 9,  1, 7,  5,  11, 3,  14, 10, 0,  6,  13},
    {15, 1,  8, 14, 6,  11, 3,  4, 9, 7, 2,  13, 12, 0, 5, 10, 3,  13, 4,  7, 15, 2,  8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0,  14, 7, 11, 10, 4,  13, 1, 5, 8, 12, 6,  9,  3, 2, 15, 13, 8,  10, 1, 3,  15, 4, 2,  11, 6, 7, 12, 0, 5, 14, 9},
    {10, 0,  9,  14, 6, 3,  15, 5,  1,  13, 12, 7, 11, 4,  2,  8,  13, 7, 0,  9, 3, 4,
     6,  10, 2,  8,  5, 14, 12, 11, 15, 1,  13, 6, 4,  9,  8,  15, 3,  0, 11, 1, 2, 12,
     5,  10, 14, 7,  1, 10, 13, 0,  6,  9,  8,  7, 4,  15, 14, 3,  11, 5, 2,  12},
    {7, 13, 14, 3, 0, 6,  9, 10, 1,  2, 8,  5, 11, 12, 4,  15, 13, 8,  11, 5, 6, 15,
     0, 3,  4,  7, 2, 12, 1, 10, 14, 9, 10, 6, 9,  0,  12, 11, 7,  13, 15, 1, 3, 14,
     5, 2,  8,  4, 3, 15, 0, 6,  10, 1, 13, 8, 9,  4,  5,  11, 12, 7,  2,  14},
    {2,  12, 4, 1,  7,  10, 11, 6, 8, 5,  3, 15, 13, 0,  14, 9,  14, 11, 2,  12, 4,  7,
     13, 1,  5, 0,  15, 10, 3,  9, 8, 6,  4, 2,  1,  11, 10, 13, 7,  8,  15, 9,  12, 5,
     6,  3,  0, 14, 11, 8,  12, 7, 1, 14, 2, 13, 6,  15, 0,  9,  10, 4,  5,  3},
    {12, 1,  10, 15, 9,  2,  6, 8,  0, 13, 3,  4,  14, 7,  5, 11, 10, 15, 4, 2, 7, 12,
     9,  5,  6,  1,  13, 14, 0, 11, 3, 8,  9,  14, 15, 5,  2, 8,  12, 3,  7, 0, 4, 10,
     1,  13, 11, 6,  4,  3,  2, 12, 9, 5,  15, 10, 11, 14, 1, 7,  6,  0,  8, 13},
    {4, 11, 2,  14, 15, 0, 8, 13, 3,  12, 9, 7, 5, 10, 6, 1, 13, 0,  11, 7, 4, 9, 1,  10, 14, 3, 5, 12, 2,  15, 8, 6,
     1, 4,  11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5,  9, 2, 6,  11, 13, 8, 1, 4, 10, 7,  9,  5, 0, 15, 14, 2,  3, 12},
    {13, 2, 8, 4, 6,  15, 11, 1, 10, 9,  3,  14, 5, 0, 12, 7, 1, 15, 13, 8, 10, 3, 7,  4,  12, 5, 6, 11, 0, 14, 9, 2, 7,
     11, 4, 1, 9, 12, 14, 2,  0, 6,  10, 13, 15, 3, 5, 8,  2, 1, 14, 7,  4, 10, 8, 13, 15, 12, 9, 0, 3,  5, 6,  11}};

// A block is loaded as a little-endian 64-bit word; DES bit q (from 1) then sits at this bit of it.
constexpr int WordBit(int q)
{
    return 8 * ((q - 1) / 8) + 7 - (q - 1) % 8;
}

// The truth table of output bit `out` (0 the most significant) of S-box `box`, indexed by its six input
// bits in the order b1 b6 b2 b3 b4 b5 (b1 the most significant index bit): row bits first, so the
// expression below splits on them first.
constexpr std::uint64_t SBoxTruthTable(int box, int out)
{
    std::uint64_t table = 0;
    for (int index = 0; index < 64; ++index) {
        const int b1 = index >> 5 & 1;
        const int b6 = index >> 4 & 1;
        const int column = index & 15;
        const int value = kSBoxes[box][(b1 << 1 | b6) * 16 + column];
        if (value >> (3 - out) & 1)
            table |= std::uint64_t{1} << index;
    }
    return table;
}

// Where each bit of the S-boxes' 32-bit output lands in the round function's output.
constexpr std::array<std::uint8_t, 32> InversePermutation()
{
    std::array<std::uint8_t, 32> inverse{};
    for (int i = 0; i < 32; ++i)
        inverse[kPermutation[i] - 1] = static_cast<std::uint8_t>(i);
    return inverse;
}
constexpr std::array<std::uint8_t, 32> kPermutationTarget = InversePermutation();

#define KV_INLINE inline __attribute__((always_inline))

// Every function that takes or returns a wide vector is inlined into one compiled for that width, so no
// call passes such a vector across the calling convention that the warning is about.
#pragma GCC diagnostic ignored "-Wpsabi"

using RoundKeys = std::array<std::uint64_t, 48>;

// One bit position of as many blocks as the vector has bits.
template <class Lane>
struct Slices
{
    static constexpr int kWords = sizeof(Lane) / sizeof(std::uint64_t);
    static constexpr std::size_t kBlocks = 64 * kWords;

    // s ? b : a, bit by bit.
    static KV_INLINE Lane Select(Lane s, Lane a, Lane b) { return a ^ ((a ^ b) & s); }

    // The boolean function with truth table `T` over the N variables v[0..N-1] (v[0] the most
    // significant index bit), split on one variable at a time; equal halves and halves that are
    // constant or complements of each other cost less than a full select.
    template <std::uint64_t T, int N>
    static KV_INLINE Lane Function(const Lane* v)
    {
        constexpr std::uint64_t all = N == 6 ? ~std::uint64_t{0} : (std::uint64_t{1} << (1 << N)) - 1;
        if constexpr (T == 0) {
            return Lane{};
        } else if constexpr (T == all) {
            return ~Lane{};
        } else {
            constexpr int half = 1 << (N - 1);
            constexpr std::uint64_t halfAll = (std::uint64_t{1} << half) - 1;
            constexpr std::uint64_t lo = T & halfAll;
            constexpr std::uint64_t hi = T >> half;
            if constexpr (lo == hi)
                return Function<lo, N - 1>(v + 1);
            else if constexpr (hi == (~lo & halfAll))
                return v[0] ^ Function<lo, N - 1>(v + 1);
            else if constexpr (lo == 0)
                return v[0] & Function<hi, N - 1>(v + 1);
            else if constexpr (hi == 0)
                return ~v[0] & Function<lo, N - 1>(v + 1);
            else if constexpr (lo == halfAll)
                return ~v[0] | Function<hi, N - 1>(v + 1);
            else if constexpr (hi == halfAll)
                return v[0] | Function<lo, N - 1>(v + 1);
            else
                return Select(v[0], Function<lo, N - 1>(v + 1), Function<hi, N - 1>(v + 1));
        }
    }

    // S-box `Box` on the expanded, keyed right half, its output XORed into the left half.
    template <int Box>
    static KV_INLINE void SBox(const Lane* right, Lane* left, const std::uint64_t* key)
    {
        constexpr const std::uint8_t* e = kExpansion + 6 * Box;
        const std::uint64_t* k = key + 6 * Box;
        const Lane v[6] = {right[e[0] - 1] ^ k[0], right[e[5] - 1] ^ k[5], right[e[1] - 1] ^ k[1],
                           right[e[2] - 1] ^ k[2], right[e[3] - 1] ^ k[3], right[e[4] - 1] ^ k[4]};
        left[kPermutationTarget[4 * Box + 0]] ^= Function<SBoxTruthTable(Box, 0), 6>(v);
        left[kPermutationTarget[4 * Box + 1]] ^= Function<SBoxTruthTable(Box, 1), 6>(v);
        left[kPermutationTarget[4 * Box + 2]] ^= Function<SBoxTruthTable(Box, 2), 6>(v);
        left[kPermutationTarget[4 * Box + 3]] ^= Function<SBoxTruthTable(Box, 3), 6>(v);
    }

    static KV_INLINE void Round(const Lane* right, Lane* left, const std::uint64_t* key)
    {
        SBox<0>(right, left, key);
        SBox<1>(right, left, key);
        SBox<2>(right, left, key);
        SBox<3>(right, left, key);
        SBox<4>(right, left, key);
        SBox<5>(right, left, key);
        SBox<6>(right, left, key);
        SBox<7>(right, left, key);
    }

    // Transposes a 64 x 64 bit matrix in every word position of the vectors at once: afterwards bit k of
    // a[p] is what bit p of a[k] was.
    static KV_INLINE void Transpose(Lane* a)
    {
        std::uint64_t mask = 0x00000000FFFFFFFFull;
        for (int j = 32; j != 0; j >>= 1, mask ^= mask << j) {
            for (int k = 0; k < 64; k = ((k | j) + 1) & ~j) {
                const Lane t = ((a[k] >> j) ^ a[k + j]) & mask;
                a[k] ^= t << j;
                a[k + j] ^= t;
            }
        }
    }

    // kBlocks blocks: block 4k + w (for 4 words) is word w of vector k, so loads and stores are plain.
    static KV_INLINE void Batch(const std::uint8_t* in, std::uint8_t* out, const RoundKeys* keys)
    {
        Lane bits[64];
        std::memcpy(bits, in, sizeof bits);
        Transpose(bits);
        Lane half[2][32]; // left and right halves after the initial permutation
        for (int i = 0; i < 64; ++i)
            half[i / 32][i % 32] = bits[WordBit(kInitialPermutation[i])];
        for (int round = 0; round < 16; round += 2) {
            Round(half[1], half[0], keys[round].data());
            Round(half[0], half[1], keys[round + 1].data());
        }
        // The output is R16 L16 through the inverse of the initial permutation.
        for (int i = 0; i < 64; ++i) {
            const int q = kInitialPermutation[i];
            bits[WordBit(q)] = i < 32 ? half[1][i] : half[0][i - 32];
        }
        Transpose(bits);
        std::memcpy(out, bits, sizeof bits);
    }
};

using Lane128 = std::uint64_t __attribute__((vector_size(16)));
using Lane256 = std::uint64_t __attribute__((vector_size(32)));
using Lane512 = std::uint64_t __attribute__((vector_size(64)));

using RunBatches = void (*)(const std::uint8_t*, std::uint8_t*, std::size_t, const RoundKeys*);

} // namespace

struct BitslicedDes::Kernel
{
    RunBatches run = nullptr;
    std::size_t blocks = 0;
};

namespace {

template <class Lane>
KV_INLINE void RunAll(const std::uint8_t* in, std::uint8_t* out, std::size_t batches, const RoundKeys* keys)
{
    constexpr std::size_t bytes = Slices<Lane>::kBlocks * 8;
    for (std::size_t b = 0; b < batches; ++b)
        Slices<Lane>::Batch(in + b * bytes, out + b * bytes, keys);
}

void RunBaseline(const std::uint8_t* in, std::uint8_t* out, std::size_t batches, const RoundKeys* keys)
{
    RunAll<Lane128>(in, out, batches, keys);
}

// The wider units exist on x86 only; elsewhere the generic vectors above are all there is.
#if defined(__x86_64__) || defined(__i386__)
#define KV_WIDE_VECTORS 1
[[gnu::target("avx2")]] void RunAvx2(const std::uint8_t* in, std::uint8_t* out, std::size_t batches,
                                     const RoundKeys* keys)
{
    RunAll<Lane256>(in, out, batches, keys);
}

[[gnu::target("avx512f")]] void RunAvx512(const std::uint8_t* in, std::uint8_t* out, std::size_t batches,
                                          const RoundKeys* keys)
{
    RunAll<Lane512>(in, out, batches, keys);
}
#endif

using Kernel = BitslicedDes::Kernel;

Kernel KernelFor(unsigned bits)
{
#ifdef KV_WIDE_VECTORS
    __builtin_cpu_init();
    if (bits == 512 && __builtin_cpu_supports("avx512f"))
        return {RunAvx512, Slices<Lane512>::kBlocks};
    if (bits == 256 && __builtin_cpu_supports("avx2"))
        return {RunAvx2, Slices<Lane256>::kBlocks};
#endif
    if (bits == 128)
        return {RunBaseline, Slices<Lane128>::kBlocks};
    return {};
}

Kernel WidestKernel()
{
    for (const unsigned bits : {512u, 256u, 128u})
        if (const Kernel kernel = KernelFor(bits); kernel.run != nullptr)
            return kernel;
    return {};
}

const Kernel& TheKernel()
{
    static const Kernel kernel = WidestKernel();
    return kernel;
}

// Key material is wiped through a volatile pointer, so the compiler cannot drop the stores.
void Wipe(void* data, std::size_t size)
{
    auto* bytes = static_cast<volatile std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = 0;
}

} // namespace

BitslicedDes::BitslicedDes(std::string_view password, DesDirection direction)
{
    std::array<std::uint8_t, 8> key = PayloadDesKey(password);
    const auto keyBit = [&](int q) { return key[static_cast<std::size_t>((q - 1) / 8)] >> (7 - (q - 1) % 8) & 1; };
    std::array<std::uint8_t, 56> cd{}; // C and D, one bit per byte
    for (std::size_t i = 0; i < cd.size(); ++i)
        cd[i] = static_cast<std::uint8_t>(keyBit(kChoice1[i]));
    for (int round = 0; round < 16; ++round) {
        for (int r = 0; r < kRotations[round]; ++r) {
            std::rotate(cd.begin(), cd.begin() + 1, cd.begin() + 28);
            std::rotate(cd.begin() + 28, cd.begin() + 29, cd.end());
        }
        const int slot = direction == DesDirection::Encipher ? round : 15 - round;
        auto& words = m_roundKeys[static_cast<std::size_t>(slot)];
        for (std::size_t j = 0; j < words.size(); ++j)
            words[j] = cd[kChoice2[j] - 1u] != 0 ? ~std::uint64_t{0} : 0;
    }
    Wipe(key.data(), key.size());
    Wipe(cd.data(), cd.size());
}

BitslicedDes::~BitslicedDes()
{
    Wipe(m_roundKeys.data(), sizeof m_roundKeys);
}

std::size_t BitslicedDes::BatchBlocks()
{
    return TheKernel().blocks;
}

void BitslicedDes::Run(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const
{
    RunWith(TheKernel(), in, out, blocks);
}

bool BitslicedDes::RunWidth(unsigned bits, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const
{
    const Kernel kernel = KernelFor(bits);
    if (kernel.run == nullptr)
        return false;
    RunWith(kernel, in, out, blocks);
    return true;
}

void BitslicedDes::RunWith(const Kernel& kernel, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const
{
    const std::size_t whole = blocks / kernel.blocks;
    kernel.run(in, out, whole, m_roundKeys.data());
    const std::size_t done = whole * kernel.blocks;
    if (done == blocks)
        return;
    // The last, partial batch goes through a zero-filled copy.
    alignas(64) std::uint8_t staging[64 * 8 * 8]{};
    const std::size_t rest = (blocks - done) * 8;
    std::memcpy(staging, in + done * 8, rest);
    kernel.run(staging, staging, 1, m_roundKeys.data());
    std::memcpy(out + done * 8, staging, rest);
    Wipe(staging, sizeof staging);
}

} // namespace kv::feed
