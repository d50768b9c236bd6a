/*
 * Implements the test socket calls on Winsock, casting each SOCKET handle to and from int. Winsock
 * is started once, lazily, by ListenOnLoopback. That is the only call here that creates a socket
 * from nothing; the others take sockets that came from it or from Accept, so they rely on that
 * start having happened.
 */
#include "support/Sockets.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace kv::test::sockets {

namespace {

SOCKET Handle(int socket)
{
    return static_cast<SOCKET>(socket);
}

void EnsureStarted()
{
    // The lambda runs once per process as a static initialiser, so WSAStartup is called a single
    // time. A failed start throws on this call and on every later one.
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        throw std::runtime_error("WSAStartup");
}

// Winsock's recv and send take an int length, so larger sizes are cut to INT_MAX. For example,
// 5,000,000,000 becomes 2,147,483,647, and SendAll's loop sends the rest.
int Clamp(std::size_t size)
{
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

} // namespace

int ListenOnLoopback(int& port)
{
    EnsureStarted();
    const SOCKET handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (handle == INVALID_SOCKET)
        throw std::runtime_error("socket");
    // Windows lets SO_REUSEADDR share a port that is in use, so it is left off; ports come from the system.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    // getsockname writes back the bound address, including the ephemeral port the system picked
    // for port 0.
    int length = sizeof address;
    if (::bind(handle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(handle, 16) != 0
        || ::getsockname(handle, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::closesocket(handle);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return static_cast<int>(handle);
}

int Accept(int listener)
{
    const SOCKET handle = ::accept(Handle(listener), nullptr, nullptr);
    // INVALID_SOCKET is mapped to -1 so callers test the same value as on POSIX.
    return handle == INVALID_SOCKET ? -1 : static_cast<int>(handle);
}

bool WaitReadable(int socket, int ms)
{
    WSAPOLLFD entry{};
    entry.fd = Handle(socket);
    // POLLRDNORM waits for ordinary data to read.
    entry.events = POLLRDNORM;
    return ::WSAPoll(&entry, 1, ms) > 0;
}

long Receive(int socket, char* buffer, std::size_t size)
{
    return ::recv(Handle(socket), buffer, Clamp(size), 0);
}

long Send(int socket, const char* data, std::size_t size)
{
    // No flag is passed, because Windows raises no signal for a write to a closed peer.
    return ::send(Handle(socket), data, Clamp(size), 0);
}

void ResetOnClose(int socket)
{
    const linger reset{1, 0};
    ::setsockopt(Handle(socket), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&reset), sizeof reset);
}

void ShutdownAndClose(int socket)
{
    ::shutdown(Handle(socket), SD_BOTH);
    ::closesocket(Handle(socket));
}

void Close(int socket)
{
    ::closesocket(Handle(socket));
}

} // namespace kv::test::sockets
