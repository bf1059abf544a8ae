// k4-hello: a small client of the quendel service, built on the installed
// libk4 alone. It says whose tickets it uses, proves that identity to the
// service on a host, requires the server's proof in return (mutual
// authentication: the checksum plus one) and prints the server's reply.
//
//     k4-hello HOST [CHECKSUM]
//
// The ticket area comes from KERBEROS_TICKETS, the realm configuration from
// KRB_CONF, as for every program of the suite. Exit status 0 on success, 1
// on any failure, with one line on standard error saying what failed.
#include <k4/krb.h>
#include <k4/wipe.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int fail(const char *what, const char *detail)
{
    std::fprintf(stderr, "k4-hello: %s: %s\n", what, detail);
    return 1;
}

// Connects to the quendel service of the host; the socket, or -1 after
// saying why not. `server` and `local` receive the connection's two ends.
int connect_to(const char *host, k4::sockaddr_in *server, k4::sockaddr_in *local)
{
    k4::servent *sp = k4::getservbyname("quendel", "tcp");
    if (sp == nullptr) {
        fail("unknown service quendel/tcp", "add it to the services file (or to the one KRB_SERVICES names)");
        return -1;
    }
    k4::hostent *hp = k4::gethostbyname(host);
    if (hp == nullptr || hp->h_length != 4) {
        fail(host, "unknown host");
        return -1;
    }
    std::memset(server, 0, sizeof *server);
    server->sin_family = k4::K4_AF_INET;
    server->sin_port = static_cast<uint16_t>(sp->s_port);
    std::memcpy(&server->sin_addr.s_addr, hp->h_addr_list[0], 4);

    int fd = k4::socket(k4::K4_AF_INET, k4::K4_SOCK_STREAM, 0);
    if (fd < 0) {
        fail("socket", std::strerror(errno));
        return -1;
    }
    int len = sizeof *local;
    if (k4::connect(fd, server, sizeof *server) < 0 || k4::getsockname(fd, local, &len) < 0) {
        fail(host, std::strerror(errno));
        k4::soclose(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: k4-hello HOST [CHECKSUM]\n");
        return 1;
    }
    const char *host = argv[1];
    uint32_t checksum = 0;
    if (argc == 3) {
        char *end = nullptr;
        errno = 0;
        unsigned long v = std::strtoul(argv[2], &end, 10);
        if (argv[2][0] < '0' || argv[2][0] > '9' || *end != '\0' || errno != 0 || v > 0xffffffffUL)
            return fail(argv[2], "the checksum is a decimal number from 0 to 4294967295");
        checksum = static_cast<uint32_t>(v);
    }

    char name[k4::ANAME_SZ], instance[k4::INST_SZ], realm[k4::REALM_SZ];
    int status = k4::krb_get_tf_fullname(nullptr, name, instance, realm);
    if (status != k4::KSUCCESS)
        return fail("no tickets to use (log in with tktmgr login first)", k4::krb_err_text(status));
    std::printf("k4-hello: %s%s%s@%s\n", name, instance[0] ? "." : "", instance, realm);

    k4::sockaddr_in server, local;
    int fd = connect_to(host, &server, &local);
    if (fd < 0)
        return 1;

    k4::KTEXT_ST ticket;
    k4::CREDENTIALS cred;
    k4::des_key_schedule schedule;
    k4::MSG_DAT answer;
    status = k4::krb_sendauth(k4::K4_OPT_MUTUAL, fd, &ticket, "quendel", host, nullptr, checksum, &answer, &cred,
                              schedule, &local, &server, "VERSION9");
    // The session key and its schedule are secrets; they have served.
    k4::krb_wipe(&cred, sizeof cred);
    k4::krb_wipe(schedule, sizeof schedule);
    if (status != k4::KSUCCESS) {
        k4::soclose(fd);
        return fail("cannot authenticate to the server", k4::krb_err_text(status));
    }

    char reply[512];
    int n = k4::krb_net_read(fd, reply, sizeof reply - 1);
    k4::soclose(fd);
    if (n < 0)
        return fail("no reply from the server", std::strerror(errno));
    reply[n] = '\0';
    std::printf("k4-hello: the server says: %s\n", reply);
    return 0;
}
