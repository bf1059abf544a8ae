// Writes an exact number of bytes to a stream socket, however many calls the
// socket library needs for them. Keeps no state. Called by krb_sendauth and
// krb_sendsvc.
#include "kerberos/krb.h"

namespace k4 {

/* see krb.h */
int krb_net_write(int fd, const char *buf, int len)
{
    int done = 0;
    while (done < len) {
        int put = sowrite(fd, buf + done, len - done);
        if (put < 0)
            return put;
        done += put;
    }
    return len;
}

}  // namespace k4
