/*
 * Implements the test socket calls with POSIX sockets. Each socket is the kernel's file
 * descriptor, and the results of accept, recv and send pass through unchanged, so -1 marks
 * failure.
 */
#include "support/Sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kv::test::sockets {

int ListenOnLoopback(int& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        throw std::runtime_error("socket");
    // Lets the address be bound again while earlier connections on it sit in TIME_WAIT.
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 asks the kernel for a free ephemeral port, and getsockname then reads back the one it
    // chose.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return fd;
}

int Accept(int listener)
{
    return ::accept(listener, nullptr, nullptr);
}

bool WaitReadable(int socket, int ms)
{
    pollfd entry{socket, POLLIN, 0};
    return ::poll(&entry, 1, ms) > 0;
}

long Receive(int socket, char* buffer, std::size_t size)
{
    return ::recv(socket, buffer, size, 0);
}

long Send(int socket, const char* data, std::size_t size)
{
    // MSG_NOSIGNAL keeps a write to a closed peer from raising SIGPIPE, so the call returns -1
    // instead.
    return ::send(socket, data, size, MSG_NOSIGNAL);
}

void ResetOnClose(int socket)
{
    // Linger on with a zero timeout makes close send a reset and drop any unsent data.
    const linger reset{1, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

void ShutdownAndClose(int socket)
{
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

void Close(int socket)
{
    ::close(socket);
}

} // namespace kv::test::sockets
