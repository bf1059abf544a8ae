// Application requests made by hand for the tests of a server: the clear
// ticket of a sealed one, and a request sealed from a clear ticket and
// authenticator (the ticket in the service's key, the authenticator in the
// ticket's session key), with the library's own records and DES. The tests
// change a field of a request the KDC issued and see what the server says.
#ifndef K4_TESTS_SUPPORT_REQUESTS_H
#define K4_TESTS_SUPPORT_REQUESTS_H

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kerberos/ap_msg.h"
#include "kerberos/krb.h"

namespace k4 {
extern char k_char[64];  // the key schedule's scratch
}

namespace k4test {

// Seals (encrypt 1) or opens (0) whole blocks in place. The key's bits,
// which the schedule leaves spread in its scratch, are cleared again: they
// are the test's, not the library's.
inline bool pcbc(unsigned char *p, std::size_t n, const unsigned char *key, int encrypt)
{
    k4::des_key_schedule ks;
    if (k4::des_key_sched(key, ks) != 0)
        return false;
    k4::des_pcbc_encrypt(p, p, static_cast<int32_t>(n), ks, key, encrypt);
    std::memset(ks, 0, sizeof ks);
    std::memset(k4::k_char, 0, sizeof k4::k_char);
    return true;
}

// The clear fields of a ticket sealed in service_key: 0, or 31.
inline int open_ticket(const k4::KTEXT_ST &sealed, const unsigned char *service_key, k4::ap_ticket_fields *out)
{
    k4::KTEXT_ST plain = sealed;
    if (plain.length <= 0 || !pcbc(plain.dat, static_cast<std::size_t>(plain.length), service_key, 0))
        return k4::RD_AP_UNDEC;
    int status = k4::ap_parse_ticket(plain.dat, static_cast<std::size_t>(plain.length), out);
    std::memset(&plain, 0, sizeof plain);
    return status;
}

// The authenticator of the ticket's client at the local clock (the
// sub-second byte one past the clock's, so that it is not the one of a
// request just made).
inline k4::ap_authent_fields authent_of(const k4::ap_ticket_fields &t, uint32_t checksum)
{
    k4::timeval now{};
    k4::gettimeofday(&now, nullptr);
    k4::ap_authent_fields a{};
    std::strcpy(a.pname, t.pname);
    std::strcpy(a.pinst, t.pinst);
    std::strcpy(a.prealm, t.prealm);
    a.checksum = checksum;
    a.usec = static_cast<uint8_t>(now.tv_usec + 1);
    a.time = now.tv_sec;
    return a;
}

// The request of this host's order for the service of key version kvno in
// realm, or null when a part does not fit.
inline std::unique_ptr<k4::KTEXT_ST> seal_request(const k4::ap_ticket_fields &t, const k4::ap_authent_fields &a,
                                                  const unsigned char *service_key, int kvno, const std::string &realm)
{
    auto ticket = std::make_unique<k4::KTEXT_ST>();
    auto authent = std::make_unique<k4::KTEXT_ST>();
    if (k4::ap_build_ticket(&t, ticket.get()) != 0 ||
        k4::ap_build_authent(&a, k4::host_byte_order(), authent.get()) != 0 ||
        !pcbc(ticket->dat, static_cast<std::size_t>(ticket->length), service_key, 1) ||
        !pcbc(authent->dat, static_cast<std::size_t>(authent->length), t.session, 1))
        return nullptr;
    k4::ap_request_fields r{k4::host_byte_order(),
                            static_cast<uint8_t>(kvno),
                            realm.c_str(),
                            ticket->dat,
                            static_cast<std::size_t>(ticket->length),
                            authent->dat,
                            static_cast<std::size_t>(authent->length)};
    auto out = std::make_unique<k4::KTEXT_ST>();
    if (k4::ap_build_request(&r, out.get()) != 0)
        return nullptr;
    return out;
}

// The n request bytes at req in the framing a client sends them in:
// "AUTHV0.1", the application's 8-byte version, the length in 4 bytes (most
// significant first), the request.
inline std::vector<unsigned char> framed_request(const unsigned char *req, std::size_t n)
{
    std::vector<unsigned char> frame(20 + n);
    std::memcpy(frame.data(), "AUTHV0.1VERSION9", 16);
    for (int i = 0; i < 4; i++)
        frame[16 + static_cast<std::size_t>(i)] = static_cast<unsigned char>(n >> (24 - 8 * i));
    std::memcpy(frame.data() + 20, req, n);
    return frame;
}

}  // namespace k4test

#endif
