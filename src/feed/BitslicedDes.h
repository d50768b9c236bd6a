#pragma once

#include "feed/PayloadCipher.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kv::feed {

// DES in ECB mode over many blocks at once, bitsliced: each bit position of a few hundred blocks sits in
// one wide register, so the S-boxes are boolean expressions computed for all those blocks together and
// the permutations are only a choice of register. It gives the same bytes as any standard DES and runs
// several times faster than table-driven code on long inputs. The widest vector unit of the processor is
// picked at run time.
//
// An instance holds the subkeys of one key and one direction and wipes them when it goes. Run may be
// called from several threads at once.
class BitslicedDes
{
public:
    // The key the payload format makes from `password` (PayloadCipher.h).
    BitslicedDes(std::string_view password, DesDirection direction);
    ~BitslicedDes();
    BitslicedDes(const BitslicedDes&) = delete;
    BitslicedDes& operator=(const BitslicedDes&) = delete;

    // Runs the cipher over `blocks` 8-byte blocks from `in` to `out`, which may be the same memory.
    void Run(const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;

    // As Run, with vectors of `bits` bits (128, 256 or 512); false when the processor has none.
    bool RunWidth(unsigned bits, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;

    // Blocks done in one pass; runs of a multiple of this size need no staging copy.
    static std::size_t BatchBlocks();

    struct Kernel;

private:
    void RunWith(const Kernel& kernel, const std::uint8_t* in, std::uint8_t* out, std::size_t blocks) const;

    // Per round, in the order the rounds use them, one word per subkey bit: all ones or all zeros.
    std::array<std::array<std::uint64_t, 48>, 16> m_roundKeys{};
};

} // namespace kv::feed
