// The quendel client: proves its user's identity to the quendel service on a
// host, requires the server's proof in return (the checksum plus one), and
// prints the server's one reply. Owns the connected socket `sock`, closed by
// close_sockets at exit, and the diagnostic `dump`, which no path calls. All
// Kerberos work is krb_sendauth's; this module only turns its result into a
// message and an exit status.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kerberos/decimal.h"
#include "kerberos/krb.h"
#include "kerberos/wipe_rec.h"
#include "wipe/wipe.h"

namespace quendel {

static int sock;

// Standard output is flushed before anything goes to standard error, so the
// two read in the order things happened also when both go down one pipe
// (where standard output is fully buffered).
static void flush_before_error() { std::fflush(stdout); }

[[gnu::format(printf, 1, 2)]] static void error_line(const char *fmt, ...)
{
    flush_before_error();
    std::va_list ap;
    va_start(ap, fmt);
    std::vfprintf(stderr, fmt, ap);
    va_end(ap);
}

static void close_sockets()
{
    std::printf("\nClosing socket %d\n", sock);
    k4::soclose(sock);
}

// Appends the bytes at p to the file "dump": the header line, then each byte
// as a signed number and its character (graphic ones only), forty a line
// after a first line holding the first byte alone. Nothing happens when the
// file cannot be opened.
void dump(const char *hdr, const unsigned char *p, int len)
{
    std::FILE *f = std::fopen("dump", "a");
    if (f == nullptr)
        return;
    std::fprintf(f, "%s\n", hdr);
    for (int i = 0; i < len; i++) {
        unsigned char b = p[i];
        char shown = b >= 0x21 && b <= 0x7e ? static_cast<char>(b) : ' ';
        std::fprintf(f, "%3d%c%c", static_cast<signed char>(b), shown, i % 40 == 0 ? '\n' : ' ');
    }
    std::fprintf(f, "\n");
    std::fclose(f);
}

// Reports a failed socket call under label and ends the run.
[[noreturn]] static void socket_failure(const char *label)
{
    flush_before_error();
    k4::soperror(label);
    std::exit(1);
}

// The server's address from the service and host lookups, and a lasting copy
// of the host's official name (the lookup's own record is overwritten by the
// next one). Ends the run when either lookup fails.
static void find_server(const char *prog, const char *host, k4::sockaddr_in *sin, char **remote_host)
{
    std::memset(sin, 0, sizeof *sin);
    k4::servent *sp = k4::getservbyname("quendel", "tcp");
    if (sp == nullptr) {
        error_line("unknown service %s/tcp; check /etc/services\n", "quendel");
        std::exit(1);
    }
    sin->sin_port = static_cast<uint16_t>(sp->s_port);
    sin->sin_family = k4::K4_AF_INET;

    k4::hostent *hp = k4::gethostbyname(host);
    if (hp == nullptr) {
        error_line("unknown host %s\n", host);
        std::exit(1);
    }
    std::size_t name_len = std::strlen(hp->h_name);
    *remote_host = static_cast<char *>(std::malloc(name_len + 1));
    if (*remote_host == nullptr) {
        error_line("%s: out of memory\n", prog);
        std::exit(1);
    }
    std::memcpy(*remote_host, hp->h_name, name_len + 1);
    sin->sin_family = static_cast<int16_t>(hp->h_addrtype);
    std::size_t addr_len = hp->h_length > 0 ? static_cast<std::size_t>(hp->h_length) : 0;
    std::memcpy(&sin->sin_addr.s_addr, hp->h_addr_list[0],
                addr_len < sizeof sin->sin_addr.s_addr ? addr_len : sizeof sin->sin_addr.s_addr);
}

// Opens sock, connected to sin, and reads this end's address into lsin. From
// here on every exit closes the socket.
static void connect_server(const k4::sockaddr_in *sin, k4::sockaddr_in *lsin)
{
    sock = k4::socket(k4::K4_AF_INET, k4::K4_SOCK_STREAM, 0);
    if (sock < 0)
        socket_failure("socket");
    std::atexit(close_sockets);

    if (k4::connect(sock, sin, sizeof *sin) < 0)
        socket_failure("connect");
    int namelen = sizeof *lsin;
    if (k4::getsockname(sock, lsin, &namelen) < 0)
        socket_failure("getsockname");
}

// Mutual authentication on sock; ends the run when it fails.
static void authenticate(const char *prog, char *remote_host, int32_t cksum, k4::sockaddr_in *lsin,
                         k4::sockaddr_in *sin)
{
    k4::KTEXT_ST ticket;
    k4::CREDENTIALS cred;
    cred.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    k4::des_key_schedule sched;
    k4::MSG_DAT msg_data;
    int32_t authopts = k4::K4_OPT_MUTUAL;
    int status = k4::krb_sendauth(authopts, sock, &ticket, "quendel", remote_host, nullptr,
                                  static_cast<uint32_t>(cksum), &msg_data, &cred, sched, lsin, sin, "VERSION9");
    // The session key and its schedule have served once the answer is checked.
    k4::krb_wipe_cred(&cred);
    k4::krb_wipe(sched, sizeof sched);
    if (status != k4::KSUCCESS) {
        error_line("%s: cannot authenticate to server: %s\n", prog, k4::krb_err_text(status));
        std::exit(1);
    }
}

// One read of the server's reply, printed up to its first zero byte.
static void print_reply()
{
    char buf[512];
    std::fflush(stdout);  // the traces come before the wait for the reply
    int status = k4::soread(sock, buf, sizeof buf);
    if (status < 0)
        socket_failure("read");
    const void *nul = std::memchr(buf, 0, static_cast<std::size_t>(status));
    std::size_t shown =
        nul ? static_cast<std::size_t>(static_cast<const char *>(nul) - buf) : static_cast<std::size_t>(status);
    std::printf("The server says:\n");
    std::fwrite(buf, 1, shown, stdout);
    std::printf("\n");
}

static int run(int argc, char **argv)
{
    k4::krb_debug = 1;
    k4::krb_ap_req_debug = 1;
    k4::des_debug = 3;

    if (argc != 3) {
        error_line("usage: %s <hostname> <checksum>\n", argv[0]);
        std::exit(1);
    }
    int32_t cksum = static_cast<int32_t>(k4::decimal_low32(argv[2]));

    k4::sockaddr_in sin;
    static char *remote_host;  // kept for the whole run
    find_server(argv[0], argv[1], &sin, &remote_host);
    k4::sockaddr_in lsin;
    connect_server(&sin, &lsin);
    authenticate(argv[0], remote_host, cksum, &lsin, &sin);
    print_reply();
    std::exit(0);
}

}  // namespace quendel

int main(int argc, char **argv) { return quendel::run(argc, argv); }
