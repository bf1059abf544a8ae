/* see destroy.h */
// The wipe and the removal are the library's ticket store's
// (kerberos/tf_util.h); this command only finds the area and words failures.
#include "tools/tktmgr/destroy.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kerberos/krb.h"
#include "kerberos/tkt_lifecycle.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

/* see destroy.h */
int cmd_destroy(int argc, char **argv)
{
    if (argc != 1)
        return unexpected_argument("destroy", argv[1]);
    named_area area;
    if (!find_named_area(&area, area_purpose::destroy))
        return exit_failure;
    switch (int r = k4::tkt_destroy()) {
    case k4::KSUCCESS:
        if (k4::tf_left_open(area.key))
            std::fprintf(stderr,
                         "tktmgr: the ticket area with key %lu is wiped and removed, but another program still has "
                         "it open: the key names its empty section until that program ends\n",
                         static_cast<unsigned long>(area.key));
        return 0;
    case k4::NO_TKT_FIL:
        return area_unusable(area.key, area_purpose::destroy);
    case k4::KFAILURE:
        return report_failure("cannot remove the ticket area with key %lu: %s", static_cast<unsigned long>(area.key),
                              std::strerror(errno));
    default:
        return area_failure(r, area.key);
    }
}

}  // namespace tktmgr
