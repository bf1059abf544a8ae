// Keys for the sites of the end-to-end tests: random service keys, and user
// keys made from a password by the KDC's own derivation, so that the
// password is passed only on a pipe and stored nowhere.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "des/des.h"
#include "tools/common/hex_key.h"

namespace k4test {

des_key random_key()
{
    static std::random_device source;
    des_key k{};
    do {
        for (auto &b : k)
            b = static_cast<unsigned char>(source());
        k4::des_fixup_key_parity(k.data());
    } while (k4::des_is_weak_key(k.data()));
    return k;
}

// The text form is the key file's, read and written as the peers do.
std::string key_hex(const des_key &key) { return peers::hex_key(key); }

bool parse_key_hex(const std::string &text, des_key *key) { return peers::parse_hex_key(text, key) == 0; }

des_key password_key(const std::string &password)
{
    des_key k{};
    // k4kdc refuses to derive the empty password's key (it is everybody's);
    // the tests that log in with an empty password get the key OpenSSL's
    // string-to-key gives it, as k4kdc would.
    if (password.empty()) {
        parse_key_hex("2f316bb93e64e023", &k);
        return k;
    }
    run_options o;
    o.input = password;
    run_result r = run_program("k4kdc", {"--derive-key"}, {}, o);
    std::string text = r.out;
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.pop_back();
    if (r.status != 0 || !parse_key_hex(text, &k))
        ADD_FAILURE() << "k4kdc --derive-key gave status " << r.status << ", output \"" << r.out << "\", errors \""
                      << r.err << "\"";
    return k;
}

}  // namespace k4test
