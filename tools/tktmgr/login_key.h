// The key of a password for the initial ticket exchange, made with the
// project's own DES: the shared folding of tools/common/string_to_key.h over
// a CBC checksum built from des_ecb_encrypt. Header-only so that tktmgr login
// and its known-answer test use the same code; keeps no state and wipes its
// key schedule and working blocks before it returns.
#ifndef K4_TOOLS_TKTMGR_LOGIN_KEY_H
#define K4_TOOLS_TKTMGR_LOGIN_KEY_H

#include <cstddef>

#include "des/des.h"
#include "tools/common/string_to_key.h"
#include "wipe/wipe.h"

namespace tktmgr {

// The steps of the key of len bytes at text (salt, if any, already appended).
// Returns false, with *out all zero, when the DES library refuses a key on the
// way (it never should: the folding gives odd parity and avoids weak keys).
inline bool login_string_to_key(const unsigned char *text, std::size_t len, peers::string_to_key_steps *out)
{
    bool refused = false;
    auto cbc_checksum = [&refused](const unsigned char *data, std::size_t n, const peers::key_block &key,
                                   peers::key_block &sum) {
        k4::des_key_schedule schedule;
        unsigned char block[8];
        if (k4::des_key_sched(key.data(), schedule) != 0) {
            refused = true;
            k4::krb_wipe(schedule, sizeof schedule);
            return;
        }
        sum = key;  // the key is the initial vector
        for (std::size_t at = 0; at + 8 <= n; at += 8) {
            for (int i = 0; i < 8; i++)
                block[i] = static_cast<unsigned char>(data[at + i] ^ sum[i]);
            k4::des_ecb_encrypt(block, sum.data(), schedule, 1);
        }
        k4::krb_wipe(block, sizeof block);
        k4::krb_wipe(schedule, sizeof schedule);
    };
    auto is_weak = [](const peers::key_block &key) { return k4::des_is_weak_key(key.data()) != 0; };
    peers::string_to_key_detail(text, len, cbc_checksum, is_weak, out);
    if (refused)
        k4::krb_wipe(out, sizeof *out);
    return !refused;
}

// The key alone; the intermediate steps are wiped.
inline bool login_password_key(const unsigned char *text, std::size_t len, peers::key_block *key)
{
    peers::string_to_key_steps steps;
    bool ok = login_string_to_key(text, len, &steps);
    *key = steps.key;
    k4::krb_wipe(&steps, sizeof steps);
    return ok;
}

}  // namespace tktmgr

#endif
