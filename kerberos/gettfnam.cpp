// Whose ticket store it is: the principal's name and instance and the realm
// of the first credential. Keeps no state; opens and closes the store within
// the call. Called by krb_get_tf_realm and by the protocol modules.
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tf_util.h"
#include "kerberos/wipe_rec.h"

namespace k4 {

// Reads the names and the first credential into c, which the caller wipes.
static int read_first(const char *ticket_file, char *name, char *instance, char *realm, CREDENTIALS &c)
{
    int r = tf_init(ticket_file, 0);
    if (r != KSUCCESS)
        return r;
    if ((r = tf_get_pname(c.pname)) != KSUCCESS)
        return r;
    if ((r = tf_get_pinst(c.pinst)) != KSUCCESS)
        return r;
    if (name != nullptr)
        std::strcpy(name, c.pname);
    if (instance != nullptr)
        std::strcpy(instance, c.pinst);
    r = tf_get_cred(&c);
    if (r == KSUCCESS) {
        if (realm != nullptr)
            std::strcpy(realm, c.realm);
        tf_close();
        return KSUCCESS;
    }
    // -1: a principal but no credential; the store has closed itself.
    return r == -1 ? KFAILURE : r;
}

/* see krb.h */
int krb_get_tf_fullname(const char *ticket_file, char *name, char *instance, char *realm)
{
    // Only the realm is wanted, but the record read for it carries the
    // credential's session key: it must not stay behind on the stack.
    CREDENTIALS c;
    c.ticket_st.length = 0;  // what the wipe counts, if nothing fills it
    int r = read_first(ticket_file, name, instance, realm, c);
    krb_wipe_cred(&c);
    return r;
}

}  // namespace k4
