#include "web/HttpSession.h"

// Placeholder until the WinHTTP transport lands: every exchange fails.
namespace kv::web {

struct HttpSession::Impl
{
};

HttpSession::HttpSession()
    : m_impl(std::make_unique<Impl>())
{
}

HttpSession::~HttpSession() = default;

Exchanged HttpSession::Exchange(const WebRequest&, int, const std::atomic<bool>*, const std::string&)
{
    return {};
}

} // namespace kv::web
