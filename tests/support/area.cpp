// The ticket area of an end-to-end test: made and filled through tktmgr like
// a user would, and reached directly as System V shared memory for tests
// that inspect or damage its bytes. Owns the segment's attachment in the test
// process; removes the segment on destruction, whatever state it is in.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace k4test {

namespace {

// Header words of the area, little-endian on every host.
constexpr std::size_t buf_size_at = 0;
constexpr std::size_t eof_ptr_at = 4;
constexpr std::size_t sema_at = 6;

void remove_segment(uint32_t key)
{
    int id = shmget(static_cast<key_t>(key), 0, 0);
    if (id >= 0)
        shmctl(id, IPC_RMID, nullptr);
}

uint16_t le16(const std::vector<unsigned char> &b, std::size_t at)
{
    return b.size() < at + 2 ? 0 : static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

bool segment_exists(uint32_t key) { return key != 0 && shmget(static_cast<key_t>(key), 0, 0) >= 0; }

uint32_t created_key(const std::string &out)
{
    const std::string tag = "KERBEROS_TICKETS=";
    for (std::size_t at = out.find(tag); at != std::string::npos; at = out.find(tag, at + 1)) {
        std::size_t from = at + tag.size();
        std::size_t to = std::min(out.find_first_not_of("0123456789", from), out.size());
        if (to > from && to - from <= 10) {
            unsigned long long key = std::stoull(out.substr(from, to - from));
            return key > UINT32_MAX ? 0 : static_cast<uint32_t>(key);
        }
    }
    return 0;
}

bool write_noting_tktmgr(const temp_dir &dir, const std::string &log)
{
    const std::string real = bin_path("tktmgr");
    std::string path = dir.write("tktmgr",
                                 "#!/bin/sh\n"
                                 "[ \"$1\" = create ] || exec '" +
                                     real +
                                     "' \"$@\"\n"
                                     "out=$('" +
                                     real +
                                     "' \"$@\"); status=$?\n"
                                     "printf '%s\\n' \"$out\"\n"
                                     "printf '%s\\n' \"$out\" | sed -n 's/^KERBEROS_TICKETS=\\([0-9]*\\).*/\\1/p' >>'" +
                                     log + "'\nexit $status\n");
    bool made = ::chmod(path.c_str(), 0700) == 0;
    EXPECT_TRUE(made) << "cannot make " << path << " a program: " << std::strerror(errno);
    return made;
}

std::vector<uint32_t> noted_keys(const std::string &log)
{
    std::vector<uint32_t> keys;
    std::string text = read_file(log);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        unsigned long long key = std::strtoull(text.substr(at, end - at).c_str(), nullptr, 10);
        if (key != 0 && key <= UINT32_MAX)
            keys.push_back(static_cast<uint32_t>(key));
        at = end + 1;
    }
    return keys;
}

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

std::vector<unsigned char> segment_bytes(uint32_t key)
{
    int id = shmget(static_cast<key_t>(key), 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0)
        return {};
    void *p = shmat(id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1))
        return {};
    const auto *b = static_cast<const unsigned char *>(p);
    std::vector<unsigned char> out(b, b + ds.shm_segsz);
    shmdt(p);
    return out;
}

bool write_segment(uint32_t key, const std::vector<unsigned char> &data)
{
    int id = shmget(static_cast<key_t>(key), 0, 0);
    shmid_ds ds{};
    if (id < 0 || shmctl(id, IPC_STAT, &ds) != 0 || ds.shm_segsz < data.size())
        return false;
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1))
        return false;
    std::memcpy(p, data.data(), data.size());
    shmdt(p);
    return true;
}

segment_guard::~segment_guard()
{
    if (key_ != 0)
        remove_segment(key_);
}

ticket_area::ticket_area(const env_list &env, std::size_t size) : env_(env)
{
    run_result r = run_program("tktmgr", {"create", "--size", std::to_string(size)}, env_);
    uint32_t made = created_key(r.out);
    if (r.status != 0 || made == 0) {
        ADD_FAILURE() << "tktmgr create gave status " << r.status << ", output \"" << r.out << "\", errors \"" << r.err
                      << "\"";
        // A failed create leaves nothing behind, even when it made a segment.
        segment_guard gone(made);
        return;
    }
    key_ = made;
    env_.emplace_back("KERBEROS_TICKETS", env_value());
}

