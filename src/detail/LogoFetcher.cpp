#include "detail/LogoFetcher.h"

#include "base/ControlNames.h"
#include "base/WindowPort.h"
#include "codec/CodecLibrary.h"
#include "detail/DefaultTeamLogo.h"
#include "detail/TeamLogo.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace kv {
namespace {

// The fetcher whose thread is loading the codec library, and the program's own fatal handler, which is
// called on the window's thread instead.
thread_local LogoFetcher* t_loadingFetcher = nullptr;
std::atomic<codec::FatalHandler> g_programFatalHandler{nullptr};

std::string_view DefaultLogoBytes()
{
    const auto logo = DefaultTeamLogo();
    return {reinterpret_cast<const char*>(logo.data()), logo.size()};
}

} // namespace

// Stands in for the program's fatal handler while a fetcher's thread loads the codec library.
void ForwardCodecFatal(const std::string& message);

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
    // Nothing is decoded here: the caller is the window's thread.
    m_window.SetPicture(control::kHomeLogo, {});
    m_window.SetPicture(control::kAwayLogo, {});

    std::lock_guard lock(m_mutex);
    if (m_stopping)
        return;
    m_abandon.store(true);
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
    const auto current = [this, generation = job.generation] { return Current(generation); };
    // The default logos first: a download that takes its time holds back only its own box.
    for (const auto& [box, fileName] : logos) {
        if (fileName.empty() && Current(job.generation))
            m_window.SetPictureIf(box, DefaultLogoBytes(), current);
    }
    for (const auto& [box, fileName] : logos) {
        if (!Current(job.generation))
            return;
        if (fileName.empty())
            continue;
        LoadCodecLibrary();
        const std::string picture = FetchTeamLogo(fileName, m_imageHost, &m_abandon);
        // A failed download leaves the box as Show() left it: empty.
        if (!picture.empty())
            m_window.SetPictureIf(box, picture, current);
    }
}

// Before the first download. A library that cannot be loaded ends the program through the program's
// fatal handler, which shows its message box on the window's thread.
void LogoFetcher::LoadCodecLibrary()
{
    if (m_codecLoaded)
        return;
    const codec::FatalHandler programHandler = codec::SetFatalHandler(&ForwardCodecFatal);
    if (programHandler != &ForwardCodecFatal)
        g_programFatalHandler.store(programHandler);
    t_loadingFetcher = this;
    static_cast<void>(codec::LoadedCodecLibrary());
    t_loadingFetcher = nullptr;
    codec::SetFatalHandler(g_programFatalHandler.load());
    m_codecLoaded = true;
}

void LogoFetcher::ReportFatal(const std::string& message)
{
    const codec::FatalHandler programHandler = g_programFatalHandler.load();
    m_window.Post([programHandler, message] {
        if (programHandler)
            programHandler(message);
        std::fprintf(stderr, "kickvane: fatal error: %s\n", message.c_str());
        std::exit(1);
    });
    // The window's thread ends the program. When the window closes first, the call is dropped and the
    // program ends here once the fetcher is stopped.
    {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stopping; });
    }
    std::fprintf(stderr, "kickvane: fatal error: %s\n", message.c_str());
    std::exit(1);
}

void ForwardCodecFatal(const std::string& message)
{
    if (LogoFetcher* fetcher = t_loadingFetcher)
        fetcher->ReportFatal(message);
    if (const codec::FatalHandler programHandler = g_programFatalHandler.load())
        programHandler(message);
    std::fprintf(stderr, "kickvane: fatal error: %s\n", message.c_str());
    std::exit(1);
}

} // namespace kv
