// The driver of callgrind.sh: repeats one DES operation, ours or OpenSSL's,
// a given number of times, so that callgrind, collecting only inside that
// operation, gives its instruction count per call.
//   des_count k4-key|openssl-key|openssl-key-unchecked|k4-ecb|openssl-ecb COUNT
#include <openssl/des.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_keys.h"
#include "des/des.h"

// Builds all keys and both libraries' schedules first, then runs the one loop that the operation
// name picks. Key operations take a fresh key per call, while ECB operations feed one block back
// into itself under the first key. Each path ends in the same final print of a sum and a byte.
int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: des_count operation count\n");
        return 2;
    }
    std::string op = argv[1];
    char *end = nullptr;
    long count = std::strtol(argv[2], &end, 10);
    // Rejects text without digits, trailing characters ("12x" stops at x) and counts below 1, so
    // keys[0] below exists.
    if (end == argv[2] || *end != '\0' || count <= 0) {
        std::fprintf(stderr, "des_count: bad count %s\n", argv[2]);
        return 2;
    }

    std::vector<bench_key> keys = bench_keys(static_cast<std::size_t>(count), 11);
    k4::des_key_schedule ks;
    DES_key_schedule oks;
    unsigned sum = 0;
    // Both schedules start from keys[0] for the ECB loops. This call also precedes the k4-key
    // loop, so COUNT 1000 makes 1001 des_key_sched calls in all.
    if (k4::des_key_sched(keys[0].data(), ks) != 0)
        return 1;
    DES_cblock first;
    std::memcpy(first, keys[0].data(), 8);
    DES_set_key_unchecked(&first, &oks);
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};

    if (op == "k4-key") {
        // Adding the return code and a last-round key byte makes the printed sum depend on every
        // schedule.
        for (auto &key : keys)
            sum += static_cast<unsigned>(k4::des_key_sched(key.data(), ks)) + ks[15]._[0];
    } else if (op == "openssl-key") {
        for (auto &key : keys) {
            DES_cblock k;
            std::memcpy(k, key.data(), 8);
            sum += static_cast<unsigned>(DES_set_key_checked(&k, &oks)) + oks.ks[15].cblock[0];
        }
    } else if (op == "openssl-key-unchecked") {
        for (auto &key : keys) {
            DES_cblock k;
            std::memcpy(k, key.data(), 8);
            DES_set_key_unchecked(&k, &oks);
            sum += oks.ks[15].cblock[0];
        }
    } else if (op == "k4-ecb") {
        for (long i = 0; i < count; i++)
            k4::des_ecb_encrypt(b, b, ks, 1);
    } else if (op == "openssl-ecb") {
        DES_cblock ob;
        // Same starting block as k4-ecb, so equal counts should print equal bytes.
        std::memcpy(ob, b, 8);
        for (long i = 0; i < count; i++)
            DES_ecb_encrypt(&ob, &ob, &oks, DES_ENCRYPT);
        std::memcpy(b, ob, 8);
    } else {
        std::fprintf(stderr, "des_count: unknown operation %s\n", op.c_str());
        return 2;
    }
    // Key runs leave b[0] at 01; ECB runs leave sum at 0.
    std::printf("%u %02x\n", sum, b[0]);
    return 0;
}