std::unique_ptr<ticket_area> ticket_area::make_raw(std::size_t size)
{
    std::unique_ptr<ticket_area> a(new ticket_area);
    a->raw_ = true;
    std::random_device source;
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint32_t key = source();
        if (key == 0)
            continue;
        if (shmget(static_cast<key_t>(key), size, IPC_CREAT | IPC_EXCL | 0600) >= 0) {
            a->key_ = key;
            a->env_.emplace_back("KERBEROS_TICKETS", a->env_value());
            return a;
        }
        if (errno != EEXIST)
            break;
    }
    ADD_FAILURE() << "cannot create a segment of " << size << " bytes: " << std::strerror(errno);
    return a;
}

ticket_area::~ticket_area()
{
    if (base_ != nullptr)
        shmdt(base_);
    if (key_ == 0)
        return;
    if (!raw_)
        (void)tktmgr({"destroy"});
    // A test may leave the area locked or damaged, which tktmgr refuses to touch.
    remove_segment(key_);
}

run_result ticket_area::tktmgr(const std::vector<std::string> &args) const { return run_program("tktmgr", args, env_); }

run_result ticket_area::login(const std::string &principal, const std::string &password,
                              const env_list &extra_env) const
{
    env_list e = env_;
    e.insert(e.end(), extra_env.begin(), extra_env.end());
    run_options o;
    o.input = password + "\n";
    return run_program("tktmgr", {"login", principal}, e, o);
}

run_result ticket_area::list() const { return tktmgr({"list"}); }

std::string ticket_area::heading() const
{
    return "ticket area: KERBEROS_TICKETS=" + env_value() + " (" + std::to_string(segment_size()) + " bytes)\n";
}

unsigned char *ticket_area::attach() const
{
    if (base_ != nullptr || key_ == 0)
        return base_;
    int id = shmget(static_cast<key_t>(key_), 0, 0);
    if (id < 0)
        return nullptr;
    shmid_ds ds{};
    if (shmctl(id, IPC_STAT, &ds) != 0)
        return nullptr;
    void *p = shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1))
        return nullptr;
    base_ = static_cast<unsigned char *>(p);
    size_ = ds.shm_segsz;
    return base_;
}

std::size_t ticket_area::segment_size() const
{
    attach();
    return size_;
}

std::vector<unsigned char> ticket_area::bytes() const
{
    unsigned char *b = attach();
    return b == nullptr ? std::vector<unsigned char>() : std::vector<unsigned char>(b, b + size_);
}

void ticket_area::poke(std::size_t offset, const std::vector<unsigned char> &data)
{
    unsigned char *b = attach();
    if (b == nullptr || offset > size_ || data.size() > size_ - offset) {
        ADD_FAILURE() << "poke of " << data.size() << " bytes at " << offset << " outside the area";
        return;
    }
    std::memcpy(b + offset, data.data(), data.size());
}

uint16_t ticket_area::buf_size() const { return le16(bytes(), buf_size_at); }

uint16_t ticket_area::eof_ptr() const { return le16(bytes(), eof_ptr_at); }

int16_t ticket_area::sema() const { return static_cast<int16_t>(le16(bytes(), sema_at)); }

void ticket_area::write_header(uint16_t buf_size, uint16_t eof_ptr, int16_t sema)
{
    auto s = static_cast<uint16_t>(sema);
    poke(0, {static_cast<unsigned char>(buf_size), static_cast<unsigned char>(buf_size >> 8), 0, 0,
             static_cast<unsigned char>(eof_ptr), static_cast<unsigned char>(eof_ptr >> 8),
             static_cast<unsigned char>(s), static_cast<unsigned char>(s >> 8)});
}

void ticket_area::detach() const
{
    if (base_ != nullptr)
        shmdt(base_);
    base_ = nullptr;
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
    return shmctl(id, IPC_SET, &ds) == 0;
}

}  // namespace k4test
