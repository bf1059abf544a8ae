/* see wipe_rec.h */
// The record wipes of wipe_rec.h over the one wipe of wipe/wipe.h.
// Keeps nothing. Called by the request builder, the service-ticket request,
// the ticket store's name lookup and the client.
#include "kerberos/wipe_rec.h"

#include <cstddef>

#include "wipe/wipe.h"

namespace k4 {

/* see wipe_rec.h */
void krb_wipe_ktext(KTEXT_ST *t)
{
    std::size_t n = sizeof t->dat;
    if (t->length >= 0 && t->length <= MAX_KTXT_LEN)
        n = (static_cast<std::size_t>(t->length) + 7) / 8 * 8;
    if (n > sizeof t->dat)
        n = sizeof t->dat;
    krb_wipe(t->dat, n);
    krb_wipe(&t->length, sizeof t->length);
}

/* see wipe_rec.h */
void krb_wipe_cred(CREDENTIALS *c)
{
    // The fields before the ticket (names, session key, lifetime, key
    // version), the ticket, then the fields after it.
    auto *bytes = reinterpret_cast<unsigned char *>(c);
    krb_wipe(bytes, offsetof(CREDENTIALS, ticket_st));
    krb_wipe_ktext(&c->ticket_st);
    krb_wipe(&c->ticket_st.mbz, sizeof c->ticket_st.mbz);
    const std::size_t after = offsetof(CREDENTIALS, ticket_st) + sizeof c->ticket_st;
    krb_wipe(bytes + after, sizeof *c - after);
}

}  // namespace k4
