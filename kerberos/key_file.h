// A file of secret keys, read whole and judged on the descriptor that is
// read: a regular file of at most 1 MiB, owned by this process's user or by
// root, that neither its group nor others may write and others may not
// read. Also the one judgment of a DES key as a file may hold it. Used by
// rd_svc_key.cpp (read_service_key) and the peers' key database
// (tools/common/keydb.cpp); words no message, which is the caller's.
#ifndef K4_KERBEROS_KEY_FILE_H
#define K4_KERBEROS_KEY_FILE_H

#include <cstddef>
#include <vector>

#include "kerberos/server.h"

namespace k4 {

constexpr std::size_t MAX_KEY_FILE = std::size_t{1} << 20;

// The file's bytes into *text (which starts empty): KSUCCESS, or KFAILURE
// with check->fault saying why (a K4_KEY_FILE_* fault other than those of
// lines and keys) and *text empty. check->owner, mode and user are set
// once the file has opened, group_readable once it is read. Every copy of the bytes
// that is let go is wiped first; the caller wipes *text.
[[nodiscard]] int read_key_file(const char *path, std::vector<unsigned char> *text, key_file_check *check);

// K4_KEY_FILE_EVEN_PARITY, K4_KEY_FILE_WEAK_KEY or K4_KEY_FILE_OK: a key
// the cipher cannot take, which a KDC might still seal tickets in.
int key_fault(const des_cblock key);

}  // namespace k4

#endif
