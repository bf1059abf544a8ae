// Why KERBEROS_TICKETS names no area on Windows: what opening the section
// under the key anew says. The wording is report.cpp's family.
#include "tools/tktmgr/report.h"

#include <cerrno>

#include "kerberos/tf_util.h"
#include "platform/area.h"

namespace k4 {

/* see report.h */
int area_missing(uint32_t key)
{
    area_view view{};
    area_owner owner{};
    // Cleared first, so that an EACCES left by some earlier call cannot make a missing area look
    // like another user's.
    errno = 0;
    if (area_attach(key, 1, &view, &owner) == 0) {
        // Only EACCES means the area exists but is closed to this user; whatever else errno holds,
        // 0 included, is worded as an area that is not there.
        if (errno == EACCES)
            return report_failure("the ticket area with key %lu (KERBEROS_TICKETS) belongs to another user; make "
                                  "your own with: %s",
                                  static_cast<unsigned long>(key), create_command);
        return report_failure("there is no ticket area with key %lu (KERBEROS_TICKETS): it was destroyed or never "
                              "made; make one with: %s",
                              static_cast<unsigned long>(key), create_command);
    }
    // From here on the attach has succeeded, so view.size can be relied on. A section of exactly
    // TKT_HDR_SZ bytes passes this test.
    if (view.size < TKT_HDR_SZ)
        return report_failure("the section with key %lu (KERBEROS_TICKETS) is no ticket area: %lu bytes, less than "
                              "its %lu-byte header; make one with: %s",
                              static_cast<unsigned long>(key), static_cast<unsigned long>(view.size),
                              static_cast<unsigned long>(TKT_HDR_SZ),
                              create_command);
    // The section opens now and has room for a header, so nothing here tells why it was refused
    // before, and the message names no cause.
    return report_failure("the ticket area with key %lu (KERBEROS_TICKETS) cannot be used; make your own with: %s",
                          static_cast<unsigned long>(key), create_command);
}

}  // namespace k4
