/*
 * Wraps the kv::text marker functions so their results become std::string copies, and collects
 * every start-to-end-marker piece in AllBetween. It also produces random text. RandomText draws
 * from one process-wide generator, guarded by a mutex and reseeded from the clock on each call.
 * ScriptRandom uses a separate generator per thread, so it takes no lock.
 */
#include "text/TextHelper.h"

#include "text/TextScan.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <mutex>
#include <random>

namespace kv {

std::string TextHelper::Between(std::string_view text, std::string_view startMarker, std::string_view endMarker) const
{
    return std::string(text::Between(text, startMarker, endMarker));
}

int TextHelper::AllBetween(std::string_view text, std::string_view startMarker, std::string_view endMarker,
                           std::vector<std::string>& pieces) const
{
    pieces.clear();
    // Find only matches at character starts, so a piece never begins inside a GBK character.
    // Example: "[a][b]" with markers "[" and "]" gives "a" (from 1, end 2), then searches from 3
    // and gives "b"; the next Find from 6 returns npos because 6 is the size.
    std::size_t start = text::Find(text, startMarker);
    while (start != text::npos) {
        const std::size_t from = start + startMarker.size();
        const std::size_t end = text::Find(text, endMarker, from);
        if (end == text::npos)
            break;
        pieces.emplace_back(text.substr(from, end - from));
        if (startMarker.empty())
            break; // an empty start marker would match where it stands forever
        // The next start marker is searched for after the end marker just used, so pieces never
        // overlap.
        start = text::Find(text, startMarker, end + endMarker.size());
    }
    return static_cast<int>(pieces.size());
}

std::string TextHelper::LeftOf(std::string_view text, std::string_view marker) const
{
    return std::string(text::LeftOf(text, marker));
}

std::string TextHelper::RightOf(std::string_view text, std::string_view marker) const
{
    return std::string(text::RightOf(text, marker));
}

namespace {

std::mutex g_randomMutex;
std::mt19937 g_random;
unsigned g_reseedOffset = 0;

// Reseeds from the millisecond clock plus an offset that grows at every reseed, so that two calls
// within the same millisecond differ.
void Reseed()
{
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
    g_random.seed(static_cast<std::mt19937::result_type>(ms.count()) + ++g_reseedOffset);
}

char Pick(std::string_view alphabet)
{
    // Needs a non-empty alphabet, since size() - 1 would wrap for an empty one; both alphabets
    // below are non-empty.
    std::uniform_int_distribution<std::size_t> index(0, alphabet.size() - 1);
    return alphabet[index(g_random)];
}

constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";

} // namespace

std::string TextHelper::RandomText(int length, int kind) const
{
    // The lock covers reseeding as well as drawing, because the engine and the offset are shared.
    std::lock_guard lock(g_randomMutex);
    Reseed();
    std::string out;
    switch (kind) {
    case 1:
        for (int i = 0; i < length; ++i)
            out += Pick(kDigits);
        break;
    case 2:
        for (int i = 0; i < length; ++i)
            out += Pick(kLetters);
        break;
    case 3: {
        out += Pick(kLetters);
        std::bernoulli_distribution digit(0.5);
        // Each later character is a digit or a letter with equal chance, so digits make up about
        // half of them rather than 10 in 36.
        for (int i = 1; i < length; ++i)
            out += digit(g_random) ? Pick(kDigits) : Pick(kLetters);
        break;
    }
    case 4: {
        // Both bytes from B0 to DA: GB2312 level 1 up to a lead of D7, level 2 from D8.
        std::uniform_int_distribution<int> byte(0xB0, 0xDA);
        // Odd lengths round down: length 5 gives two characters, which is four bytes.
        for (int i = 0; i < length / 2; ++i) {
            out += static_cast<char>(byte(g_random));
            out += static_cast<char>(byte(g_random));
        }
        break;
    }
    default:
        break;
    }
    return out;
}

std::string TextHelper::ScriptRandom() const
{
    // One engine per thread, seeded once from std::random_device, so calls from different threads
    // never share state.
    static thread_local std::mt19937_64 engine{std::random_device{}()};
    // 53 random bits scaled into [0, 1): never reaches 1.
    const double value = static_cast<double>(engine() >> 11) * 0x1.0p-53;
    char buffer[32];
    // to_chars without a format writes the shortest text that reads back as the same double.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

} // namespace kv
