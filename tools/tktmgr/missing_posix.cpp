// Why KERBEROS_TICKETS names no area on POSIX: the System V segment under
// the key, as the host describes it. The wording is report.cpp's family.
#include "tools/tktmgr/report.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>

#include "kerberos/tf_util.h"

namespace k4 {

/* see report.h */
int area_missing(uint32_t key)
{
    // Linux finds anyone's segment by its key, but lets only those whom its
    // mode admits read its state: another user's area (mode 0600) stops there.
    int id = shmget(static_cast<key_t>(key), 0, 0);
    shmid_ds st{};
    int stat = id < 0 ? -1 : shmctl(id, IPC_STAT, &st);
    if (stat != 0 && errno == EACCES)
        return report_failure("the ticket area with key %lu (KERBEROS_TICKETS) belongs to another user; make your "
                              "own with: %s",
                              static_cast<unsigned long>(key), create_command);
    if (id < 0)
        return report_failure("there is no ticket area with key %lu (KERBEROS_TICKETS): it was destroyed or never "
                              "made; make one with: %s",
                              static_cast<unsigned long>(key), create_command);
    if (stat != 0)
        return report_failure("the ticket area with key %lu (KERBEROS_TICKETS) cannot be attached for reading and "
                              "writing; make your own with: %s",
                              static_cast<unsigned long>(key), create_command);
    if (st.shm_segsz < TKT_HDR_SZ)
        return report_failure("the segment with key %lu (KERBEROS_TICKETS) is no ticket area: %lu bytes, less than "
                              "its %zu-byte header; make one with: %s",
                              static_cast<unsigned long>(key), static_cast<unsigned long>(st.shm_segsz), TKT_HDR_SZ,
                              create_command);
    // What the host said when it refused is gone by now; its mode tells why.
    return report_failure("the ticket area with key %lu (KERBEROS_TICKETS) cannot be attached for reading and "
                          "writing (mode %04lo); make your own with: %s",
                          static_cast<unsigned long>(key), static_cast<unsigned long>(st.shm_perm.mode & 07777),
                          create_command);
}

}  // namespace k4
