// Arbitrary answers to krb_sendauth's framing with mutual authentication,
// arriving over a socket pair whose far end is then shut, from a server
// whose ticket is in an in-memory store. An odd first byte means the private
// message after the 4-byte length is given in the clear and is sealed here,
// so the checksum comparison is reached. AddressSanitizer stops any access
// outside a buffer; the result must be one the call can give.
#include <sys/socket.h>

#include <cstdlib>

#include "messages/fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    static msgs::clock_guard clock;

    msgs::bytes answer(data + 1, data + size);
    if ((data[0] & 1) && answer.size() > 10)
        msgs::seal_blocks(answer.data() + 10, answer.size() - 10, msgs::new_key);

    msgs::one_cred_area area("quendel", "server", "R", msgs::new_key.data());

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        std::abort();
    if (!answer.empty() && ::write(sv[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size()))
        std::abort();
    ::shutdown(sv[1], SHUT_WR);

    k4::KTEXT_ST req{};
    req.length = 60;
    k4::MSG_DAT msg{};
    k4::CREDENTIALS cred{};
    k4::des_key_schedule sched{};
    const k4::sockaddr_in server = msgs::address(10, 0, 0, 200);
    const k4::sockaddr_in client = msgs::address(10, 0, 0, 5);
    int rc = k4::krb_sendauth(k4::K4_OPT_REQUEST_GIVEN | k4::K4_OPT_INSTANCE_AS_GIVEN | k4::K4_OPT_MUTUAL, sv[0], &req,
                              "quendel", "server", "R", 41, &msg, &cred, sched, &client, &server, "VERSION9");
    ::close(sv[0]);
    ::close(sv[1]);
    // 0 needs 42 in the four bytes after L. The shortest message that holds
    // them is 22 bytes: L = 3 and the sub-second byte as the checksum's last
    // (with L below 3 the address's first byte, 10, would have to be it).
    if (rc == 0 && answer.size() < 4 + 22)
        std::abort();
    if (rc < 0)
        std::abort();  // nothing is written to a closed socket here
    return 0;
}
