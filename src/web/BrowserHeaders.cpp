/*
 * Builds a fixed browser-like block of request header lines for one host, with Host first and each
 * line ending in CRLF so callers can append their own.
 */
#include "web/BrowserHeaders.h"

namespace kv {

std::string BrowserHeaderLines(std::string_view host)
{
    std::string lines;
    lines.append("Host: ").append(host).append("\r\n");
    lines += "Connection: keep-alive\r\n"
             "Cache-Control: max-age=0\r\n"
             "Upgrade-Insecure-Requests: 1\r\n"
             "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/64.0.3282.119 Safari/537.36\r\n"
             "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8\r\n";
    return lines;
}

} // namespace kv
