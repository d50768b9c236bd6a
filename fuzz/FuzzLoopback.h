#pragma once

#include "FuzzCheck.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// A listening socket on 127.0.0.1 at a free port, for the loopback servers inside the fuzzers.
inline int ListenOnLoopback(int& port)
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    KV_FUZZ_CHECK(listener >= 0);
    const int yes = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // sin_port stays zero from value-initialisation, so bind takes any free port, and getsockname
    // below reads back which one.
    KV_FUZZ_CHECK(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    KV_FUZZ_CHECK(listen(listener, 16) == 0);
    KV_FUZZ_CHECK(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port = ntohs(address.sin_port);
    return listener;
}
