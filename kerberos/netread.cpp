// Reads an exact number of bytes from a stream socket, however the peer's
// writes arrive in pieces. Keeps no state and does not interpret the bytes.
// Called by krb_sendauth.
#include "kerberos/krb.h"

namespace k4 {

/* see krb.h */
int krb_net_read(int fd, char *buf, int len)
{
    int total = 0;
    while (total < len) {
        int got = soread(fd, buf + total, len - total);
        if (got < 0)
            return got;
        if (got == 0)
            break;  // the peer closed: what arrived is all there is
        total += got;
    }
    return total;
}

}  // namespace k4
