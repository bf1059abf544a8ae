/* see string_to_key.h */
// The folding's two primitives on the library's DES: the CBC checksum built
// from des_ecb_encrypt, and its weak-key test.
#include "kerberos/string_to_key.h"

#include "des/des.h"
#include "wipe/wipe.h"

namespace k4 {

/* see string_to_key.h */
bool des_string_to_key_steps(const unsigned char *text, std::size_t len, string_to_key_steps *out)
{
    bool refused = false;
    auto cbc_checksum = [&refused](const unsigned char *data, std::size_t n, const key_block &key, key_block &sum) {
        des_key_schedule schedule;
        unsigned char block[8];
        if (des_key_sched(key.data(), schedule) != 0) {
            refused = true;
            krb_wipe(schedule, sizeof schedule);
            return;
        }
        sum = key;  // the key is the initial vector
        for (std::size_t at = 0; at + 8 <= n; at += 8) {
            for (int i = 0; i < 8; i++)
                block[i] = static_cast<unsigned char>(data[at + i] ^ sum[i]);
            des_ecb_encrypt(block, sum.data(), schedule, 1);
        }
        krb_wipe(block, sizeof block);
        krb_wipe(schedule, sizeof schedule);
    };
    auto is_weak = [](const key_block &key) { return des_is_weak_key(key.data()) != 0; };
    string_to_key_detail(text, len, cbc_checksum, is_weak, out);
    if (refused)
        krb_wipe(out, sizeof *out);
    return !refused;
}

/* see string_to_key.h */
bool des_string_to_key(const unsigned char *text, std::size_t len, key_block *key)
{
    string_to_key_steps steps;
    bool ok = des_string_to_key_steps(text, len, &steps);
    *key = steps.key;
    krb_wipe(&steps, sizeof steps);
    return ok;
}

}  // namespace k4
