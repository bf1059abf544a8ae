// What the tests and fuzz targets of the KDC exchange share: a realm of one
// KDC at 127.0.0.2 (configuration and services tables written once per
// process), a KDC stand-in behind the platform's datagram calls that answers
// every datagram with one given reply, so that send_to_kdc runs as it does
// for a user, with no socket and no wait, and the sealing of a reply whose
// enciphered part a fuzz input gives in the clear.
#ifndef K4_TESTS_MESSAGES_STAND_IN_KDC_H
#define K4_TESTS_MESSAGES_STAND_IN_KDC_H

#include <cstdlib>
#include <cstring>
#include <string>

#include <unistd.h>

#include "kerberos/kdc_msg.h"
#include "messages/fixture.h"
#include "platform/datagram_stand_in.h"

namespace msgs {

// The realm R of one KDC at 127.0.0.2: KRB_CONF and KRB_SERVICES point at
// files written on first use, for the whole run, and removed at its end.
inline void use_one_kdc_realm()
{
    static char dir[] = "/tmp/k4-fuzz-XXXXXX";
    static const bool done = [] {
        if (mkdtemp(dir) == nullptr)
            std::abort();
        auto write = [&](const char *name, const char *text, const char *env) {
            std::string path = std::string(dir) + "/" + name;
            std::FILE *f = std::fopen(path.c_str(), "w");
            if (f == nullptr || std::fputs(text, f) < 0 || std::fclose(f) != 0)
                std::abort();
            setenv(env, path.c_str(), 1);
        };
        write("krb.conf", "R\nR 127.0.0.2\n", "KRB_CONF");
        write("services", "kerberos 750/udp\n", "KRB_SERVICES");
        unsetenv("KRB_HOSTS");
        std::atexit([] {
            for (const char *name : {"/krb.conf", "/services"})
                unlink((std::string(dir) + name).c_str());
            rmdir(dir);
        });
        return true;
    }();
    (void)done;
}

// Seals, in place with `key`, the whole blocks of what follows the reply's
// texts and the 12 bytes after them (times, counts and the length of the
// enciphered part), so that the checks behind the cipher are reached.
inline void seal_cipher_part(bytes &reply, const key8 &key)
{
    k4::KTEXT_ST probe{};
    std::size_t n = reply.size() < sizeof probe.dat ? reply.size() : sizeof probe.dat;
    if (n > 0)
        std::memcpy(probe.dat, reply.data(), n);
    probe.length = static_cast<int16_t>(n);
    int at = k4::kdc_reply_texts_end(&probe);
    if (at >= 0 && static_cast<std::size_t>(at) + 12 <= n)
        seal_blocks(reply.data() + at + 12, n - static_cast<std::size_t>(at) - 12, key);
}

// The KDC's address, and one no KDC of the realm has.
inline k4::sockaddr_in kdc_address(bool stranger)
{
    k4::sockaddr_in a{};
    a.sin_family = 2;
    const unsigned char kdc[4] = {127, 0, 0, 2}, other[4] = {127, 0, 0, 9};
    std::memcpy(&a.sin_addr.s_addr, stranger ? other : kdc, 4);
    return a;
}

// Installed for the life of the object: each datagram sent is answered by
// `reply` (cut to what the receiver takes) from `sender`.
class stand_in_kdc {
public:
    stand_in_kdc(const unsigned char *reply, std::size_t n, const k4::sockaddr_in &sender)
    {
        reply_ = reply;
        reply_len_ = n;
        sender_ = sender;
        sent_ = 0;
        pending_ = false;
        saved_ = k4::set_datagram_stand_in(&table_);
    }
    ~stand_in_kdc() { k4::set_datagram_stand_in(saved_); }
    stand_in_kdc(const stand_in_kdc &) = delete;
    stand_in_kdc &operator=(const stand_in_kdc &) = delete;

    // Datagrams sent so far.
    int sent() const { return sent_; }

private:
    static int send(const unsigned char *, int len, const k4::sockaddr_in *)
    {
        ++sent_;
        pending_ = true;
        return len;
    }
    static bool ready() { return pending_; }
    static int receive(unsigned char *buf, int cap, k4::sockaddr_in *from)
    {
        pending_ = false;
        std::size_t n = reply_len_ < static_cast<std::size_t>(cap) ? reply_len_ : static_cast<std::size_t>(cap);
        if (n > 0)
            std::memcpy(buf, reply_, n);
        *from = sender_;
        return static_cast<int>(n);
    }

    static inline const unsigned char *reply_ = nullptr;
    static inline std::size_t reply_len_ = 0;
    static inline k4::sockaddr_in sender_{};
    static inline int sent_ = 0;
    static inline bool pending_ = false;
    static inline const k4::datagram_stand_in table_{send, ready, receive};
    const k4::datagram_stand_in *saved_;
};

}  // namespace msgs

#endif
