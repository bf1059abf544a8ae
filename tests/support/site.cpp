// The throw-away site of an end-to-end test: its realms, principals, KDC and
// server hosts, the files that describe them to the programs (krb.conf, the
// KDC database, the server key files, hosts and services) and the peers that
// serve them. The file formats are those of docs/peers.md and the README;
// the processes themselves are process.cpp's.
#include "support/harness.h"
#include "tools/common/hex_key.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

namespace k4test {

namespace {

std::string lower(std::string s)
{
    // The cast matters because tolower is undefined for a negative char, which a byte above 127
    // can be where char is signed.
    for (auto &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// One line of the KDC database or a key file: NAME INSTANCE REALM KVNO HEXKEY.
std::string key_line(const principal &p)
{
    // The KDC database and the server key files share this line format, so a service's key reads
    // the same on both sides.
    return peers::key_file_line(p.name, p.instance, p.realm, static_cast<unsigned>(p.kvno), p.key);
}

}  // namespace

std::string principal::text() const { return name + (instance.empty() ? "" : "." + instance) + "@" + realm; }

site::site() = default;

// The peers are stopped here, before the members are destroyed, so they end while the site's other
// state still exists.
site::~site() { stop_all(); }

// The first entry wins: when the name, instance and realm are already present, the new principal
// and its fresh key are dropped.
void site::add_principal_once(principal p)
{
    if (find(p.name, p.instance, p.realm) == nullptr)
        principals_.push_back(std::move(p));
}

// Each earlier realm gets a krbtgt key with the new one in both directions, so realms A, B and C
// end up with nine: three of their own and six across. The new realm joins realms_ only after that
// loop, or it would be paired with itself.
void site::add_realm(const std::string &realm, int kdcs, const std::vector<std::string> &addresses)
{
    for (const auto &other : realms_) {
        add_principal_once({"krbtgt", realm, other, 1, random_key()});
        add_principal_once({"krbtgt", other, realm, 1, random_key()});
    }
    realms_.push_back(realm);
    add_principal_once({"krbtgt", realm, realm, 1, random_key()});
    // The larger of the two numbers decides: kdcs 3 with one address gives three hosts, the last
    // two on fresh loopback addresses.
    int count = std::max<int>(kdcs, static_cast<int>(addresses.size()));
    for (int i = 0; i < count; ++i) {
        kdc_host k;
        k.realm = realm;
        k.address = i < static_cast<int>(addresses.size()) ? addresses[i] : fresh_loopback_address();
        k.hostname = "kdc" + std::to_string(i + 1) + "." + lower(realm);
        k.process = std::make_unique<peer_process>();
        kdcs_.push_back(std::move(k));
    }
}

// Unlike add_principal_once this does not look for an existing entry, so one principal can be
// listed under several key versions; find() then returns the one added first.
const principal &site::add_user(const std::string &name, const std::string &instance, const std::string &realm,
                                const std::string &password, int kvno)
{
    principals_.push_back({name, instance, realm, kvno, password_key(password)});
    return principals_.back();
}

const principal &site::add_service(const std::string &name, const std::string &instance, const std::string &realm,
                                   int kvno)
{
    principals_.push_back({name, instance, realm, kvno, random_key()});
    return principals_.back();
}

server_host &site::add_server(const std::string &hostname, const std::string &realm, const std::string &address)
{
    server_host s;
    s.hostname = hostname;
    // The first label of the host name, in lower case, is both the alias in the hosts file and the
    // instance of the service: Mail.Example.Org gives mail. A name without a dot is taken whole.
    s.alias = lower(hostname.substr(0, hostname.find('.')));
    s.address = address.empty() ? fresh_loopback_address() : address;
    s.realm = realm;
    s.keyfile = dir_.file("quendel-" + std::to_string(servers_.size() + 1) + ".key");
    s.service = add_service("quendel", s.alias, realm);
    s.process = std::make_unique<peer_process>();
    servers_.push_back(std::move(s));
    return servers_.back();
}

void site::add_host_line(const std::string &line) { host_lines_.push_back(line); }

const principal *site::find(const std::string &name, const std::string &instance, const std::string &realm) const
{
    for (const auto &p : principals_)
        if (p.name == name && p.instance == instance && p.realm == realm)
            return &p;
    return nullptr;
}

std::vector<kdc_host *> site::kdcs_of(const std::string &realm)
{
    std::vector<kdc_host *> out;
    for (auto &k : kdcs_)
        if (k.realm == realm)
            out.push_back(&k);
    return out;
}

namespace {

// A port free on every address of the hosts, picked once and kept.
template <typename Hosts>
uint16_t pick_port(uint16_t *port, const Hosts &hosts, uint16_t (*free_port)(const std::vector<std::string> &),
                   const char *what)
{
    // Zero means not picked yet. One port serves all the hosts because the services file has a
    // single line per service, so it has to be free on every address at once.
    if (*port == 0) {
        std::vector<std::string> addresses;
        for (const auto &h : hosts)
            addresses.push_back(h.address);
        *port = free_port(addresses.empty() ? std::vector<std::string>{"127.0.0.1"} : addresses);
        // The port stays 0 after a failure, so the next call tries again.
        if (*port == 0)
            ADD_FAILURE() << "no free port for the " << what;
    }
    return *port;
}

}  // namespace

uint16_t site::kdc_port() { return pick_port(&kdc_port_, kdcs_, free_udp_port, "KDCs (UDP)"); }

uint16_t site::server_port() { return pick_port(&server_port_, servers_, free_tcp_port, "servers (TCP)"); }

void site::write_files()
{
    std::string conf = realms_.empty() ? std::string() : realms_.front() + "\n";
    for (const auto &k : kdcs_)
        conf += k.realm + " " + k.hostname + "\n";
    dir_.write("krb.conf", conf);

    std::string hosts = "# hosts of this test site\n";
    for (const auto &k : kdcs_)
        hosts += k.address + " " + k.hostname + "\n";
    for (const auto &s : servers_)
        hosts += s.address + " " + s.hostname + " " + s.alias + "\n";
    for (const auto &l : host_lines_)
        hosts += l + "\n";
    dir_.write("hosts", hosts);

    dir_.write("services",
               "kerberos " + std::to_string(kdc_port()) + "/udp\nquendel " + std::to_string(server_port()) + "/tcp\n");

    std::string db = "# principals of this test site\n";
    for (const auto &p : principals_)
        db += key_line(p);
    dir_.write_secret("kdc.db", db);

    for (const auto &s : servers_)
        dir_.write_secret(s.keyfile.substr(s.keyfile.rfind('/') + 1), key_line(s.service));
}

bool site::start_peer(peer_process &process, const std::string &program, const std::string &address, uint16_t *port,
                      bool others_running, const std::vector<std::string> &head, const std::vector<std::string> &tail)
{
    // Another test may bind the port between our pick and the peer's bind;
    // with no other peer on the port yet, a fresh port costs nothing.
    for (int attempt = 0; attempt < 4; ++attempt) {
        // This has to come before the arguments are built: it picks the port when *port is 0, so
        // that --listen and the services file agree.
        write_files();
        std::vector<std::string> args(head);
        args.insert(args.end(), {"--listen", address + ":" + std::to_string(*port)});
        args.insert(args.end(), tail.begin(), tail.end());
        std::string name = program.substr(program.rfind('/') + 1);
        if (process.start(program, args, env(), dir_.file(name + "-" + address)))
            return true;
        // Running peers already listen on the shared port, and a new one would leave them out of
        // step with the services file, so there is no second attempt.
        if (others_running)
            break;
        *port = 0;
    }
    ADD_FAILURE() << process.command_line() << " did not start (status " << process.exit_status()
                  << "): " << process.stderr_text();
    return false;
}

bool site::start_kdc(kdc_host &kdc, const std::vector<std::string> &extra_args)
{
    // The host itself is left out by address, so kdc must be an element of kdcs_ and not a copy.
    bool others_running =
        std::any_of(kdcs_.begin(), kdcs_.end(), [&](const kdc_host &k) { return &k != &kdc && k.process->running(); });
    std::vector<std::string> tail(kdc.extra_args);
    tail.insert(tail.end(), extra_args.begin(), extra_args.end());
    return start_peer(*kdc.process, "k4kdc", kdc.address, &kdc_port_, others_running, {"--db", db_path()}, tail);
}

bool site::start_kdcs(const std::vector<std::string> &extra_args)
{
    bool all = true;
    // start_kdc stands left of the && so that one failure does not keep the remaining KDCs from
    // being started.
    for (auto &k : kdcs_)
        all = start_kdc(k, extra_args) && all;
    return all;
}

bool site::start_server(server_host &server, const std::vector<std::string> &extra_args, const std::string &program)
{
    bool others_running = std::any_of(servers_.begin(), servers_.end(),
                                      [&](const server_host &s) { return &s != &server && s.process->running(); });
    return start_peer(*server.process, program, server.address, &server_port_, others_running,
                      {"--keyfile", server.keyfile}, extra_args);
}

// Ports and files are kept, so a peer started again afterwards listens where it did before.
void site::stop_all()
{
    for (auto &s : servers_)
        s.process->stop();
    for (auto &k : kdcs_)
        k.process->stop();
}

env_list site::env() const
{
    return {{"KRB_CONF", conf_path()}, {"KRB_HOSTS", hosts_path()}, {"KRB_SERVICES", services_path()}};
}

env_list site::env(const ticket_area &area) const
{
    env_list e = env();
    e.emplace_back("KERBEROS_TICKETS", area.env_value());
    return e;
}

}  // namespace k4test
