/* see login.h */
// tktmgr login: the initial ticket exchange. Reads the password (terminal
// without echo, or standard input), makes the user's key, asks the realm's
// KDC for a ticket-granting ticket through the library's send_to_kdc, has the
// library's reply reader (kdc_read.h) check and decipher the reply, and
// replaces the ticket area's content through tf_replace. The password, the
// key and the session key live only in this command's own buffers (the key's
// schedule only within the reader's call), wiped after use.
// Before the password it makes sure the area and the route to the KDC
// (kdc_route.cpp) can serve. Called by tktmgr's command dispatcher; prints
// nothing on success but, on a terminal, whom it waits for and what it got.
#include "tools/tktmgr/login.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kerberos/kdc_msg.h"
#include "kerberos/kdc_read.h"
#include "kerberos/krb.h"
#include "kerberos/string_to_key.h"
#include "kerberos/tf_util.h"
#include "kerberos/tkt_lifecycle.h"
#include "kerberos/tkt_record.h"
#include "tools/tktmgr/area_guard.h"
#include "tools/tktmgr/held.h"
#include "tools/tktmgr/kdc_route.h"
#include "tools/tktmgr/lifetime.h"
#include "tools/tktmgr/listing.h"
#include "tools/tktmgr/principal.h"
#include "tools/tktmgr/prompt.h"
#include "tools/tktmgr/report.h"
#include "tools/tktmgr/user.h"
#include "wipe/wipe.h"

namespace tktmgr {

namespace {

using k4::krb_wipe;

// The lifetime asked for without -l, in 5-minute units: 8 hours.
constexpr int default_lifetime = 96;

constexpr command_words login_words{"login", "NAME", "login failed: "};

// What the command line asks for.
struct login_arguments {
    const char *who = nullptr;  // null: the default principal
    bool lifetime_given = false;
    asked_lifetime lifetime{default_lifetime, false};
};

// "tktmgr: login failed: ..." on standard error; returns the exit status.
[[gnu::format(printf, 1, 2)]] int fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int status = vreport_failure("login failed: ", format, ap);
    va_end(ap);
    return status;
}

// ------------------------------------------------------------- the password

// From the terminal without echo when standard input is one, else the first
// line of standard input. Returns 0 or an exit status (message printed).
int read_password(const principal_name &p, password_buffer *pw)
{
    char prompt[sizeof "Password for .@: " + sizeof p.name + sizeof p.instance + sizeof p.realm];
    std::snprintf(prompt, sizeof prompt, "Password for %s%s%s@%s: ", p.name, p.instance[0] ? "." : "", p.instance,
                  p.realm);
    int error = 0;
    switch (tktmgr::read_password(prompt, pw, &error)) {
    case password_status::read:
        return 0;
    case password_status::nothing:
        return fail("no password given");
    case password_status::too_long:
        // %lu, not %zu: the format checker of the Windows build knows no z.
        return fail("password longer than %lu bytes", static_cast<unsigned long>(password_max));
    case password_status::read_error:
        return fail("cannot read the password: %s", std::strerror(error));
    case password_status::no_settings:
        return fail("cannot read the terminal settings: %s", std::strerror(error));
    case password_status::echo_stays_on:
        return fail("cannot turn off the terminal's echo: %s", std::strerror(error));
    case password_status::background:
        return fail(
            "the terminal is another job's, and this one may not stop to wait for it; run tktmgr login in "
            "the foreground");
    }
    return fail("cannot read the password");
}

// ----------------------------------------------------- the initial exchange

// Everything secret of one login, wiped however the login ends.
struct secrets {
    k4::key_block key{};
    k4::KTEXT_ST clear{};  // the deciphered part
    k4::kdc_read reply{};  // its fields: the session key
    k4::KTEXT_ST ticket{};
    ~secrets()
    {
        krb_wipe(key.data(), key.size());
        krb_wipe(&clear, sizeof clear);
        krb_wipe(&reply, sizeof reply);
        krb_wipe(&ticket, sizeof ticket);
    }
};

// The initial ticket request for a ticket-granting ticket of the realm.
bool build_request(const principal_name &p, uint32_t now, int lifetime, k4::KTEXT pkt)
{
    k4::kdc_as_request m{p.name, p.instance, p.realm, {now, static_cast<uint8_t>(lifetime), "krbtgt", p.realm}};
    return k4::kdc_build_as_request(&m, pkt) == k4::KSUCCESS;
}

// A reply the reader did not take as a ticket, in words. Returns the exit
// status (message printed).
int reply_failure(k4::kdc_verdict v, const k4::kdc_read &r, const principal_name &p)
{
    const k4::kdc_reply_head &h = r.head;
    const k4::kdc_reply_part &g = r.part;
    switch (v) {
    case k4::kdc_verdict::error_reply:
        return kdc_refusal(r.code, principal_text(p), p.realm, login_words.lead);
    case k4::kdc_verdict::bad_version:
        return fail("the KDC's reply is malformed (version %d)", h.version);
    case k4::kdc_verdict::bad_type:
        return fail("the KDC's reply is malformed (message type %d)", h.type);
    case k4::kdc_verdict::bad_error_reply:
        return fail("the KDC's error reply is malformed");
    case k4::kdc_verdict::other_client:
        return fail("the KDC answered for another principal, %s%s%s@%s", h.name, h.instance[0] ? "." : "", h.instance,
                    h.realm);
    case k4::kdc_verdict::key_refused:
        return fail("the DES library refused the password's key");
    case k4::kdc_verdict::unreadable_part:
    case k4::kdc_verdict::other_service:
        return fail("password incorrect");
    case k4::kdc_verdict::other_ticket:
        // A ticket-granting ticket, but not the one asked for.
        return fail("the KDC granted krbtgt.%s@%s, not krbtgt.%s@%s", g.instance, g.realm, p.realm, p.realm);
    case k4::kdc_verdict::no_ticket:
        return fail("the KDC's reply holds no ticket");
    case k4::kdc_verdict::clock_skew:
        return fail("the KDC's clock is %u seconds away from ours (at most %d allowed)", r.skew, k4::K4_CLOCK_SKEW);
    default:
        return fail("the KDC's reply is malformed");
    }
}

uint32_t clock_seconds()
{
    k4::timeval tv{};
    k4::gettimeofday(&tv, nullptr);
    return tv.tv_sec;
}

// The dynamic linker binds a call into a shared library (the C++ runtime) at
// its first use and meanwhile saves every register on the stack, where a
// password or a key that was in one would be left behind. The calls into the
// runtime that the exchange makes (the buffer of the key derivation, the
// clock of the wait) are made once here, before the password is asked for.
void bind_runtime_calls()
{
    k4::key_block none{};
    static_cast<void>(k4::des_string_to_key(nullptr, 0, &none));
    static_cast<void>(std::chrono::steady_clock::now());
    // The C library reads the time zone at the first local time (the expiry
    // a login on a terminal ends with), and binds its allocator for that.
    std::time_t epoch = 0;
    std::tm local{};
    static_cast<void>(localtime_r(&epoch, &local));
}

// The user's key from the password, which is wiped either way.
bool password_key(password_buffer *pw, k4::key_block *key)
{
    bool made = k4::des_string_to_key(pw->bytes.data(), pw->length, key);
    krb_wipe(pw->bytes.data(), pw->bytes.size());
    pw->length = 0;
    return made;
}

// Asks the realm's KDC for a ticket-granting ticket and waits for its
// answer. Returns 0 or an exit status (message printed).
int ask_kdc(const principal_name &p, int lifetime, const k4::kdc_route &route, k4::KTEXT reply)
{
    k4::KTEXT_ST pkt{};
    if (!build_request(p, clock_seconds(), lifetime, &pkt))
        return fail("the request does not fit");
    reply->length = 0;
    announce_kdc_wait(route);
    auto asked = std::chrono::steady_clock::now();
    int code = k4::send_to_kdc(&pkt, reply, p.realm);
    if (code == k4::KSUCCESS)
        return 0;
    auto waited = std::chrono::steady_clock::now() - asked;
    long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count());
    return kdc_exchange_failure(code, route, (ms + 500) / 1000, login_words.lead);
}

