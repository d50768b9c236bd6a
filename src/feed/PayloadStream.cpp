#include "feed/PayloadStream.h"

#include "feed/LargePages.h"
#include "feed/PayloadCipher.h"

#include "feed/Md5.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace kv::feed {

namespace {

constexpr std::size_t kBlockSize = 8;
constexpr std::size_t kLengthFieldSize = kPayloadLengthFieldSize;
// Bytes handed to a helper at a time, and the most digested between two looks at the stop flag: far
// below a millisecond of work each.
constexpr std::size_t kJobBytes = 64 * 1024;
constexpr std::size_t kHashSlice = 256 * 1024;

} // namespace

// The MD5 of the body so far.
struct PayloadStream::Digest
{
    Md5 md5;
};

PayloadStream::PayloadStream(std::string_view password, std::size_t maxBody, const std::atomic<bool>* stop,
                             unsigned helpers)
    : m_des(password, DesDirection::Decipher)
    , m_maxBody(maxBody)
    , m_stop(stop)
    , m_helperCount(helpers != 0 ? helpers : std::max(1u, std::thread::hardware_concurrency()))
    , m_digest(std::make_unique<Digest>())
{
}

PayloadStream::~PayloadStream()
{
    EndHelpers();
}

bool PayloadStream::Append(std::string_view piece)
{
    if (m_refused || Stopped())
        return false;
    for (std::string_view rest = piece; !rest.empty();) {
        const std::size_t n = std::min(rest.size(), kHashSlice);
        m_digest->md5.Update(rest.substr(0, n));
        rest.remove_prefix(n);
        if (Stopped())
            return false;
    }

    const std::uint64_t before = m_received;
    m_received += piece.size();
    if (before < kBlockSize) {
        const std::size_t n = std::min<std::size_t>(kBlockSize - before, piece.size());
        std::memcpy(m_head + before, piece.data(), n);
        piece.remove_prefix(n);
        if (before + n == kBlockSize)
            TakeHead();
    }
    if (m_refused || piece.empty())
        return !m_refused;
    if (m_received > m_expected) {
        // Longer than its length field allows: no later byte can mend that.
        m_refused = true;
        EndHelpers();
        m_plain = {};
        return false;
    }
    m_plain.append(piece);
    Dispatch(false);
    return true;
}

// The first block tells the payload length, and so the only body size that can be accepted.
void PayloadStream::TakeHead()
{
    std::uint8_t plain[kBlockSize];
    m_des.Run(m_head, plain, 1);
    m_length = PayloadLengthField(plain);
    m_expected = PayloadBodySize(m_length);
    if (m_expected == 0 || m_expected > m_maxBody) {
        m_refused = true;
        return;
    }
    // Only reserved: the pages are taken as the bytes come, so a length field that lies costs nothing.
    // Large pages where they can be had: a body of megabytes would fault in a page per 4 KiB otherwise.
    m_plain.reserve(static_cast<std::size_t>(m_expected) - kLengthFieldSize);
    AdviseLargePages(m_plain.data(), m_plain.capacity());
    m_plain.append(reinterpret_cast<const char*>(plain) + kLengthFieldSize, kBlockSize - kLengthFieldSize);
    m_dispatched = m_plain.size();
}

void PayloadStream::Dispatch(bool all)
{
    if (m_plain.empty())
        return;
    const std::size_t whole = m_dispatched + (m_plain.size() - m_dispatched) / kBlockSize * kBlockSize;
    if (whole - m_dispatched < (all ? 1 : kJobBytes))
        return;
    auto* base = reinterpret_cast<std::uint8_t*>(m_plain.data());
    {
        const std::lock_guard lock(m_mutex);
        while (whole - m_dispatched >= (all ? 1 : kJobBytes)) {
            const std::size_t n = std::min(kJobBytes, whole - m_dispatched);
            m_jobs.push_back({base + m_dispatched, n / kBlockSize});
            m_dispatched += n;
        }
    }
    if (m_helpers.empty() && !all)
        StartHelpers();
    m_work.notify_all();
}

void PayloadStream::StartHelpers()
{
    try {
        while (m_helpers.size() < m_helperCount) {
            m_helpers.emplace_back([this] {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    m_work.wait(lock, [this] { return m_closing || !m_jobs.empty(); });
                    if (m_closing)
                        return;
                    RunOne(lock);
                }
            });
        }
    } catch (const std::system_error&) {
        // Fewer helpers: Finish deciphers whatever is left on the caller's thread.
    }
}

// Takes one job off the queue and deciphers it unlocked; false when there was none.
bool PayloadStream::RunOne(std::unique_lock<std::mutex>& lock)
{
    if (m_jobs.empty())
        return false;
    const Job job = m_jobs.front();
    m_jobs.pop_front();
    ++m_busy;
    lock.unlock();
    if (!Stopped())
        m_des.Run(job.at, job.at, job.blocks);
    lock.lock();
    if (--m_busy == 0 && m_jobs.empty())
        m_idle.notify_all();
    return true;
}

// The caller's thread deciphers alongside the helpers until every job is done.
void PayloadStream::Help()
{
    std::unique_lock lock(m_mutex);
    while (RunOne(lock)) {
    }
    m_idle.wait(lock, [this] { return m_busy == 0 && m_jobs.empty(); });
}

void PayloadStream::EndHelpers()
{
    {
        const std::lock_guard lock(m_mutex);
        m_closing = true;
        m_jobs.clear();
    }
    m_work.notify_all();
    for (std::thread& helper : m_helpers)
        helper.join();
    m_helpers.clear();
}

std::string PayloadStream::Finish(std::string_view token)
{
    if (m_refused || Stopped()) {
        EndHelpers();
        return {};
    }
    Dispatch(true);
    Help();
    EndHelpers();
    if (Stopped())
        return {};
    const auto digest = m_digest->md5.Final();
    if (!digest || DigestHexText(*digest) != token)
        return {};
    // DecryptPayload's rule.
    if (m_received == 0 || m_received != PayloadBodySize(m_length))
        return {};
    m_plain.resize(static_cast<std::size_t>(m_length));
    return std::move(m_plain);
}

} // namespace kv::feed
