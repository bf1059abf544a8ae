/* see tkt_owner.h */
#include "kerberos/tkt_owner.h"

#include "kerberos/krb.h"
#include "kerberos/trace.h"

namespace k4 {

/* see tkt_owner.h */
area_reason tkt_check_owner(const area_owner &o, bool loose_mode)
{
    // The first test that fails names the reason: an area of another user that is also open to
    // group gives foreign, not loose_mode.
    if (o.uid != o.user) {
        krb_trace(krb_debug, trace_to::err, "tf_init: ticket area belongs to uid %lu, not to uid %lu\n",
                  static_cast<unsigned long>(o.uid), static_cast<unsigned long>(o.user));
        return area_reason::foreign;
    }
    if (o.creator != o.user) {
        krb_trace(krb_debug, trace_to::err, "tf_init: ticket area was made by uid %lu, not by uid %lu\n",
                  static_cast<unsigned long>(o.creator), static_cast<unsigned long>(o.user));
        return area_reason::foreign_maker;
    }
    // 077 keeps the group and other bits: 0640 leaves 040 and is refused, 0600 leaves 0 and
    // passes. A mode of area_unknown has them all set, so it is refused too.
    if (!loose_mode && (o.mode & 077u) != 0) {
        krb_trace(krb_debug, trace_to::err, "tf_init: ticket area mode %04lo lets group or others in\n",
                  static_cast<unsigned long>(o.mode));
        return area_reason::loose_mode;
    }
    return area_reason::usable;
}

}  // namespace k4