// Nothing is stored unless the reply is the ticket-granting ticket of the
// principal asked for, sealed in the password's key: deciphers it into *s.
// Returns 0 or an exit status (message printed).
int open_reply(const principal_name &p, k4::KTEXT reply, secrets *s)
{
    k4::kdc_expect x{k4::kdc_road::initial, p.name, p.instance, p.realm, "krbtgt", p.realm, p.realm};
    s->reply.part.ticket = &s->ticket;
    k4::kdc_verdict v = k4::kdc_read_reply(reply, &x, s->key.data(), &s->clear, &s->reply);
    return v == k4::kdc_verdict::ticket ? 0 : reply_failure(v, s->reply, p);
}

// Replaces the area's content with the ticket of the reply. The issue date
// is our clock's, as for every ticket the library saves. Returns 0 or an
// exit status (message printed).
int save_ticket(const principal_name &p, secrets *s, const named_area &area)
{
    const k4::kdc_reply_part &g = s->reply.part;
    int code;
    {
        // A Ctrl-C in the middle would leave the area locked and half-written.
        held_signals held;
        pause_logins_after_write();
        code = k4::tf_replace(p.name, p.instance, g.service, g.instance, g.realm, g.session, g.lifetime, g.kvno,
                              &s->ticket, static_cast<int32_t>(s->reply.now.tv_sec));
    }
    return code == k4::KSUCCESS ? 0 : save_failure(code, area, "");
}

// The exchange, from the password to the saved ticket; its secrets are
// wiped however it ends.
int login(const principal_name &p, int lifetime, password_buffer *pw, const k4::kdc_route &route,
          const named_area &area)
{
    secrets s;
    if (!password_key(pw, &s.key))
        return fail("the DES library refused the password's key");
    k4::KTEXT_ST rpkt{};
    if (int status = ask_kdc(p, lifetime, route, &rpkt); status != 0)
        return status;
    if (int status = open_reply(p, &rpkt, &s); status != 0)
        return status;
    return save_ticket(p, &s, area);
}

