#pragma once

#include <cstddef>

// The few socket calls the test servers make: POSIX sockets on Linux (SocketsPosix.cpp), Winsock on
// Windows (SocketsWinsock.cpp). A socket is an int on both; Winsock's handles fit in 32 bits.
namespace kv::test::sockets {

// A listening TCP socket on 127.0.0.1 with an ephemeral port, written to `port`. Throws on failure.
int ListenOnLoopback(int& port);
// A connection waiting on `listener`, or -1.
int Accept(int listener);
// True when data (or the peer's close) is there to read within `ms`.
bool WaitReadable(int socket, int ms);
// Bytes read, 0 when the peer closed, below 0 on failure.
long Receive(int socket, char* buffer, std::size_t size);
// Bytes sent, at most `size`; below 1 when the peer is gone. Never raises a signal.
long Send(int socket, const char* data, std::size_t size);
// Closing the socket then resets the connection instead of ending it in order.
void ResetOnClose(int socket);
// Ends both directions, then closes.
void ShutdownAndClose(int socket);
void Close(int socket);

} // namespace kv::test::sockets
