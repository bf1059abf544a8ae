// What the two host halves of the socket interface (net.cpp on POSIX,
// net_win.cpp on Windows) share: the read set's size and the datagram
// stand-in of the tests. Platform-internal: only those two include it.
#ifndef K4_PLATFORM_NET_SHARED_H
#define K4_PLATFORM_NET_SHARED_H

#include "platform/platform.h"

namespace k4 {

// Descriptors a read set can hold: 0 to FD_BITS - 1.
constexpr int FD_BITS = 32 * 4;

// The stand-in's share of each call, for descriptor fd (see
// platform/datagram_stand_in.h). Each returns true when the stand-in has
// answered the call, with the result in *result; false leaves it to the host.
bool stand_in_socket(int type, int *result);
bool stand_in_sendto(int fd, const void *buf, int len, const sockaddr_in *to, int *result);
bool stand_in_recvfrom(int fd, void *buf, int len, sockaddr_in *from, int *fromlen, int *result);
bool stand_in_select(int nfds, fd_set *readfds, int *result);
bool stand_in_close(int fd, int *result);

}  // namespace k4

#endif
