/* The floor of the whole-run benchmark: the socket work of one client run and
 * nothing else, in the client's order: one TCP connection; while it stands,
 * one optional UDP request and its reply; then the same writes on the
 * connection, the length-prefixed answer and one reply read, then exit. No
 * Kerberos and no DES work; plain C, so that the client's cost is measured
 * against the bare cost of a process doing its I/O. Called by
 * bench/wholerun.sh with bytes it recorded from a real client run. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

static void
usage(void)
{
    fprintf(stderr, "usage: k4-floor [-u ADDR:PORT HEX] -t ADDR:PORT HEX...\n");
    exit(2);
}

static void
fail(const char *what)
{
    perror(what);
    exit(1);
}

static void
parse_addr(const char *text, struct sockaddr_in *sin)
{
    char host[64];
    const char *colon = strrchr(text, ':');
    char *end;
    long port;

    if (colon == NULL || (size_t)(colon - text) >= sizeof host)
        usage();
    memcpy(host, text, (size_t)(colon - text));
    host[colon - text] = '\0';
    port = strtol(colon + 1, &end, 10);
    if (*end != '\0' || port <= 0 || port > 65535)
        usage();
    memset(sin, 0, sizeof *sin);
    sin->sin_family = AF_INET;
    sin->sin_port = htons((unsigned short)port);
    if (inet_pton(AF_INET, host, &sin->sin_addr) != 1)
        usage();
}

static int
nibble(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    usage();
    return 0;
}

/* Decodes HEX into buf; returns the byte count. Cheap on purpose: the floor
 * should cost no more than its I/O. */
static size_t
unhex(const char *hex, unsigned char *buf, size_t size)
{
    size_t len = strlen(hex), i;

    if (len % 2 != 0 || len / 2 > size)
        usage();
    for (i = 0; i < len / 2; i++)
        buf[i] = (unsigned char)(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return len / 2;
}

static void
read_exact(int fd, unsigned char *buf, size_t len)
{
    size_t got = 0;

    while (got < len) {
        ssize_t n = read(fd, buf + got, len - got);
        if (n <= 0)
            fail("read");
        got += (size_t)n;
    }
}

static void
udp_exchange(const struct sockaddr_in *to, const unsigned char *req, size_t len)
{
    unsigned char reply[1250];
    struct timeval wait = {4, 0};
    fd_set readable;
    int fd = socket(AF_INET, SOCK_DGRAM, 0);

    if (fd < 0)
        fail("socket");
    if (sendto(fd, req, len, 0, (const struct sockaddr *)to, sizeof *to) != (ssize_t)len)
        fail("sendto");
    FD_ZERO(&readable);
    FD_SET(fd, &readable);
    if (select(fd + 1, &readable, NULL, NULL, &wait) != 1)
        fail("select");
    if (recvfrom(fd, reply, sizeof reply, 0, NULL, NULL) < 0)
        fail("recvfrom");
    close(fd);
}

int
main(int argc, char **argv)
{
    static unsigned char buf[1250];
    struct sockaddr_in kdc, server, local;
    socklen_t local_len = sizeof local;
    unsigned char lenword[4];
    char reply[513];
    uint32_t answer_len;
    size_t udp_len = 0;
    ssize_t n;
    int i = 1, fd;

    if (i + 2 < argc && strcmp(argv[i], "-u") == 0) {
        parse_addr(argv[i + 1], &kdc);
        udp_len = unhex(argv[i + 2], buf, sizeof buf);
        i += 3;
    }
    if (i + 2 >= argc || strcmp(argv[i], "-t") != 0)
        usage();
    parse_addr(argv[i + 1], &server);
    i += 2;

    /* In the client's order: the connection stands while the KDC is asked. */
    fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        fail("socket");
    if (connect(fd, (const struct sockaddr *)&server, sizeof server) < 0)
        fail("connect");
    if (getsockname(fd, (struct sockaddr *)&local, &local_len) < 0)
        fail("getsockname");
    if (udp_len > 0)
        udp_exchange(&kdc, buf, udp_len);
    for (; i < argc; i++) {
        size_t len = unhex(argv[i], buf, sizeof buf);
        if (write(fd, buf, len) != (ssize_t)len)
            fail("write");
    }
    read_exact(fd, lenword, sizeof lenword);
    answer_len = ((uint32_t)lenword[0] << 24) | ((uint32_t)lenword[1] << 16) |
                 ((uint32_t)lenword[2] << 8) | lenword[3];
    if (answer_len > sizeof buf)
        fail("answer length");
    read_exact(fd, buf, answer_len);
    n = read(fd, reply, 512);
    if (n < 0)
        fail("read");
    reply[n] = '\0';
    printf("The server says:\n%s\n", reply);
    close(fd);
    return 0;
}
