// The replay cache's benchmark, run by bench/replay.sh in a throw-away realm
// (the ticket area in KERBEROS_TICKETS holds a ticket for quendel.server,
// whose key is in the key file named on the command line). Every request is
// a genuine one, made by krb_mk_req from the area.
//
//   k4-replay-bench levels KEYFILE CACHEFILE   verifications a second with
//       the built-in cache and the file cache holding 1, 1,000 and 100,000
//       live entries
//   k4-replay-bench pairs KEYFILE N            krb_mk_req + krb_rd_req pairs
//       and krb_rd_req alone, a second (the side beside krb5's)
//   k4-replay-bench genuine KEYFILE N GAP_US   N requests back to back with
//       one checksum, GAP_US microseconds apart: the share refused and the
//       share whose sealed authenticator repeats one already accepted
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kerberos/ap_msg.h"
#include "kerberos/krb.h"
#include "kerberos/server.h"

namespace {

using bytes = std::vector<unsigned char>;
using clock_type = std::chrono::steady_clock;

[[noreturn]] void die(const std::string &what)
{
    std::fprintf(stderr, "k4-replay-bench: %s\n", what.c_str());
    std::exit(1);
}

k4::service_key key_of(const char *file)
{
    k4::service_key key{};
    int line = 0;
    if (k4::read_service_key("quendel", "server", "BENCH.REALM", 0, file, &key, &line) != 0)
        die(std::string("cannot read the service key from ") + file);
    return key;
}

bytes make_request(uint32_t checksum)
{
    k4::KTEXT_ST t{};
    int status = k4::krb_mk_req(&t, "quendel", "server", "BENCH.REALM", checksum);
    if (status != 0)
        die(std::string("krb_mk_req: ") + k4::krb_err_text(status));
    return bytes(t.dat, t.dat + t.length);
}

// The address the KDC saw the client at, which its tickets carry: the
// requests come from there (BENCH_CLIENT_ADDR, dotted).
k4::in_addr client_address()
{
    static k4::in_addr a = [] {
        k4::in_addr r{};
        const char *text = std::getenv("BENCH_CLIENT_ADDR");
        unsigned b[4] = {127, 0, 0, 1};
        if (text != nullptr && std::sscanf(text, "%u.%u.%u.%u", &b[0], &b[1], &b[2], &b[3]) != 4)
            die("BENCH_CLIENT_ADDR is no dotted address");
        unsigned char bytes4[4] = {static_cast<unsigned char>(b[0]), static_cast<unsigned char>(b[1]),
                                   static_cast<unsigned char>(b[2]), static_cast<unsigned char>(b[3])};
        std::memcpy(&r.s_addr, bytes4, 4);
        return r;
    }();
    return a;
}

int verify(const bytes &req, const k4::service_key &key)
{
    k4::KTEXT_ST t{};
    std::memcpy(t.dat, req.data(), req.size());
    t.length = static_cast<int16_t>(req.size());
    k4::AUTH_DAT ad{};
    return k4::krb_rd_req(&t, &key, client_address(), &ad);
}

double seconds_since(clock_type::time_point t0)
{
    return std::chrono::duration<double>(clock_type::now() - t0).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// ------------------------------------------------------------------ levels

constexpr std::size_t BATCH = 1000;
constexpr int ROUNDS = 11;

// The median of ROUNDS batches of BATCH fresh verifications each, timed
// after `level` others have filled a cache that `reset` has emptied.
template <typename Reset>
double rate_at(std::size_t level, const std::vector<bytes> &pool, const k4::service_key &key, Reset reset)
{
    std::vector<double> per_second;
    for (int round = 0; round < ROUNDS; round++) {
        reset();
        for (std::size_t i = 0; i < level; i++)
            if (int status = verify(pool[i], key); status != 0)
                die(std::string("a request of the fill was refused: ") + k4::krb_server_err_text(status));
        auto t0 = clock_type::now();
        for (std::size_t i = level; i < level + BATCH; i++)
            if (verify(pool[i], key) != 0)
                die("a timed request was refused");
        per_second.push_back(static_cast<double>(BATCH) / seconds_since(t0));
    }
    return median(per_second);
}

int levels(const char *keyfile, const char *cachefile)
{
    const k4::service_key key = key_of(keyfile);
    const std::size_t levels[] = {1, 1000, 100000};
    // A file made after a request was stamped refuses it, so the files of
    // every round are made before the requests.
    std::vector<std::string> paths;
    std::vector<k4::replay_file *> files;
    for (int i = 0; i < ROUNDS * 3; i++) {
        paths.push_back(std::string(cachefile) + "." + std::to_string(i));
        k4::replay_file *f = nullptr;
        if (k4::krb_replay_file_open(paths.back().c_str(), 110000, &f) != 0)
            die("cannot make the replay cache file " + paths.back());
        files.push_back(f);
    }
    std::vector<bytes> pool;
    for (uint32_t i = 0; i < 100000 + BATCH; i++)
        pool.push_back(make_request(i));

    std::size_t next_file = 0;
    auto builtin = [] { k4::krb_set_replay_cache(nullptr, nullptr); };
    auto shared = [&] {
        k4::krb_set_replay_cache(k4::krb_replay_file_check, files.at(next_file));
        if (next_file > 0) {
            k4::krb_replay_file_close(files[next_file - 1]);
            std::remove(paths[next_file - 1].c_str());
        }
        next_file++;
    };
    std::printf("%-10s %10s %16s %10s\n", "cache", "entries", "verifications/s", "vs 1 entry");
    for (int which = 0; which < 2; which++) {
        double first = 0;
        for (std::size_t level : levels) {
            double r = which == 0 ? rate_at(level, pool, key, builtin) : rate_at(level, pool, key, shared);
            if (level == 1)
                first = r;
            std::printf("%-10s %10zu %16.0f %10.3f\n", which == 0 ? "built-in" : "file", level, r, r / first);
        }
    }
    k4::krb_set_replay_cache(nullptr, nullptr);
    k4::krb_replay_file_close(files.back());
    std::remove(paths.back().c_str());
    return 0;
}

// ------------------------------------------------------------------- pairs

int pairs(const char *keyfile, long n)
{
    const k4::service_key key = key_of(keyfile);
    k4::krb_set_replay_cache(nullptr, nullptr);
    auto t0 = clock_type::now();
    for (long i = 0; i < n; i++)
        if (verify(make_request(static_cast<uint32_t>(i)), key) != 0)
            die("a pair's request was refused");
    double pair_s = seconds_since(t0) / static_cast<double>(n);

    k4::krb_set_replay_cache(nullptr, nullptr);
    std::vector<bytes> made;
    for (long i = 0; i < n; i++)
        made.push_back(make_request(static_cast<uint32_t>(n + i)));
    t0 = clock_type::now();
    for (const bytes &r : made)
        if (verify(r, key) != 0)
            die("a request was refused");
    double rd_s = seconds_since(t0) / static_cast<double>(n);
    std::printf("k4 mk_req+rd_req_us %.3f\nk4 rd_req_us %.3f\n", pair_s * 1e6, rd_s * 1e6);
    return 0;
}

// ----------------------------------------------------------------- genuine

int genuine(const char *keyfile, long n, long gap_us)
{
    const k4::service_key key = key_of(keyfile);
    k4::krb_set_replay_cache(nullptr, nullptr);
    std::set<std::string> accepted_sealed;  // the sealed authenticators, as text
    long refused = 0, repeats = 0, other = 0;
    auto t0 = clock_type::now();
    for (long i = 0; i < n; i++) {
        if (gap_us > 0)
            std::this_thread::sleep_until(t0 + std::chrono::microseconds(gap_us * i));
        bytes req = make_request(42);
        k4::ap_request_fields parts{};
        if (k4::ap_parse_request(req.data(), req.size(), &parts) != 0)
            die("krb_mk_req made a request its reader does not parse");
        std::string sealed(reinterpret_cast<const char *>(parts.authent), parts.authent_len);
        bool repeat = accepted_sealed.count(sealed) != 0;
        repeats += repeat ? 1 : 0;
        int status = verify(req, key);
        if (status == 0)
            accepted_sealed.insert(sealed);
        else if (status == k4::RD_AP_REPEAT)
            refused++;
        else
            other++;
    }
    double took = seconds_since(t0);
    std::printf(
        "genuine requests %ld in %.2f s (%.0f a second), one checksum: refused as replays %ld (%.2f %%), "
        "sealed bytes repeating an accepted request %ld (%.2f %%), other refusals %ld\n",
        n, took, static_cast<double>(n) / took, refused, 100.0 * static_cast<double>(refused) / n, repeats,
        100.0 * static_cast<double>(repeats) / n, other);
    return refused == repeats && other == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "levels" && argc == 4)
        return levels(argv[2], argv[3]);
    if (mode == "pairs" && argc == 4)
        return pairs(argv[2], std::atol(argv[3]));
    if (mode == "genuine" && argc == 5)
        return genuine(argv[2], std::atol(argv[3]), std::atol(argv[4]));
    std::fprintf(stderr,
                 "usage: k4-replay-bench levels KEYFILE CACHEFILE | pairs KEYFILE N | genuine KEYFILE N GAP_US\n");
    return 2;
}
