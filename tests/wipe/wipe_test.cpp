// The wipe touches exactly the bytes it is given, at any alignment. Included
// after the host's own headers, as the tools include it: it must still
// compile and mean the same.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "wipe/wipe.h"

TEST(Wipe, ZeroesExactlyTheBytesNamed)
{
    struct wipe_case {
        std::size_t offset, length;
    };
    // Odd offsets and lengths too: nothing before or after may change.
    const wipe_case cases[] = {{0, 0}, {0, 1}, {3, 5}, {1, 31}, {7, 64}, {0, 100}};
    for (const wipe_case &c : cases) {
        std::array<unsigned char, 100> buf;
        buf.fill(0xA5);
        k4::krb_wipe(buf.data() + c.offset, c.length);
        for (std::size_t i = 0; i < buf.size(); i++) {
            const bool inside = i >= c.offset && i < c.offset + c.length;
            EXPECT_EQ(buf[i], inside ? 0 : 0xA5) << "offset " << c.offset << " length " << c.length << " byte " << i;
        }
    }
    k4::krb_wipe(nullptr, 0);  // nothing to wipe: no access at all
}
