// Speed of this DES beside OpenSSL's, in one run: key schedule per key, one
// block in ECB, PCBC over 1 KiB and 1 MiB. Each pair does the same work on
// the same data; OpenSSL's key schedule is timed both with and without its
// parity and weak-key tests, which ours always makes.
#include <benchmark/benchmark.h>
#include <openssl/des.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "bench_keys.h"
#include "des/des.h"

namespace {

constexpr std::size_t key_count = 256;

const std::vector<bench_key> &some_keys()
{
    static const std::vector<bench_key> k = bench_keys(key_count, 7);
    return k;
}

void k4_key_sched(benchmark::State &state)
{
    const auto &k = some_keys();
    k4::des_key_schedule ks;
    std::size_t i = 0;
    for (auto _ : state) {
        int rc = k4::des_key_sched(k[i++ % key_count].data(), ks);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(k4_key_sched);

// Argument 1: with OpenSSL's parity and weak-key tests, as ours always has.
void openssl_key_sched(benchmark::State &state)
{
    const auto &k = some_keys();
    bool checked = state.range(0) != 0;
    DES_key_schedule ks;
    std::size_t i = 0;
    for (auto _ : state) {
        DES_cblock key;
        std::memcpy(key, k[i++ % key_count].data(), 8);
        int rc = checked ? DES_set_key_checked(&key, &ks) : (DES_set_key_unchecked(&key, &ks), 0);
        benchmark::DoNotOptimize(rc);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(openssl_key_sched)->ArgName("checked")->Arg(1)->Arg(0);

// One block at a time, each output the next input, so the calls cannot
// overlap.
void k4_ecb_block(benchmark::State &state)
{
    k4::des_key_schedule ks;
    if (k4::des_key_sched(some_keys()[0].data(), ks) != 0)
        state.SkipWithError("key refused");
    unsigned char b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    int encrypt = static_cast<int>(state.range(0));
    for (auto _ : state) {
        k4::des_ecb_encrypt(b, b, ks, encrypt);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(k4_ecb_block)->ArgName("encrypt")->Arg(1)->Arg(0);

void openssl_ecb_block(benchmark::State &state)
{
    DES_key_schedule ks;
    DES_cblock key;
    std::memcpy(key, some_keys()[0].data(), 8);
    DES_set_key_unchecked(&key, &ks);
    DES_cblock b = {1, 2, 3, 4, 5, 6, 7, 8};
    int encrypt = state.range(0) ? DES_ENCRYPT : DES_DECRYPT;
    for (auto _ : state) {
        DES_ecb_encrypt(&b, &b, &ks, encrypt);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(openssl_ecb_block)->ArgName("encrypt")->Arg(1)->Arg(0);

// PCBC in place, as every caller in the system uses it, with the key as iv.
void k4_pcbc(benchmark::State &state)
{
    const unsigned char *key = some_keys()[0].data();
    k4::des_key_schedule ks;
    if (k4::des_key_sched(key, ks) != 0)
        state.SkipWithError("key refused");
    std::vector<unsigned char> buf(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        k4::des_pcbc_encrypt(buf.data(), buf.data(), static_cast<int32_t>(buf.size()), ks, key, 1);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(k4_pcbc)->Arg(1024)->Arg(1 << 20);

void openssl_pcbc(benchmark::State &state)
{
    DES_key_schedule ks;
    DES_cblock key;
    std::memcpy(key, some_keys()[0].data(), 8);
    DES_set_key_unchecked(&key, &ks);
    std::vector<unsigned char> buf(static_cast<std::size_t>(state.range(0)), 0x5A);
    for (auto _ : state) {
        DES_cblock iv;
        std::memcpy(iv, key, 8);
        DES_pcbc_encrypt(buf.data(), buf.data(), static_cast<long>(buf.size()), &ks, &iv, DES_ENCRYPT);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(openssl_pcbc)->Arg(1024)->Arg(1 << 20);

}  // namespace