// The command line: -d, -l LIFETIME, and at most one principal. Returns 0
// or an exit status (message printed).
int read_arguments(int argc, char **argv, login_arguments *a)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool lifetime = std::strcmp(arg, "-l") == 0 || std::strcmp(arg, "--lifetime") == 0;
        if (std::strcmp(arg, "-d") == 0 || std::strcmp(arg, "--debug") == 0) {
            k4::krb_debug = 1;
        } else if (lifetime && i + 1 == argc) {
            return usage_failure("login: %s wants a lifetime such as 10h, 90m or 1h30m", arg);
        } else if (lifetime) {
            a->lifetime_given = true;
            if (!parse_lifetime(argv[++i], &a->lifetime))
                return usage_failure(
                    "login: %s wants a lifetime such as 10h, 90m, 1h30m or 1:30 (minutes when a bare number), "
                    "not \"%s\"",
                    arg, argv[i]);
        } else if (arg[0] == '-') {
            return unexpected_argument("login", arg);
        } else if (a->who != nullptr) {
            return usage_failure("login takes one principal, not \"%s\" and \"%s\"", a->who, arg);
        } else {
            a->who = arg;
        }
    }
    return 0;
}

// No principal given: the area's own, else the user's login name in the
// local realm. Returns 0 or an exit status (message printed).
int default_principal(principal_name *p)
{
    if (k4::krb_get_tf_fullname("", p->name, p->instance, p->realm) == k4::KSUCCESS)
        return 0;
    std::string user = user_login_name();
    if (user.empty() || user.size() > static_cast<std::size_t>(k4::TF_NAME_MAX))
        return report_failure(
            "login: no principal given, and %s has no login name that can be one (at most %d "
            "characters); give the principal: tktmgr login NAME",
            user_described().c_str(), k4::TF_NAME_MAX);
    user.copy(p->name, user.size());
    p->name[user.size()] = '\0';
    p->instance[0] = '\0';
    return local_realm(login_words, p);
}

// Asking for a password that cannot be used helps nobody: no area, one that
// is not the user's own, or one that is damaged or no ticket area at all,
// which is never written. Without a principal given (*p's name empty), the
// default one is found while the area is at hand. Returns 0 or an exit
// status (message printed).
int check_area(named_area *area, principal_name *p)
{
    if (!find_named_area(area))
        return exit_failure;
    if (int r = area_status(); r == k4::TKT_FIL_FMT)
        return area_failure(r, area->key);
    if (p->name[0] == '\0')
        if (int status = default_principal(p); status != 0)
            return status;
    // The password and the KDC may keep us waiting: meanwhile this process
    // must not count among the area's users, or a lock left behind by a
    // killed program could not be found stale until the login ends. The
    // save finds the area afresh, and checks it again.
    k4::tkt_detach();
    return 0;
}

// After a login, when standard error is a terminal or a lifetime was asked
// for (`asked`, else null): one line there saying what the area now holds,
// "got a ticket-granting ticket for alice@REALM, valid until DATE (lifetime
// 8h00m)", and what was asked for, since the KDC may grant less. Prints
// nothing when it holds none.
static void announce_login(const asked_lifetime *asked)
{
    if (asked == nullptr && isatty(STDERR_FILENO) == 0)
        return;
    listing l;
    const listed_ticket *t = read_listing(&l, false) == 0 ? own_tgt(l) : nullptr;
    if (t == nullptr)
        return;
    std::string wanted;
    if (asked != nullptr)
        wanted =
            ", asked for " + duration_text(asked->units) + (asked->capped ? ", the longest a ticket can carry" : "");
    std::fprintf(stderr, "got a ticket-granting ticket for %s@%s, valid until %s (%s%s)\n",
                 dotted(l.pname, l.pinst).c_str(), t->realm.c_str(), time_text(t->expiry(), false).c_str(),
                 lifetime_text(t->lifetime).c_str(), wanted.c_str());
}

}  // namespace

/* see login.h */
int cmd_login(int argc, char **argv)
{
    login_arguments a;
    if (int status = read_arguments(argc, argv, &a); status != 0)
        return status;
    principal_name p{};
    if (a.who != nullptr)
        if (int status = name_principal(a.who, login_words, &p); status != 0)
            return status;
    named_area area;
    if (int status = check_area(&area, &p); status != 0)
        return status;
    // Nor one that cannot reach the KDC: no port, no host with an address.
    k4::kdc_route route;
    if (int status = find_kdc_route(p.realm, login_words.lead, &route); status != 0)
        return status;

    bind_runtime_calls();
    password_buffer pw;
    if (int status = read_password(p, &pw); status != 0)
        return status;
    int status = login(p, a.lifetime.units, &pw, route, area);
    // Said once the exchange's secrets are wiped and gone.
    if (status == 0)
        announce_login(a.lifetime_given ? &a.lifetime : nullptr);
    return status;
}

}  // namespace tktmgr
