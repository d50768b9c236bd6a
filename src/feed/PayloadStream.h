#pragma once

#include "feed/BitslicedDes.h"

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv::feed {

// Decodes a feed body while it downloads, with the result of PayloadDigestText and DecryptPayload
// (cipher 1) on the whole body: the digest is taken of the pieces in order as they come, and whole blocks
// are deciphered in place by helper threads, one per processor core, while later pieces still arrive.
// Nothing is decided before the body is complete: Finish compares the digest with the token first, then
// applies the length rule, and hands out the payload only when both hold; any other body is thrown away
// whole.
//
// The deciphered blocks are kept where the payload will be, so the body takes its own size once, and the
// payload is that same memory. Once `stop` reads true, every step gives up within a few milliseconds.
//
// Append and Finish belong to one thread; the helpers are the stream's own.
class PayloadStream
{
public:
    // `maxBody`: the longest body the caller accepts; a length field that needs more is refused at once.
    // `helpers`: threads that decipher; 0 for one per core.
    PayloadStream(std::string_view password, std::size_t maxBody, const std::atomic<bool>* stop = nullptr,
                  unsigned helpers = 0);
    ~PayloadStream();
    PayloadStream(const PayloadStream&) = delete;
    PayloadStream& operator=(const PayloadStream&) = delete;

    // The next piece of the body. False once the body can no longer be accepted, whatever follows (its
    // length field is out of range, or more bytes came than it allows), or a stop was requested: the
    // caller may end the transfer.
    bool Append(std::string_view piece);

    // The payload of the complete body, or an empty text when its digest text is not `token` or it does
    // not decrypt. Waits for the helpers; call once, after the last piece.
    std::string Finish(std::string_view token);

    // Bytes received so far.
    std::uint64_t Size() const { return m_received; }

private:
    struct Digest;
    struct Job
    {
        std::uint8_t* at; // in m_plain
        std::size_t blocks;
    };

    bool Stopped() const { return m_stop != nullptr && m_stop->load(std::memory_order_relaxed); }
    void Hash(std::string_view piece);
    void TakeHead();
    void Dispatch(bool all);
    void StartHelpers();
    void Help();
    bool RunOne(std::unique_lock<std::mutex>& lock);
    void EndHelpers();

    const BitslicedDes m_des;
    const std::size_t m_maxBody;
    const std::atomic<bool>* const m_stop;
    const unsigned m_helperCount;
    std::unique_ptr<Digest> m_digest;

    std::uint64_t m_received = 0;
    bool m_refused = false;
    std::uint8_t m_head[8]{};
    std::int32_t m_length = 0;    // the length field, once the first block is in
    std::uint64_t m_expected = 0; // the body size the length field allows
    // Body bytes from offset 4 on: the first block's last four deciphered, then the rest as received,
    // deciphered in place block by block.
    std::string m_plain;
    std::size_t m_dispatched = 0; // bytes of m_plain handed out to decipher

    std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    std::size_t m_busy = 0;
    bool m_closing = false;
    std::vector<std::thread> m_helpers;
};

} // namespace kv::feed
