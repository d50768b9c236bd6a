#pragma once

#include <cstddef>

// How much the data server may send. The feed format sets no length, so these bounds keep a server
// that never stops from taking all memory; an answer over its bound is a failed attempt like any other.
namespace kv::feed {

// A token is 32 bytes; a /MAX answer is read no further than this.
inline constexpr std::size_t kMaxTokenAnswerBytes = 4u << 10;
// A /LIST= body: more than ten times the largest feed seen (10,000 matches, about 6 MB).
inline constexpr std::size_t kMaxPayloadBodyBytes = 64u << 20;

} // namespace kv::feed
