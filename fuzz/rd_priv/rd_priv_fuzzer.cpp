// Arbitrary private messages for krb_rd_priv, in a heap buffer of exactly
// their size. The first byte picks how the rest is used: odd, the enciphered
// part is given in the clear and sealed here, so the checks behind the
// cipher are reached. Under AddressSanitizer any read or write outside the
// message stops the run; an accepted message must describe data inside it.
#include <cstdlib>
#include <memory>

#include "messages/fixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static msgs::clock_guard clock;
    static k4::des_key_schedule ks;
    static bool ready = k4::des_key_sched(msgs::svc_key.data(), ks) == 0;
    if (!ready)
        std::abort();

    std::size_t n = size - 1;
    std::unique_ptr<unsigned char[]> in(new unsigned char[n ? n : 1]);
    std::memcpy(in.get(), data + 1, n);
    if ((data[0] & 1) && n > 6)
        msgs::seal_blocks(in.get() + 6, n - 6, msgs::svc_key);

    const k4::sockaddr_in server = msgs::address(10, 0, 0, 200);
    const k4::sockaddr_in client = msgs::address(10, 0, 0, 5);
    k4::MSG_DAT m{};
    int32_t rc = k4::krb_rd_priv(in.get(), static_cast<uint32_t>(n), ks, msgs::svc_key.data(), &server, &client, &m);
    if (rc == 0) {
        // The data and the 9 bytes after it lie inside the message.
        if (m.app_data != in.get() + 10 || m.app_length > n || n - 10 - 9 < m.app_length)
            std::abort();
    } else if (rc != 37 && rc != 39 && rc != 40 && rc != 41) {
        std::abort();
    }
    return 0;
}
