// One body fetched again and again by the web client, timed the same way on Linux (libcurl) and on
// Windows (WinHTTP, under Wine), so the two transports can be set side by side
// (bench/web-fetch-windows-vs-linux.sh): the median time of a fetch and the number of pieces the body
// was read in.
//
// usage: web_fetch_bench URL [RUNS]
#include "web/WebClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: web_fetch_bench URL [RUNS]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
    kv::WebClient client;
    std::size_t pieces = 0;
    std::size_t bytes = 0;
    kv::WebRequest request;
    request.url = argv[1];
    request.timeoutMs = 8000;
    request.keepBody = false;
    request.onBodyChunk = [&](std::string_view piece) {
        ++pieces;
        bytes += piece.size();
        return true;
    };
    client.Send(request); // the connection made, as an update after the first finds it
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        pieces = bytes = 0;
        const auto start = std::chrono::steady_clock::now();
        client.Send(request);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    if (bytes == 0) {
        std::fprintf(stderr, "no body from %s\n", argv[1]);
        return 1;
    }
    std::sort(times.begin(), times.end());
    std::printf("fetch %zu bytes: median %.2f ms (min %.2f, max %.2f), %zu pieces\n", bytes, times[times.size() / 2],
                times.front(), times.back(), pieces);
    return 0;
}
