/* see send_kdc.h */
// send_to_kdc: one request datagram to the KDCs of a realm and the first
// acceptable reply. Owns krb_udp_port (looked up once per run) and, for one
// call, the socket and the host list of the KDCs found so far. Does not
// read or check the reply's content. Callers: get_ad_tkt and tktmgr login;
// the route finder (kdc_route.cpp) takes its steps.
#include "kerberos/bytes.h"
#include "kerberos/krb.h"
#include "kerberos/send_kdc.h"
#include "kerberos/trace.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace k4 {

int16_t krb_udp_port = 0;

static const timeval timeout = {4, 0};
static const char *const prog = "send_to_kdc";

// Passes made over the whole host list after the first one.
static constexpr int RETRY_PASSES = 5;

// ------------------------------------------------------------- host list

static int fail_at = 0;  // allocations to go before the injected failure; 0: none

void send_kdc_fail_allocation(int nth) { fail_at = nth > 0 ? nth : 0; }

// Every allocation of the host list comes from here.
static void *list_alloc(std::size_t size)
{
    if (fail_at > 0 && --fail_at == 0)
        return nullptr;
    return std::malloc(size);
}

static void free_record(hostent *h)
{
    if (h->h_addr_list != nullptr) {
        std::free(h->h_addr_list[0]);
        std::free(h->h_addr_list);
    }
}

// Releases every record in use, then the array.
static void free_list(hostent *list)
{
    for (hostent *h = list; h->h_name != nullptr; ++h)
        free_record(h);
    std::free(list);
}

// A list of n_hosts records and its end record, all zero.
static hostent *new_list(int n_hosts)
{
    std::size_t size = sizeof(hostent) * static_cast<std::size_t>(n_hosts + 1);
    hostent *list = static_cast<hostent *>(list_alloc(size));
    if (list != nullptr)
        std::memset(list, 0, size);
    return list;
}

/* see send_kdc.h */
in_addr kdc_first_address(const hostent *host)
{
    in_addr a;
    std::memset(&a, 0, sizeof a);
    std::size_t len = host->h_length > 0 ? static_cast<std::size_t>(host->h_length) : 0;
    std::memcpy(&a, host->h_addr_list[0], len < sizeof a ? len : sizeof a);
    return a;
}

// Appends a private copy of host (its first address only) to *list, which
// holds n_hosts records. On success *list is the grown array and 1 comes
// back; when memory runs out, *list is left as it was and 0 comes back.
static int add_host(hostent **list, int n_hosts, const hostent *host)
{
    hostent *grown = new_list(n_hosts + 1);
    if (grown == nullptr)
        return 0;
    char **addrs = static_cast<char **>(list_alloc(sizeof(char *) * 2));
    char *addr = static_cast<char *>(list_alloc(sizeof(in_addr)));
    if (addrs == nullptr || addr == nullptr) {
        std::free(addrs);
        std::free(addr);
        std::free(grown);
        return 0;
    }
    in_addr a = kdc_first_address(host);
    std::memcpy(addr, &a, sizeof a);
    addrs[0] = addr;
    addrs[1] = nullptr;

    std::memcpy(grown, *list, sizeof(hostent) * static_cast<std::size_t>(n_hosts));
    grown[n_hosts] = *host;
    grown[n_hosts].h_aliases = nullptr;  // the lookup's, soon overwritten
    grown[n_hosts].h_addr_list = addrs;
    std::free(*list);
    *list = grown;
    return 1;
}

static void set_destination(sockaddr_in *to, const hostent *h)
{
    to->sin_family = static_cast<int16_t>(h->h_addrtype);
    std::memcpy(&to->sin_addr, h->h_addr_list[0], sizeof(in_addr));
}

// ------------------------------------------------------------ one attempt

// The number of "received packet from wrong host!": the address's first two
// bytes as one 16-bit number whose low byte is the first, on every host.
static unsigned wrong_host_number(const in_addr &a)
{
    rd_cursor c = rd_open(&a, sizeof a, 1);
    return rd_u16(&c);
}

