// The platform's interface after the host's own socket headers: the host's
// macros (AF_INET and friends, and in an optimising build the byte-order
// calls) must not rename or break our declarations, so the tools and tests
// may include ours in any order.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/platform.h"

TEST(HostHeadersFirst, PlatformNamesKeepTheirMeaning)
{
    EXPECT_EQ(k4::K4_AF_INET, 2);
    EXPECT_EQ(k4::K4_SOCK_STREAM, 1);
    EXPECT_EQ(k4::K4_SOCK_DGRAM, 2);
    // In parentheses: here the host's macro of the same name may be in force.
    const uint32_t n = (k4::htonl)(0x01020304u);
    const auto *b = reinterpret_cast<const unsigned char *>(&n);
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(b[3], 4);
    EXPECT_EQ((k4::ntohl)(n), 0x01020304u);
    EXPECT_EQ((k4::ntohs)((k4::htons)(0x0102)), 0x0102);
    int fd = k4::socket(k4::K4_AF_INET, k4::K4_SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    k4::soclose(fd);
}
