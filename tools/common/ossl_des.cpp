/* see ossl_des.h */
// OpenSSL 3 marks its DES interface deprecated; it is still the reference
// cipher the peers are meant to speak, so the warning is silenced here only.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include "tools/common/ossl_des.h"

#include <algorithm>

#include <openssl/des.h>
#include <openssl/rand.h>

#include "wipe/wipe.h"

namespace peers {

namespace {

// A schedule that wipes itself: every key in the peers is a secret.
struct schedule {
    DES_key_schedule ks;
    explicit schedule(const key_block &key)
    {
        DES_cblock k;
        for (int i = 0; i < 8; i++)
            k[i] = key[i];
        DES_set_key_unchecked(&k, &ks);
        k4::krb_wipe(k, sizeof k);
    }
    ~schedule() { k4::krb_wipe(&ks, sizeof ks); }
    schedule(const schedule &) = delete;
    schedule &operator=(const schedule &) = delete;
};

void pcbc(unsigned char *buf, std::size_t len, const key_block &key, int enc)
{
    if (len == 0)
        return;
    schedule ks(key);
    DES_cblock iv;
    for (int i = 0; i < 8; i++)
        iv[i] = key[i];
    DES_pcbc_encrypt(buf, buf, static_cast<long>(len), &ks.ks, &iv, enc);
    k4::krb_wipe(iv, sizeof iv);
}

}  // namespace

void ossl_seal(std::vector<unsigned char> &text, const key_block &key)
{
    const std::size_t whole = (text.size() + 7) / 8 * 8;
    if (whole > text.capacity()) {
        // Grown by hand: a resize would free the old buffer with the clear
        // text (a ticket's session key) still in it.
        std::vector<unsigned char> grown(whole, 0);
        std::copy(text.begin(), text.end(), grown.begin());
        k4::krb_wipe(text.data(), text.size());
        text.swap(grown);
    }
    text.resize(whole, 0);
    pcbc(text.data(), text.size(), key, DES_ENCRYPT);
}

void ossl_open(unsigned char *buf, std::size_t len, const key_block &key) { pcbc(buf, len / 8 * 8, key, DES_DECRYPT); }

void ossl_cbc_checksum(const unsigned char *data, std::size_t len, const key_block &key, key_block &out)
{
    schedule ks(key);
    DES_cblock iv, sum;
    for (int i = 0; i < 8; i++)
        iv[i] = key[i];
    DES_cbc_cksum(data, &sum, static_cast<long>(len), &ks.ks, &iv);
    for (int i = 0; i < 8; i++)
        out[i] = sum[i];
    k4::krb_wipe(iv, sizeof iv);
    k4::krb_wipe(sum, sizeof sum);
}

bool ossl_is_weak(const key_block &key)
{
    DES_cblock k;
    for (int i = 0; i < 8; i++)
        k[i] = key[i];
    return DES_is_weak_key(&k) != 0;
}

int ossl_random_key(key_block &out)
{
    for (;;) {
        if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
            k4::krb_wipe(out.data(), out.size());
            return -1;
        }
        k4::odd_parity(out);
        if (!ossl_is_weak(out))
            return 0;
    }
}

key_block ossl_string_to_key(std::string_view password)
{
    k4::string_to_key_steps s;
    k4::string_to_key_detail(reinterpret_cast<const unsigned char *>(password.data()), password.size(),
                             ossl_cbc_checksum, ossl_is_weak, &s);
    key_block key = s.key;
    k4::krb_wipe(&s, sizeof s);
    return key;
}

}  // namespace peers
