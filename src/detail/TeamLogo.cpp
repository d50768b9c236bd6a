/*
 * Downloads one team logo over plain HTTP from the image host and unpacks it as gzip. Both the
 * received body and the unpacked bytes are capped at kMaxLogoBytes.
 */
#include "detail/TeamLogo.h"

#include "codec/GzipCodec.h"
#include "web/BrowserHeaders.h"
#include "web/WebClient.h"

namespace kv {

std::string TeamLogoHeaderBlock(std::string_view imageHost)
{
    // The lines from BrowserHeaderLines come first, then the language and encoding lines.
    return BrowserHeaderLines(imageHost)
           + "Accept-Language: zh-CN,zh;q=0.9\r\n"
             "Accept-Encoding: gzip, deflate\r\n";
}

std::string FetchTeamLogo(std::string_view fileName, std::string_view imageHost, const std::atomic<bool>* cancel)
{
    // The client is given the cancel flag so that the send can be abandoned.
    WebClient client(cancel);
    std::string url = "http://";
    url.append(imageHost).append("/Image/team/images/").append(fileName);
    const std::string body = client.Send(
        {.url = url, .headerBlock = TeamLogoHeaderBlock(imageHost), .timeoutMs = 5000, .maxBodyBytes = kMaxLogoBytes});
    // Whatever the status and headers say, the body is taken as gzip.
    return GzipCodec().Decompress(body, kMaxLogoBytes);
}

} // namespace kv
