#include "detail/TeamLogo.h"

#include "web/WebClient.h"
#include "web/codec/GzipCodec.h"

namespace kv {

std::string TeamLogoHeaderBlock(std::string_view imageHost)
{
    std::string block;
    block.append("Host: ").append(imageHost).append("\r\n");
    block += "Connection: keep-alive\r\n"
             "Cache-Control: max-age=0\r\n"
             "Upgrade-Insecure-Requests: 1\r\n"
             "User-Agent: Mozilla/5.0 (Windows NT 6.1; WOW64) AppleWebKit/537.36 (KHTML, like Gecko) "
             "Chrome/64.0.3282.119 Safari/537.36\r\n"
             "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,image/webp,image/apng,*/*;q=0.8\r\n"
             "Accept-Language: zh-CN,zh;q=0.9\r\n"
             "Accept-Encoding: gzip, deflate\r\n";
    return block;
}

std::string FetchTeamLogo(std::string_view fileName, std::string_view imageHost)
{
    WebClient client;
    client.SetBodyLimit(kMaxLogoBytes);
    std::string url = "http://";
    url.append(imageHost).append("/Image/team/images/").append(fileName);
    int timeoutMs = 5000;
    const std::string body = client.Get(url, /*cookies*/ {}, /*proxy*/ {}, /*cookiesOut*/ nullptr, /*referer*/ {},
                                        /*noRedirect*/ 0, TeamLogoHeaderBlock(imageHost),
                                        /*responseHeadersOut*/ nullptr, /*statusLineOut*/ nullptr,
                                        /*ignoreCertErrors*/ 0, &timeoutMs);
    // Whatever the status and headers say, the body is taken as gzip.
    return GzipCodec().Decompress(body, kMaxLogoBytes);
}

} // namespace kv
