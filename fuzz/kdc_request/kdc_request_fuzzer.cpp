// Arbitrary datagrams for the KDC, and the same bytes as a request for the
// server: whatever arrives, each answers without reading or writing outside
// its buffers, and the KDC always produces a reply it could send.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "tools/k4kdc/kdc.h"
#include "tools/quendeld/server.h"

namespace {

// The seeds were made for this database at this time, so that a fuzzed
// ticket-granting request can reach past the ticket and the authenticator.
constexpr uint32_t FUZZ_NOW = 0x60000000u;

const peers::key_db &database()
{
    static peers::key_db db = [] {
        peers::key_db d;
        std::string error;
        const char text[] =
            "krbtgt TEST.REALM TEST.REALM 1 0123456789abcdef\n"
            "krbtgt OTHER.REALM OTHER.REALM 2 1c4c7a2a1f2c3d4e\n"
            "krbtgt OTHER.REALM TEST.REALM 5 2f6d1a7b3e8c9d04\n"
            "alice - TEST.REALM 1 4a5b6c7d8e9f0102\n"
            "quendel server TEST.REALM 3 fedcba9876543210\n";
        if (peers::parse_key_db(text, "fuzz.db", &d, &error) != 0)
            std::abort();
        return d;
    }();
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    const peers::key_db &db = database();
    peers::bytes reply;
    std::string log;
    k4kdc::kdc_answer(db, data, size, {127, 0, 0, 1}, FUZZ_NOW, {}, &reply, &log);
    if (reply.size() < 2 || reply.size() > peers::MESSAGE_CAP)
        std::abort();

    quendeld::authenticated who{};
    (void)quendeld::check_request(*peers::find_key(db, "quendel", "server", "TEST.REALM"), data, size, {127, 0, 0, 1},
                                  FUZZ_NOW, &who);
    if (size >= peers::FRAMING_HEAD) {
        std::string version;
        int32_t length = 0;
        (void)peers::parse_framing_head(data, &version, &length);
    }
    return 0;
}
