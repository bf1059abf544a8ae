/* see road.h */
// The client tests' fixture: the output matcher, the expected traces of a
// request and of a KDC exchange, and the site with its peers and area
// (contracts in road.h).
#include "client/road.h"

#include <cctype>

#include "kerberos/krb.h"

namespace road {

bool like(const std::string &text, const std::string &pattern, std::vector<long long> *numbers, std::string *why)
{
    std::size_t t = 0, p = 0;
    auto fail = [&](const char *what) {
        if (why) {
            std::size_t line_start = text.rfind('\n', t == 0 ? 0 : t - 1);
            line_start = line_start == std::string::npos ? 0 : line_start + 1;
            *why = std::string(what) + " at byte " + std::to_string(t) + " of the text, line starting \"" +
                   text.substr(line_start, 60) + "\", pattern from \"" + pattern.substr(p, 60) + "\"";
        }
        return false;
    };
    while (p < pattern.size()) {
        if (pattern.compare(p, 3, "{n}") == 0) {
            std::size_t start = t;
            if (t < text.size() && text[t] == '-')
                t++;
            std::size_t digits = t;
            while (t < text.size() && std::isdigit(static_cast<unsigned char>(text[t])))
                t++;
            if (t == digits)
                return fail("no number");
            if (numbers)
                numbers->push_back(std::stoll(text.substr(start, t - start)));
            p += 3;
        } else if (pattern.compare(p, 3, "{*}") == 0) {
            while (t < text.size() && text[t] != '\n')
                t++;
            p += 3;
        } else {
            if (t >= text.size() || text[t] != pattern[p])
                return fail(t >= text.size() ? "text ends" : "differs");
            t++;
            p++;
        }
    }
    if (t != text.size())
        return fail("text goes on");
    return true;
}

::testing::AssertionResult Like(const std::string &text, const std::string &pattern, std::vector<long long> *numbers)
{
    std::string why;
    if (like(text, pattern, numbers, &why))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << why << "\n--- text:\n" << text << "\n--- pattern:\n" << pattern;
}

int udp_port_trace(uint16_t port)
{
    uint16_t stored = k4::host_byte_order() ? static_cast<uint16_t>((port >> 8) | (port << 8)) : port;
    return static_cast<int16_t>(stored);
}

std::string client_name() { return k4test::bin_path("quendel-client"); }

std::string cannot(const std::string &text)
{
    return client_name() + ": cannot authenticate to server: " + text + "\n";
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size())
        n++;
    return n;
}

std::string request_traces(const std::string &service, const std::string &inst, const std::string &realm,
                           const std::string &user, int ticket_len, int authent_len, int idl)
{
    return service + " " + inst + " " + realm + " " + user + " \n" + "Ticket->length = " + std::to_string(ticket_len) +
           "\nIssue date: {n}\nAuthent->length = " + std::to_string(authent_len) + "\nidl = " + std::to_string(idl) +
           ", tl = " + std::to_string(ticket_len) + "\n";
}

std::string exchange_traces(const std::string &realm, int port_trace, const std::string &kdc_host,
                            const std::string &kdc_addr)
{
    std::string port = port_trace == 0 ? "" : "krb_udp_port is " + std::to_string(port_trace) + "\n";
    return "lrealm is " + realm + "\n" + port + "Getting host entry for " + kdc_host + "...Got it.\n" +
           "Sending message to " + kdc_addr + "...Sent\nWaiting for reply...received packet from " + kdc_addr +
           "\nReceived it\n";
}

void site_fixture::describe()
{
    s.add_realm("TEST.REALM");
    s.add_user("alice", "", "TEST.REALM", "alice-password");
    srv = &s.add_server("SERVER.TEST.LOCAL", "TEST.REALM");
}

