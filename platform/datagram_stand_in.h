// A stand-in for the host's datagram sockets, so that tests and fuzz targets
// run the whole KDC exchange in-process: while one is installed, a datagram
// socket is the stand-in's descriptor, and sendto, select, recvfrom and
// soclose on it are answered by the stand-in, never by the host; nothing
// waits. Stream sockets and every other descriptor are the host's as ever.
// The library's own: not installed; the programs never install one.
#ifndef K4_PLATFORM_DATAGRAM_STAND_IN_H
#define K4_PLATFORM_DATAGRAM_STAND_IN_H

#include "platform/platform.h"

namespace k4 {

struct datagram_stand_in {
    // A datagram of len bytes sent to `to`: the count to report as sent.
    int (*send)(const unsigned char *buf, int len, const sockaddr_in *to);
    // Whether a datagram waits to be received; when none does, select
    // reports its time-out at once.
    bool (*ready)();
    // The waiting datagram: at most cap bytes of it copied to buf and its
    // sender to *from; the count copied, or negative for a failed receive.
    int (*receive)(unsigned char *buf, int cap, sockaddr_in *from);
};

// The descriptor of every stand-in socket: the last one a read set holds,
// out of the way of the descriptors a test process has open.
constexpr int STAND_IN_FD = 127;

// Installs the stand-in (null: the host's sockets again) and returns the one
// it replaces. The stand-in must outlive its installation.
const datagram_stand_in *set_datagram_stand_in(const datagram_stand_in *stand_in);

// Stand-in sockets opened and not yet closed since the installation, so a
// test can tell that every path closes its socket.
int datagram_stand_in_open();

}  // namespace k4

#endif