// One attempt: send pkt to _to, wait for one datagram, accept it when it
// comes from the first address of a record of addrs. 1 when accepted.
static int send_recv(KTEXT pkt, KTEXT rpkt, int f, sockaddr_in *_to, hostent *addrs)
{
    if (_to->sin_family == K4_AF_INET)
        krb_trace(krb_debug, trace_to::out_flushed, "Sending message to %s...", inet_ntoa(_to->sin_addr));
    else
        krb_trace(krb_debug, trace_to::out_flushed, "Sending message...");

    int numsent = sendto(f, pkt->dat, pkt->length, 0, _to, sizeof(sockaddr_in));
    if (numsent != pkt->length) {
        krb_trace(krb_debug, trace_to::out, "sent only %d/%d\n", numsent, pkt->length);
        return 0;
    }
    krb_trace(krb_debug, trace_to::out_flushed, "Sent\nWaiting for reply...");

    fd_set readfds;
    fd_zero(&readfds);
    fd_set_bit(f, &readfds);
    errno = 0;
    int ready = select(f + 1, &readfds, nullptr, nullptr, &timeout);
    if (ready < 1 || !fd_isset(f, &readfds)) {
        int err = errno;
        krb_trace(krb_debug, trace_to::err, "select failed: readfds=%x: %s\n", readfds.fds_bits[0] & 0xffffu,
                  std::strerror(err));
        return 0;
    }

    sockaddr_in from;
    std::memset(&from, 0, sizeof from);
    int sin_size = sizeof(sockaddr_in);
    int got = recvfrom(f, rpkt->dat, MAX_KTXT_LEN, 0, &from, &sin_size);
    if (got < 0) {
        int err = errno;
        krb_trace(krb_debug, trace_to::err, "recvfrom: %s\n", std::strerror(err));
        return 0;
    }
    // The reply's reader refuses a reply whose own lengths run past this.
    rpkt->length = static_cast<int16_t>(got);
    krb_trace(krb_debug, trace_to::out_flushed, "received packet from %s\n", inet_ntoa(from.sin_addr));

    // "packet not from" names a listed host by its place in the list,
    // counting from 1 in the order the hosts were found: addresses may
    // repeat across hosts, places do not.
    int place = 1;
    for (hostent *h = addrs; h->h_name != nullptr; ++h, ++place) {
        if (std::memcmp(h->h_addr_list[0], &from.sin_addr, sizeof(in_addr)) == 0) {
            krb_trace(krb_debug, trace_to::out_flushed, "Received it\n");
            return 1;
        }
        krb_trace(krb_debug, trace_to::err, "packet not from %x\n", static_cast<unsigned>(place));
    }
    krb_trace(krb_debug, trace_to::err, "%s: received packet from wrong host! (%x)\n", "send_to_kdc(send_rcv)",
              wrong_host_number(from.sin_addr));
    return 0;
}

// ----------------------------------------------------------- the exchange

// The realm asked: the one given, else the local realm. KSUCCESS or SKDC_CANT.
static int realm_to_ask(const char *realm, char (&lrealm)[REALM_SZ])
{
    if (realm != nullptr) {
        std::size_t n = 0;
        for (; n < sizeof lrealm - 1 && realm[n] != '\0'; n++)
            lrealm[n] = realm[n];
        lrealm[n] = '\0';
    } else if (krb_get_lrealm(lrealm, 1) != KSUCCESS) {
        krb_trace(krb_debug, trace_to::err, "%s: can't get local realm\n", prog);
        return SKDC_CANT;
    }
    krb_trace(krb_debug, trace_to::out, "lrealm is %s\n", lrealm);
    return KSUCCESS;
}

/* see send_kdc.h */
bool kdc_services_port(uint16_t *net_port)
{
    servent *sp = getservbyname("kerberos", "udp");
    if (sp == nullptr)
        return false;
    *net_port = static_cast<uint16_t>(sp->s_port);
    return true;
}

// Looks up the KDC's port on the first call of the run. KSUCCESS or SKDC_CANT.
static int port_lookup()
{
    if (krb_udp_port != 0)
        return KSUCCESS;
    uint16_t net_port;
    if (!kdc_services_port(&net_port)) {
        krb_trace(krb_debug, trace_to::err, "%s: Can't get kerberos/udp service\n", prog);
        return SKDC_CANT;
    }
    // Kept in network order; the trace shows the stored value as it is.
    krb_udp_port = static_cast<int16_t>(net_port);
    krb_trace(krb_debug, trace_to::out, "krb_udp_port is %d\n", krb_udp_port);
    return KSUCCESS;
}

