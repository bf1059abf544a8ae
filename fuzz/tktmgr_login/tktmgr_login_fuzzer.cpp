// Arbitrary KDC replies for `tktmgr login joe@R`, run in-process: the
// password comes from standard input, the reply through the real
// send_to_kdc from the platform's datagram stand-in, the ticket area is in
// memory and holds another user's tickets to begin with. The first byte
// picks how the rest is used: bit 0, the reply's enciphered part is given in
// the clear and sealed here with the password's key, so the checks behind
// the cipher are reached. The area must change only when the login
// succeeds, and then hold joe and exactly one ticket-granting ticket of R;
// its lock is free after every login.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include "kerberos/getadtkt.h"
#include "kerberos/string_to_key.h"
#include "kerberos/tkt_lifecycle.h"
#include "messages/fixture.h"
#include "messages/stand_in_kdc.h"
#include "support/mem_source.h"
#include "tools/tktmgr/login.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

// The credentials of the area: its principal, then each ticket's names.
std::vector<std::string> contents()
{
    std::vector<std::string> out;
    if (k4::tf_init("", 0) != 0)
        return out;
    char name[k4::ANAME_SZ], inst[k4::INST_SZ];
    if (k4::tf_get_pname(name) == 0 && k4::tf_get_pinst(inst) == 0) {
        out.push_back(std::string(name) + "." + inst);
        k4::CREDENTIALS c;
        while (k4::tf_get_cred(&c) == 0)
            out.push_back(std::string(c.service) + "." + c.instance + "@" + c.realm);
    }
    k4::tf_close();
    return out;
}

constexpr char password[] = "fuzz-password";
constexpr std::size_t area_size = 2048;

// What runs once: the realm, the password on standard input, the area's
// starting bytes (mary with two tickets), and the password's key.
struct setup {
    k4::key_block user_key{};
    std::vector<unsigned char> start = std::vector<unsigned char>(area_size, 0);
    int quiet = -1;  // /dev/null, for the login's messages

    setup()
    {
        msgs::use_one_kdc_realm();
        setenv("KERBEROS_TICKETS", "4711", 1);
        char path[] = "/tmp/k4-login-password-XXXXXX";
        int fd = mkstemp(path);
        check(fd >= 0 && write(fd, password, sizeof password - 1) == sizeof password - 1 && write(fd, "\n", 1) == 1);
        check(dup2(fd, 0) == 0);
        close(fd);
        unlink(path);
        check(k4::des_string_to_key(reinterpret_cast<const unsigned char *>(password), sizeof password - 1, &user_key));
        // Sanitizer reports go to the real standard error even while the
        // login's own messages go nowhere.
        __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(dup(2))));
        quiet = open("/dev/null", O_WRONLY);
        check(quiet >= 0);

        k4::tkt_format(start.data(), start.size());
        k4test::mem_source source(start.data(), start.size());
        k4::KTEXT_ST t{};
        t.length = 40;
        check(k4::tf_replace("mary", "", "krbtgt", "S", "S", msgs::tgt_key.data(), 96, 1, &t, msgs::clock_now) == 0);
        check(k4::tf_init("", 1) == 0);
        check(k4::tf_save_cred("quendel", "host", "S", msgs::svc_key.data(), 96, 2, &t, msgs::clock_now) == 0);
        check(k4::tf_close() == 0);
        check(contents() == std::vector<std::string>{"mary.", "krbtgt.S@S", "quendel.host@S"});
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    static setup once;
    static msgs::clock_guard clock;

    msgs::bytes reply(data + 1, data + size);
    if (data[0] & 1) {
        msgs::key8 key;
        std::memcpy(key.data(), once.user_key.data(), key.size());
        msgs::seal_cipher_part(reply, key);
    }

    // Two-byte aligned, as a segment is.
    alignas(8) static unsigned char area[area_size];
    std::memcpy(area, once.start.data(), area_size);
    k4test::mem_source source(area, area_size);
    msgs::stand_in_kdc kdc(reply.data(), reply.size(), msgs::kdc_address(false));
    check(lseek(0, 0, SEEK_SET) == 0);

    char arg0[] = "login", arg1[] = "joe@R";
    char *argv[] = {arg0, arg1, nullptr};
    int saved = dup(2);
    dup2(once.quiet, 2);
    int rc = tktmgr::cmd_login(2, argv);
    dup2(saved, 2);
    close(saved);

    check(kdc.sent() == 1);
    check(k4::datagram_stand_in_open() == 0);
    check(area[6] == 0 && area[7] == 0);  // the lock word
    if (rc != 0) {
        check(std::memcmp(area, once.start.data(), area_size) == 0);
    } else {
        check(contents() == std::vector<std::string>{"joe.", "krbtgt.R@R"});
    }
    return 0;
}