bool site_fixture::start(const std::vector<std::string> &kdc_args, const std::vector<std::string> &server_args,
                         bool login)
{
    describe();
    if (!s.start_kdcs()) {
        ADD_FAILURE() << "the KDC does not start";
        return false;
    }
    if (!s.start_server(*srv, server_args)) {
        ADD_FAILURE() << "quendeld does not start";
        return false;
    }
    area = std::make_unique<k4test::ticket_area>(s.env());
    if (area->key() == 0)
        return false;
    if (login) {
        k4test::run_result r = area->login("alice@TEST.REALM", "alice-password");
        if (r.status != 0) {
            ADD_FAILURE() << "login: " << r.err;
            return false;
        }
    }
    if (!after_login())
        return false;
    // The switches are for the client's exchanges, not the login's.
    if (!kdc_args.empty()) {
        for (k4test::kdc_host &kdc : s.kdcs()) {
            kdc.process->stop();
            if (!s.start_kdc(kdc, kdc_args)) {
                ADD_FAILURE() << "the KDC does not start again with its switches";
                return false;
            }
        }
    }
    return true;
}

void PrintTo(const failure_case &c, std::ostream *os) { *os << c.why; }

static const std::string after_priv = "\ndelta_t = {n}";

const std::vector<failure_case> &kdc_failures()
{
    static const std::vector<failure_case> cases{
        failure_case{"error code 8", {"--error", "8"}, {}, "Principal unknown (kerberos)", "", true},
        failure_case{"error code 8, other order",
                     {"--error", "8", "--other-order"},
                     {},
                     "Principal unknown (kerberos)",
                     "",
                     true},
        failure_case{"error code past the table", {"--error", "70000"}, {}, "Unknown error 70000", "", true},
        // The KDC's own check of the request refuses: an error reply, no cipher part.
        failure_case{"clock 301 s ahead", {"--clock-shift", "301"}, {}, "Time is out of bounds (krb_rd_req)", "", true},
        failure_case{"sealed in a wrong key",
                     {"--wrong-key"},
                     {},
                     "Generic error (get_intkt)",
                     "Clen is 104\nAbout to do decryption ...",
                     true},
        failure_case{
            "reply cut inside its fixed fields", {"--truncate", "20"}, {}, "Protocol error (get_intkt)", "", true},
        failure_case{"cipher length past the datagram",
                     {"--cipher-overrun"},
                     {},
                     "Protocol error (get_intkt)",
                     "Clen is 112\n",
                     true},
        failure_case{"a 1400-byte reply is read as its first 1250", {"--oversize"}, {}, "", greeting}};
    return cases;
}

const std::vector<failure_case> &server_failures()
{
    static const std::vector<failure_case> cases{
        failure_case{"the checksum itself", {}, {"--wrong-checksum"}, "Generic kerberos error (kfailure)", after_priv},
        failure_case{"another sender address", {}, {"--wrong-address"}, "Message integrity error (krb_rd_req)", ""},
        failure_case{"time 301 s ahead", {}, {"--time-offset", "301"}, "Time is out of bounds (krb_rd_req)", ""},
        failure_case{"time 301 s behind", {}, {"--time-offset", "-301"}, "Time is out of bounds (krb_rd_req)", ""},
        failure_case{"time 300 s ahead", {}, {"--time-offset", "300"}, "", greeting},
        failure_case{"version 3", {}, {"--version3"}, "", greeting},
        failure_case{"type 14", {}, {"--type14"}, "Illegal message type (krb_rd_req)", ""},
        failure_case{"length 1024", {}, {"--priv-length", "1024"}, "", greeting},
        failure_case{"length 1025", {}, {"--priv-length", "1025"}, "Generic kerberos error (kfailure)", ""},
        failure_case{"length -1", {}, {"--priv-length", "-1"}, "Generic kerberos error (kfailure)", ""},
        failure_case{"closes instead of answering", {}, {"--no-answer"}, "Generic kerberos error (kfailure)", ""},
        failure_case{"closes after the answer: an empty reply", {}, {"--close-after-mutual"}, "", ""},
        failure_case{"a zero byte inside the reply", {}, {"--reply-with-nul"}, "", greeting}};
    return cases;
}

k4test::env_list site_fixture::env() const { return s.env(*area); }

k4test::run_result site_fixture::client(const std::vector<std::string> &args)
{
    return k4test::run_program("quendel-client", args, env());
}

}  // namespace road