// What one call asks with: the request, where the reply goes, the socket,
// the destination and the hosts found so far.
namespace {
struct exchange {
    KTEXT pkt;
    KTEXT rpkt;
    int f;
    sockaddr_in to;
    hostent *hostlist;
    int n_hosts;
    int status;  // the first pass's outcome so far
};
}  // namespace

/* see send_kdc.h */
void kdc_walk_hosts(const char *realm, bool traced, kdc_host_visit visit, void *context)
{
    char krbhst[MAX_HSTNM];
    for (int i = 1; krb_get_krbhst(krbhst, realm, i) == KSUCCESS; ++i) {
        krb_trace(krb_debug && traced, trace_to::out_flushed, "Getting host entry for %s...", krbhst);
        hostent *host = gethostbyname(krbhst);
        // A record without a name would end the list early (and hide what
        // it holds from the release); one without an address cannot be asked.
        bool usable = host != nullptr && host->h_name != nullptr && host->h_addr_list != nullptr &&
                      host->h_addr_list[0] != nullptr;
        krb_trace(krb_debug && traced, trace_to::out_flushed, "%s.\n", usable ? "Got it" : "Didn't get it");
        if (visit(context, krbhst, usable ? host : nullptr))
            return;
    }
}

// The first pass: each host as it is found, accepting replies only from the
// hosts found so far. KSUCCESS on a reply, SKDC_CANT when memory runs out or
// no host is found, SKDC_RETRY otherwise; then every usable host found is in
// the list.
static bool ask_host(void *context, const char *, const hostent *host)
{
    exchange *x = static_cast<exchange *>(context);
    if (host == nullptr)
        return false;
    if (!add_host(&x->hostlist, x->n_hosts, host)) {
        x->status = SKDC_CANT;
        return true;
    }
    set_destination(&x->to, &x->hostlist[x->n_hosts]);
    ++x->n_hosts;
    x->to.sin_port = static_cast<uint16_t>(krb_udp_port);
    if (send_recv(x->pkt, x->rpkt, x->f, &x->to, x->hostlist)) {
        x->status = KSUCCESS;
        return true;
    }
    krb_trace(krb_debug, trace_to::out_flushed, "Timeout, error, or wrong descriptor\n");
    return false;
}

static int first_pass(exchange *x, const char *lrealm)
{
    x->status = SKDC_RETRY;
    kdc_walk_hosts(lrealm, true, ask_host, x);
    if (x->status != SKDC_RETRY)
        return x->status;
    if (x->n_hosts == 0) {
        krb_trace(krb_debug, trace_to::err, "%s: can't find any Kerberos host.\n", prog);
        return SKDC_CANT;
    }
    return SKDC_RETRY;
}

// The retry passes: every listed host in turn, any of them may answer; the
// port stays as the first pass set it. KSUCCESS or SKDC_RETRY.
static int retries(exchange *x)
{
    for (int retry = 0; retry < RETRY_PASSES; ++retry) {
        for (hostent *h = x->hostlist; h->h_name != nullptr; ++h) {
            set_destination(&x->to, h);
            if (send_recv(x->pkt, x->rpkt, x->f, &x->to, x->hostlist))
                return KSUCCESS;
        }
    }
    return SKDC_RETRY;
}

int send_to_kdc(KTEXT pkt, KTEXT rpkt, const char *realm)
{
    char lrealm[REALM_SZ];
    if (realm_to_ask(realm, lrealm) != KSUCCESS || port_lookup() != KSUCCESS)
        return SKDC_CANT;

    exchange x{pkt, rpkt, -1, {}, new_list(0), 0, SKDC_RETRY};
    std::memset(&x.to, 0, sizeof x.to);
    if (x.hostlist == nullptr)
        return SKDC_CANT;
    x.f = socket(K4_AF_INET, K4_SOCK_DGRAM, 0);
    if (x.f < 0) {
        krb_trace(krb_debug, trace_to::err, "%s: Can't open socket\n", prog);
        free_list(x.hostlist);
        return SKDC_CANT;
    }

    int retval = first_pass(&x, lrealm);
    if (retval == SKDC_RETRY)
        retval = retries(&x);

    soclose(x.f);
    free_list(x.hostlist);
    return retval;
}

}  // namespace k4
