// What only a System V host tells of a ticket area, for the tests that are
// about segments as such (tests/store/segment_guard_test.cpp,
// tests/store/tkt_lifecycle_test.cpp, tests/store/tkt_owner_test.cpp,
// tests/tktmgr/remedy_test.cpp, tests/client/foreign_maker_test.cpp,
// tests/client/area_guard_test.cpp): the attach count the host keeps, an
// owner and mode set by IPC_SET, and a child that holds a segment or hands
// it to another user. Everything else of the harness's areas goes through
// the area backend (area.cpp).
#include "support/harness.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

namespace k4test {

// What the holder's child does before it reports: attach, after handing the
// segment over when asked to.
static bool hold(uint32_t key, std::optional<uint32_t> maker, uint32_t give_to)
{
    if (maker && !become_user(*maker))
        return false;
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id < 0)
        return false;
    if (maker) {
        shmid_ds ds{};
        if (shmctl(id, IPC_STAT, &ds) != 0)
            return false;
        ds.shm_perm.uid = static_cast<uid_t>(give_to);
        // qemu-user carries an s390x guest's mode in the field's other half.
        ds.shm_perm.mode = static_cast<decltype(ds.shm_perm.mode)>(0600 | 0600 << 16);
        if (shmctl(id, IPC_SET, &ds) != 0)
            return false;
    }
    return shmat(id, nullptr, 0) != reinterpret_cast<void *>(-1);
}

segment_holder::segment_holder(uint32_t key, std::optional<uint32_t> maker, uint32_t give_to)
{
    int ready[2], done[2];
    if (pipe(ready) != 0)
        return;
    if (pipe(done) != 0) {
        close(ready[0]);
        close(ready[1]);
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        close(ready[0]);
        close(done[1]);
        char c = hold(key, maker, give_to) ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);  // until the test closes its end, or ends
        _exit(0);
    }
    close(ready[1]);
    close(done[0]);
    done_ = done[1];
    char c = 'n';
    attached_ = pid_ > 0 && read(ready[0], &c, 1) == 1 && c == 'y';
    close(ready[0]);
}

segment_holder::~segment_holder()
{
    if (done_ >= 0)
        close(done_);
    if (pid_ > 0)
        waitpid(pid_, nullptr, 0);
}

int ticket_area::attachments() const
{
    int id = shmget(static_cast<key_t>(key_), 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return -1;
    return static_cast<int>(ds.shm_nattch);
}

bool ticket_area::set_owner(uint32_t uid, uint32_t mode)
{
    int id = shmget(static_cast<key_t>(key_), 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return false;
    ds.shm_perm.uid = static_cast<uid_t>(uid);
    // The host takes only the permission bits. qemu-user carries an s390x
    // guest's mode in the other half of the field, so both halves get it.
    ds.shm_perm.mode = static_cast<decltype(ds.shm_perm.mode)>(mode | mode << 16);
    if (shmctl(id, IPC_SET, &ds) != 0)
        return false;
    // The backend reads owner and mode once per attachment: the test
    // process's own would keep showing the old ones to the store it runs.
    detach();
    return true;
}

unsigned char *ticket_area::attach_apart(std::size_t *size) const
{
    if (apart_base_ == nullptr && key_ != 0) {
        int id = shmget(static_cast<key_t>(key_), 0, 0);
        shmid_ds ds{};
        void *p = id < 0 || shmctl(id, IPC_STAT, &ds) != 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
        if (p != reinterpret_cast<void *>(-1)) {
            apart_base_ = static_cast<unsigned char *>(p);
            apart_size_ = ds.shm_segsz;
        }
    }
    *size = apart_base_ == nullptr ? 0 : apart_size_;
    return apart_base_;
}

void ticket_area::detach_apart() const
{
    if (apart_base_ != nullptr)
        shmdt(apart_base_);
    apart_base_ = nullptr;
}

}  // namespace k4test
