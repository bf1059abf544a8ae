// The driver of callgrind.sh: repeats one DES operation, ours or OpenSSL's,
// a given number of times, so that callgrind, collecting only inside that
// operation, gives its instruction count per call.
//   des_count k4-key|openssl-key|openssl-key-unchecked|k4-ecb|openssl-ecb COUNT
#include <openssl/des.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "des/des.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: des_count operation count\n");
        return 2;
    }
    std::string op = argv[1];
    char *end = nullptr;
    long count = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || count <= 0) {
        std::fprintf(stderr, "des_count: bad count %s\n", argv[2]);
        return 2;
    }

    std::mt19937_64 gen(11);
    std::vector<DES_cblock> keys(static_cast<std::size_t>(count));
    for (auto &key : keys) {
        do {
            uint64_t v = gen();
            for (int i = 0; i < 8; i++)
                key[i] = static_cast<unsigned char>(v >> (8 * i));
            k4::des_fixup_key_parity(key);
        } while (k4::des_is_weak_key(key));
    }
    k4::des_key_schedule ks;
    DES_key_schedule oks;
    unsigned sum = 0;
    if (k4::des_key_sched(keys[0], ks) != 0)
        return 1;
    DES_set_key_unchecked(&keys[0], &oks);
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    if (op == "k4-key") {
        for (auto &key : keys)
            sum += static_cast<unsigned>(k4::des_key_sched(key, ks)) + ks[15]._[0];
    } else if (op == "openssl-key") {
        for (auto &key : keys)
            sum += static_cast<unsigned>(DES_set_key_checked(&key, &oks)) + oks.ks[15].cblock[0];
    } else if (op == "openssl-key-unchecked") {
        for (auto &key : keys) {
            DES_set_key_unchecked(&key, &oks);
            sum += oks.ks[15].cblock[0];
        }
    } else if (op == "k4-ecb") {
        for (long i = 0; i < count; i++)
            k4::des_ecb_encrypt(b, b, ks, 1);
    } else if (op == "openssl-ecb") {
        DES_cblock ob;
        std::memcpy(ob, b, 8);
        for (long i = 0; i < count; i++)
            DES_ecb_encrypt(&ob, &ob, &oks, DES_ENCRYPT);
        std::memcpy(b, ob, 8);
    } else {
        std::fprintf(stderr, "des_count: unknown operation %s\n", op.c_str());
        return 2;
    }
    std::printf("%u %02x\n", sum, b[0]);
    return 0;
}
