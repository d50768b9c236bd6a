#include "detail/LogoFetcher.h"

#include "base/ControlNames.h"
#include "base/WindowPort.h"
#include "codec/CodecLibrary.h"
#include "detail/DefaultTeamLogo.h"
#include "detail/TeamLogo.h"

#include <exception>
#include <string_view>
#include <utility>

namespace kv {

LogoFetcher::LogoFetcher(WindowPort& window, std::string imageHost)
    : m_window(window)
    , m_imageHost(std::move(imageHost))
    , m_thread([this] { Run(); })
{
}

LogoFetcher::~LogoFetcher()
{
    Stop();
}

void LogoFetcher::Show(const std::string& homeFile, const std::string& awayFile)
{
    // Raised before the boxes change: a picture of an older fill that gets to the window after this
    // line is refused there, and one that got there before is wiped below.
    const std::uint64_t generation = m_generation.fetch_add(1) + 1;
    const auto defaultLogo = DefaultTeamLogo();
    const std::string_view placeholder(reinterpret_cast<const char*>(defaultLogo.data()), defaultLogo.size());
    m_window.SetPicture(control::kHomeLogo, homeFile.empty() ? placeholder : std::string_view());
    m_window.SetPicture(control::kAwayLogo, awayFile.empty() ? placeholder : std::string_view());

    if (!homeFile.empty() || !awayFile.empty()) {
        // The codec library is loaded on first use, and a library that cannot be loaded ends the
        // program with a message box: that has to happen on the window's thread, not the fetcher's.
        static_cast<void>(codec::LoadedCodecLibrary());
    }

    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_abandon.store(true);
    if (homeFile.empty() && awayFile.empty())
        m_pending.reset();
    else
        m_pending = Job{generation, homeFile, awayFile};
    m_wake.notify_one();
}

void LogoFetcher::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        m_pending.reset();
        m_abandon.store(true);
        m_generation.fetch_add(1);
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

bool LogoFetcher::Idle()
{
    std::lock_guard lock(m_mutex);
    return !m_busy && !m_pending;
}

void LogoFetcher::Run()
{
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || m_pending; });
            if (m_stopping)
                return;
            job = std::move(*m_pending);
            m_pending.reset();
            m_abandon.store(false); // a newer Show() sets it again, under this lock
            m_busy = true;
        }
        try {
            Fetch(job);
        } catch (const std::exception&) {
            // Out of memory or the like: the boxes stay as they are, as after a failed download.
        }
        std::lock_guard lock(m_mutex);
        m_busy = false;
    }
}

void LogoFetcher::Fetch(const Job& job)
{
    const std::pair<std::string_view, const std::string&> logos[] = {
        {control::kHomeLogo, job.homeFile},
        {control::kAwayLogo, job.awayFile},
    };
    for (const auto& [box, fileName] : logos) {
        if (!Current(job.generation))
            return;
        if (fileName.empty())
            continue; // the default logo is already there
        const std::string picture = FetchTeamLogo(fileName, m_imageHost, &m_abandon);
        // A failed download leaves the box as Show() left it: empty.
        if (!picture.empty())
            m_window.SetPictureIf(box, picture, [this, generation = job.generation] { return Current(generation); });
    }
}

} // namespace kv
