/* see key_file.h */
// Opens through the platform's reader of named files, which opens without
// waiting (a FIFO would hold the open) and reports what the descriptor is.
#include "kerberos/key_file.h"

#include <cerrno>

#include "platform/conf_file.h"
#include "wipe/wipe.h"

namespace k4 {

namespace {

constexpr uint32_t GROUP_READ = 040, GROUP_WRITE = 020, OTHER_READ = 04, OTHER_WRITE = 02;

// Appends n bytes to out; a buffer that must grow is copied into a larger
// one and wiped, so no copy of the file is left behind on the heap.
void append(std::vector<unsigned char> *out, const unsigned char *p, std::size_t n)
{
    if (out->size() + n > out->capacity()) {
        std::vector<unsigned char> bigger;
        bigger.reserve(2 * (out->size() + n));
        bigger.assign(out->begin(), out->end());
        krb_wipe(out->data(), out->size());
        out->swap(bigger);
    }
    out->insert(out->end(), p, p + n);
}

int open_fault(conf_status status, conf_kind kind)
{
    switch (status) {
    case conf_status::read:
        return K4_KEY_FILE_OK;
    case conf_status::cannot_open:
        return K4_KEY_FILE_CANNOT_OPEN;
    case conf_status::too_large:
        return K4_KEY_FILE_TOO_LARGE;
    case conf_status::read_failed:
        return K4_KEY_FILE_READ_FAILED;
    case conf_status::not_regular:
        break;
    }
    switch (kind) {
    case conf_kind::fifo:
        return K4_KEY_FILE_FIFO;
    case conf_kind::directory:
        return K4_KEY_FILE_DIRECTORY;
    case conf_kind::device:
        return K4_KEY_FILE_DEVICE;
    case conf_kind::regular:
    case conf_kind::other:
        break;
    }
    return K4_KEY_FILE_NOT_REGULAR;
}

// Whose the file is and who else may use it.
int owner_fault(const conf_facts &facts, uint32_t user)
{
    if (!facts.has_owner)
        return K4_KEY_FILE_OK;
    if (facts.owner != user && facts.owner != 0)
        return K4_KEY_FILE_OTHER_OWNER;
    if ((facts.mode & (GROUP_WRITE | OTHER_WRITE)) != 0)
        return K4_KEY_FILE_WRITABLE;
    if ((facts.mode & OTHER_READ) != 0)
        return K4_KEY_FILE_READABLE;
    return K4_KEY_FILE_OK;
}

}  // namespace

/* see key_file.h */
int read_key_file(const char *path, std::vector<unsigned char> *text, key_file_check *check)
{
    *check = key_file_check{};
    check->user = conf_process_user();
    conf_file f;
    conf_status status = conf_open("key file", path, MAX_KEY_FILE, &f);
    check->owner = f.facts.owner;
    check->mode = f.facts.mode;
    check->fault = open_fault(status, f.facts.kind);
    if (check->fault == K4_KEY_FILE_OK)
        check->fault = owner_fault(f.facts, check->user);
    if (check->fault != K4_KEY_FILE_OK) {
        conf_close(&f);
        return KFAILURE;
    }
    check->group_readable = f.facts.has_owner && (f.facts.mode & GROUP_READ) != 0;
    unsigned char chunk[4096];
    long got;
    while ((got = conf_read(&f, reinterpret_cast<char *>(chunk), sizeof chunk)) > 0)
        append(text, chunk, static_cast<std::size_t>(got));
    int err = errno;
    krb_wipe(chunk, sizeof chunk);
    conf_close(&f);
    errno = err;
    if (got == 0)
        return KSUCCESS;
    check->fault = K4_KEY_FILE_READ_FAILED;
    krb_wipe(text->data(), text->size());
    text->clear();
    return KFAILURE;
}

/* see key_file.h */
int key_fault(const des_cblock key)
{
    if (!des_check_key_parity(key))
        return K4_KEY_FILE_EVEN_PARITY;
    if (des_is_weak_key(key))
        return K4_KEY_FILE_WEAK_KEY;
    return K4_KEY_FILE_OK;
}

}  // namespace k4
