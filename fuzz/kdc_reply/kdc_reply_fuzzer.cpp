// Arbitrary KDC replies for get_ad_tkt, after a real request built from an
// in-memory store holding a ticket-granting ticket, through the real
// send_to_kdc: a stand-in behind the platform's datagram calls answers every
// datagram with the reply. The first byte picks how the rest is used: bit 0,
// the reply's enciphered part is given in the clear and sealed here, so the
// parse behind the cipher is reached; bit 1, the reply comes from an address
// that is no KDC of the realm. AddressSanitizer stops any access outside a
// buffer; the checks below catch a reply taken although it cannot be right,
// a datagram too many, a socket or lock left behind, and keys left in module
// storage.
#include <cstdlib>

#include "kerberos/getadtkt.h"
#include "kerberos/mk_req.h"
#include "messages/fixture.h"
#include "messages/stand_in_kdc.h"

namespace {

void fail_if(bool bad)
{
    if (bad)
        std::abort();
}

// Attempts send_to_kdc makes at one silent or refused host: one in the first
// pass and one in each of the five retry passes.
constexpr int attempts_per_host = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static msgs::clock_guard clock;
    msgs::use_one_kdc_realm();
    const bool stranger = (data[0] & 2) != 0;

    msgs::bytes reply(data + 1, data + size);
    if (data[0] & 1)
        msgs::seal_cipher_part(reply, msgs::tgt_key);

    msgs::stand_in_kdc kdc(reply.data(), reply.size(), msgs::kdc_address(stranger));
    msgs::one_cred_area area("krbtgt", "R", "R", msgs::tgt_key.data());
    uint16_t eof = area.eof();

    int rc = k4::get_ad_tkt("quendel", "host", "R", 96);

    // A reply from a stranger is never taken: every attempt is made, and
    // the exchange gives up. One from the KDC ends the exchange at once.
    fail_if(stranger ? rc != k4::SKDC_RETRY || kdc.sent() != attempts_per_host : kdc.sent() != 1);
    fail_if(k4::datagram_stand_in_open() != 0);
    // A credential is saved only by a call that succeeds, and a call
    // succeeds without saving only on an error reply carrying code 0.
    bool saved = area.eof() != eof;
    fail_if(saved && rc != 0);
    fail_if(rc == 0 && !saved && !(reply.size() >= 2 && (reply[1] & ~1) == k4::K4_MSG_ERROR_REPLY));
    fail_if(area.sema() != 0);
    fail_if(!msgs::all_zero(&k4::getadtkt_cip_st(), sizeof(k4::KTEXT_ST)));
    fail_if(!msgs::all_zero(k4::mk_req_key_s(), sizeof(k4::des_key_schedule)));
    fail_if(msgs::holds(&k4::getadtkt_pkt_st(), sizeof(k4::KTEXT_ST), msgs::tgt_key));
    return 0;
}
