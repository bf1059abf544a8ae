// The end-to-end test harness: throw-away directories, a site of realms with
// their KDCs, servers, users and configuration files, the peer processes
// (k4kdc, quendeld) and the ticket area, and a runner for the programs with
// their output captured. Everything is RAII: a destructor stops what its
// object started and removes what it wrote, also when a test fails half-way.
// Used by the end-to-end tests in tests/tktmgr/, tests/client/ and others.
//
// A typical test:
//
//     k4test::site s;                            // temp dir, no files yet
//     s.add_realm("TEST.REALM");                 // one KDC on a fresh 127.x.y.z
//     s.add_user("alice", "", "TEST.REALM", "alice-password");
//     auto &srv = s.add_server("SERVER.TEST.LOCAL", "TEST.REALM");
//     s.start_kdcs();                            // writes every file, starts k4kdc
//     s.start_server(srv);                       // quendeld with its key file
//     k4test::ticket_area area(s.env());         // tktmgr create
//     auto r = area.login("alice", "alice-password");
//     ASSERT_EQ(r.status, 0) << r.err;
//     auto c = k4test::run_program("quendel-client", {"server", "42"},
//                                  s.env(area));
//
// Nothing here is thread-safe; one site per test. Failures of the harness
// itself (a port that cannot be found, a peer that does not start) are
// reported through GoogleTest's ADD_FAILURE and leave the object in a state
// where the test's ASSERTs fail clearly.
#ifndef K4_TESTS_SUPPORT_HARNESS_H
#define K4_TESTS_SUPPORT_HARNESS_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace k4test {

// The seconds of the precise wall clock, the one the programs read. time(2)
// may lag it by a clock tick, so a date a program took just before may
// already be a second ahead of time(nullptr).
inline long long wall_seconds()
{
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// ------------------------------------------------------------ directories

// A fresh private directory (mode 0700, from mkdtemp under TMPDIR or /tmp),
// removed with everything in it when the object is destroyed.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    // path() + "/" + name; nothing is created.
    std::string file(const std::string &name) const;
    // Writes (replaces) the file `name` with `content` and returns its path.
    std::string write(const std::string &name, const std::string &content) const;
    // The same for a file of keys, which its readers refuse unless it is
    // their user's alone: mode 0600.
    std::string write_secret(const std::string &name, const std::string &content) const;

private:
    std::string path_;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path);

// What a call of this process wrote. With `merged`, both streams went to one
// file, so `out` shows them interleaved as a user on a terminal would see
// them, and `err` is empty.
struct captured {
    std::string out;
    std::string err;
};
captured capture(const std::function<void()> &call, bool merged = false);

// -------------------------------------------------------------- programs

// Environment settings for a program: each pair sets a variable. The child
// gets the test's own environment (PATH, sanitizer options, ...) without
// KRB_CONF, KRB_HOSTS, KRB_SERVICES and KERBEROS_TICKETS, plus these.
using env_list = std::vector<std::pair<std::string, std::string>>;

struct run_result {
    int status = -1;         // the exit status; 128 + N when ended by signal N
    bool timed_out = false;  // the hang guard killed it
    std::string out;         // everything it wrote on standard output
    std::string err;         // everything it wrote on standard error
};

struct run_options {
    std::optional<std::string> input;  // standard input; none: /dev/null
    int timeout_seconds = 120;         // hang guard: killed (SIGKILL) after this
    std::string cwd;                   // working directory; empty: the test's
    bool merged = false;               // standard error down standard output's pipe, as `2>&1 | cat`
    std::optional<uint32_t> user;      // run as this user id (and group id, no other groups); needs root
};

// The path of one of the project's programs: K4_BIN_DIR/name.
std::string bin_path(const std::string &name);

// Runs `program` (a name in K4_BIN_DIR, or a path containing '/') with the
// arguments and environment, waits for it and returns what it did. Standard
// output and standard error are captured separately and completely (or
// both in `out`, in the order written, with `merged`).
run_result run_program(const std::string &program, const std::vector<std::string> &args, const env_list &env = {},
                       const run_options &options = {});

// `count` user ids that no account of the host's user database has and
// that a child can take on, for a test that plays several local users
// (run_options::user); empty when this process is not root, which alone may
// take another user's id, or when the host lets it take none of them.
std::vector<uint32_t> spare_users(std::size_t count);

// Takes on the user id `uid` (and it as group id, without other groups) in
// a forked child of a root test; false when the host refuses.
bool become_user(uint32_t uid);

// The processes whose parent is `parent`, from /proc; zombies (ended, not
// yet reaped) only when asked for.
std::vector<int> children_of(int parent, bool with_zombies);

// Sets (or, with null, removes) an environment variable of the test process
// until destroyed, then puts back what was there.
class env_setting {
public:
    env_setting(const char *name, const char *value);
    ~env_setting();
    env_setting(const env_setting &) = delete;
    env_setting &operator=(const env_setting &) = delete;

private:
    std::string name_;
    bool had_;
    std::string old_;
};

// ------------------------------------------------------------------ peers

// Appends what a pseudo-terminal shows on its master side `master` to *seen
// until `needle` shows, at `from` or after (true), the program ends (every
// slave side closed) or `seconds` pass (false). An empty needle reads up to
// the program's end, and is true when it came.
bool read_terminal(int master, std::string *seen, const std::string &needle, int seconds, std::size_t from = 0);

// A program running in the background while the test goes on: its standard
// input is `input` and then its end, or a fresh pseudo-terminal (also its
// standard output and error) with on_terminal; otherwise its output and
// errors are discarded. Killed (SIGKILL) and reaped when the object ends.
class background_program {
public:
    background_program(const std::string &program, const std::vector<std::string> &args, const env_list &env,
                       const std::string &input = {});
    static std::unique_ptr<background_program> on_terminal(const std::string &program,
                                                           const std::vector<std::string> &args, const env_list &env);
    ~background_program();
    background_program(const background_program &) = delete;
    background_program &operator=(const background_program &) = delete;

    bool started() const { return pid_ > 0; }
    int pid() const { return pid_; }
    // Reads what the terminal shows until `needle` shows (true), or the
    // program ends or `seconds` pass (false); terminal_text() holds it all.
    bool wait_for_terminal(const std::string &needle, int seconds);
    const std::string &terminal_text() const { return seen_; }
    // Sends `sig` and reaps it; its status as run_result::status (-1: it had
    // been reaped already).
    int end_with(int sig);

private:
    background_program() = default;
    int pid_ = -1;
    int master_ = -1;  // the terminal's master side, with on_terminal
    std::string seen_;
};

// A peer process (k4kdc or quendeld) running in the background. Its standard
// output and standard error go to files in the site's directory; start()
// waits until it has written its "listening on ADDR:PORT" line.
class peer_process {
public:
    peer_process() = default;
    ~peer_process();
    peer_process(const peer_process &) = delete;
    peer_process &operator=(const peer_process &) = delete;

    // Starts `program` (as for run_program) and waits up to `wait_seconds`
    // for the listening line. Returns true when it is listening; false when
    // it exited first or did not say so in time (then it is stopped and
    // exit_status()/stderr_text() tell why).
    bool start(const std::string &program, const std::vector<std::string> &args, const env_list &env,
               const std::string &log_prefix, int wait_seconds = 30);
    bool running() const { return pid_ > 0; }
    // Its process id while it runs: a test may stop it (SIGSTOP) to keep
    // the datagrams sent to it waiting in its socket until it goes on.
    int pid() const { return pid_; }
    // The address and port of its listening line.
    const std::string &address() const { return address_; }
    uint16_t port() const { return port_; }
    // Everything it has written on standard error so far.
    std::string stderr_text() const;
    // Waits (up to `wait_seconds`) until its standard error contains `needle`;
    // a peer logs a request just after answering it, so a test that checks
    // the log after the client has finished waits for it here.
    bool wait_for_stderr(const std::string &needle, int wait_seconds = 10) const;
    // SIGTERM, then SIGKILL if it has not ended after 5 seconds; reaps it and
    // returns its exit status (as run_result::status), or the one it had.
    int stop();
    int exit_status() const { return status_; }
    const std::string &command_line() const { return command_; }

private:
    int pid_ = -1;
    int status_ = -1;
    std::string address_;
    uint16_t port_ = 0;
    std::string out_path_;
    std::string err_path_;
    std::string command_;
};

// ------------------------------------------------------------------ ports

// A UDP (or TCP) port that is free on every one of the IPv4 addresses given
// at the moment of the call; 0 when none was found after many attempts. The
// caller binds it soon after and picks again on EADDRINUSE.
uint16_t free_udp_port(const std::vector<std::string> &addresses);
uint16_t free_tcp_port(const std::vector<std::string> &addresses);

// A random loopback address 127.a.b.c (c from 2 to 254) not handed out
// before by this process, so that parallel tests rarely share an address.
std::string fresh_loopback_address();

// Everything a peer sends on the connected socket fd until it closes (or a
// read fails: its time-out passed, say).
std::vector<unsigned char> read_to_end(int fd);

// ------------------------------------------------------------------- keys

using des_key = std::array<unsigned char, 8>;

// A random DES key with odd parity that is neither weak nor semi-weak.
des_key random_key();
// The key of a password, as the KDC derives it (`k4kdc --derive-key`, the
// password on its standard input). Fails the test and returns zeros when
// the program does not give one.
des_key password_key(const std::string &password);
// Sixteen lower-case hex digits, and back (false on a malformed text).
std::string key_hex(const des_key &key);
bool parse_key_hex(const std::string &text, des_key *key);

// -------------------------------------------------------------- key files

// The files a reader of keys must refuse or may take, each holding (or
// standing where it would hold) a line of the principal's key.
enum class key_file_shape {
    other_owner,     // 0600, owned by a spare user
    group_writable,  // 0620
    other_writable,  // 0602
    other_readable,  // 0604
    group_readable,  // 0640: taken, with a warning
    fifo,            // a FIFO no one writes to
    directory,       // a directory of that name
    device,          // /dev/null itself
    even_parity,     // line 2: the key with a byte of even parity
    weak_key,        // line 2: a weak DES key
    exactly_1mib,    // the line and comments, 1 MiB in all: taken
    over_1mib,       // one byte more
    first_of_two,    // the line, then the principal again with another key: the first taken
};

struct principal;

// Makes the file of that shape in dir for principal p and returns its path;
// "" with *why set when this host cannot make it (another user's file needs
// root and a spare user id).
std::string make_key_file(const temp_dir &dir, key_file_shape shape, const principal &p, std::string *why);

// ------------------------------------------------------------- the site

class ticket_area;

struct principal {
    std::string name;
    std::string instance;  // may be empty
    std::string realm;
    int kvno = 1;
    des_key key{};
    // "name[.instance]@realm"
    std::string text() const;
};

struct kdc_host {
    std::string realm;
    std::string address;                  // 127.x.y.z
    std::string hostname;                 // as written in krb.conf and the hosts file
    std::vector<std::string> extra_args;  // misbehaviour switches
    std::unique_ptr<peer_process> process;
};

struct server_host {
    std::string hostname;  // official name in the hosts file, e.g. SERVER.TEST.LOCAL
    std::string alias;     // first label in lower case: the service instance
    std::string address;
    std::string realm;
    std::string keyfile;  // path of its key file
    principal service;    // quendel.alias@realm
    std::unique_ptr<peer_process> process;
};

// A throw-away site: realms with their KDCs, users, services and servers;
// the files that describe them (in the site's own temp dir) and the peers
// that serve them. The first realm added is the local realm of krb.conf.
class site {
public:
    site();
    ~site();  // stops every peer (servers first), then removes the directory
    site(const site &) = delete;
    site &operator=(const site &) = delete;

    const temp_dir &dir() const { return dir_; }

    // A realm with `kdcs` KDC hosts on fresh loopback addresses (or on the
    // addresses given), named kdc1.<realm in lower case>, kdc2..., and its
    // ticket-granting principal krbtgt.REALM@REALM with a random key. Every
    // pair of realms gets the cross-realm keys krbtgt.R@L in both directions.
    void add_realm(const std::string &realm, int kdcs = 1, const std::vector<std::string> &addresses = {});
    // A user whose key is made from `password` (the password itself is
    // stored nowhere). Returns the principal (with its key).
    const principal &add_user(const std::string &name, const std::string &instance, const std::string &realm,
                              const std::string &password, int kvno = 1);
    // A principal with a random key (a service of the KDC's database).
    const principal &add_service(const std::string &name, const std::string &instance, const std::string &realm,
                                 int kvno = 1);
    // A quendel server: the host `hostname` on a fresh loopback address (or
    // `address`), listed in the hosts file with the alias of its first label
    // in lower case, and its service quendel.<alias>@realm in the database.
    server_host &add_server(const std::string &hostname, const std::string &realm, const std::string &address = {});
    // An extra line of the hosts file: "address official-name aliases...".
    void add_host_line(const std::string &line);

    // Writes krb.conf, the KDC database, the key files, the hosts file and the
    // services file (kerberos/udp and quendel/tcp with the site's ports, which
    // are picked on first use). Called by the start functions; call it again
    // after changing the description.
    void write_files();

    // Starts one k4kdc per KDC host of every realm, each with its own
    // extra_args followed by `extra_args`, or one of them (start_kdc). All
    // listen on the site's one KDC port; while none listens yet, a bind that
    // races with another test picks a fresh port. The servers likewise share
    // the site's server port; a server's key file holds its `service`, which a
    // test may change before start_server (another key version, another key).
    // Returns true when every one is listening.
    bool start_kdcs(const std::vector<std::string> &extra_args = {});
    bool start_kdc(kdc_host &kdc, const std::vector<std::string> &extra_args = {});
    // A server's `program` is quendeld unless another is named (a path): it
    // takes --keyfile FILE --listen ADDR:PORT as quendeld does.
    bool start_server(server_host &server, const std::vector<std::string> &extra_args = {},
                      const std::string &program = "quendeld");
    // Stops every peer (servers, then KDCs).
    void stop_all();

    std::deque<kdc_host> &kdcs() { return kdcs_; }
    // The KDC hosts of one realm, in krb.conf order.
    std::vector<kdc_host *> kdcs_of(const std::string &realm);
    std::deque<server_host> &servers() { return servers_; }
    const principal *find(const std::string &name, const std::string &instance, const std::string &realm) const;

    uint16_t kdc_port();     // picked on first use, free on every KDC address
    uint16_t server_port();  // picked on first use, free on every server address

    // Paths of the files.
    std::string conf_path() const { return dir_.file("krb.conf"); }
    std::string hosts_path() const { return dir_.file("hosts"); }
    std::string services_path() const { return dir_.file("services"); }
    std::string db_path() const { return dir_.file("kdc.db"); }

    // KRB_CONF, KRB_HOSTS and KRB_SERVICES pointing at the site's files.
    env_list env() const;
    // The same plus KERBEROS_TICKETS of a ticket area.
    env_list env(const ticket_area &area) const;

private:
    temp_dir dir_;
    std::vector<std::string> realms_;
    std::deque<principal> principals_;
    std::deque<kdc_host> kdcs_;
    std::deque<server_host> servers_;
    std::vector<std::string> host_lines_;
    uint16_t kdc_port_ = 0;
    uint16_t server_port_ = 0;
    void add_principal_once(principal p);
    // Starts a peer with `head`, --listen address:*port, `tail`; see start_kdcs.
    bool start_peer(peer_process &process, const std::string &program, const std::string &address, uint16_t *port,
                    bool others_running, const std::vector<std::string> &head, const std::vector<std::string> &tail);
};

// ------------------------------------------------------------ ticket area

// A ticket area named by KERBEROS_TICKETS, reached through the build's area
// backend (platform/area.h); attachments() and set_owner() are System V's
// alone (tests/support/area_sysv.cpp).
class ticket_area {
public:
    // `tktmgr create --size SIZE` with the site's environment; the key is
    // taken from its "KERBEROS_TICKETS=<key>" line. key() is 0 when that
    // failed (the failure is reported through ADD_FAILURE).
    explicit ticket_area(const env_list &env, std::size_t size = 4096);
    // `tktmgr destroy` (and IPC_RMID if that did not remove the segment).
    ~ticket_area();
    ticket_area(const ticket_area &) = delete;
    ticket_area &operator=(const ticket_area &) = delete;

    // A segment made directly, without tktmgr: a fresh random key, mode 0600,
    // `size` bytes, all zero. The header is the test's to write.
    static std::unique_ptr<ticket_area> make_raw(std::size_t size);

    uint32_t key() const { return key_; }
    // The value for KERBEROS_TICKETS.
    std::string env_value() const { return std::to_string(key_); }

    // `tktmgr login PRINCIPAL` with `password` and a line end on standard input.
    run_result login(const std::string &principal, const std::string &password, const env_list &extra_env = {}) const;
    run_result list() const;
    // The line tktmgr list starts with: "ticket area: KERBEROS_TICKETS=<key>
    // (<size> bytes)" and its line end.
    std::string heading() const;
    // Any tktmgr command on this area.
    run_result tktmgr(const std::vector<std::string> &args) const;

    // The segment's bytes, attached on first use (empty when it cannot be).
    std::vector<unsigned char> bytes() const;
    // Overwrites bytes of the segment at `offset` (within its size).
    void poke(std::size_t offset, const std::vector<unsigned char> &data);
    std::size_t segment_size() const;
    // The little-endian header words: buf_size, eof_ptr, sema.
    uint16_t buf_size() const;
    uint16_t eof_ptr() const;
    int16_t sema() const;
    // Writes the header (buf_size, dummy 0, eof_ptr, sema).
    void write_header(uint16_t buf_size, uint16_t eof_ptr, int16_t sema);
    // Lets go of the test's own attachment (the next read attaches again),
    // so that a program finds nobody else attached.
    void detach() const;
    // The number of attachments the host counts now (-1: no segment).
    int attachments() const;
    // Gives the segment this owner and these permission bits; false (with
    // errno set) when the host refuses.
    bool set_owner(uint32_t uid, uint32_t mode);
    // From now on the test reaches the segment through an attachment of its
    // own, not the backend's, which is one a process and shared with the
    // library when the test runs it in this process: detach() then leaves
    // the library's attachment alone.
    void keep_apart_from_library() { apart_ = true; }

private:
    ticket_area() = default;
    env_list env_;
    uint32_t key_ = 0;
    bool raw_ = false;           // made by make_raw: removed directly, not by tktmgr
    mutable bool held_ = false;  // the test process attached it through the backend
    bool apart_ = false;         // see keep_apart_from_library
    mutable unsigned char *apart_base_ = nullptr;
    mutable std::size_t apart_size_ = 0;
    unsigned char *attach(std::size_t *size) const;
    unsigned char *attach_apart(std::size_t *size) const;
    void detach_apart() const;
};

// Whether an area with this key exists now, as the backend says.
bool segment_exists(uint32_t key);

// A child process that keeps the segment with `key` attached while the
// object lives, as every holder of the area's lock does. With `maker` it
// runs as that user id (the test must be root) and first gives the segment
// to the user `give_to` (IPC_SET, mode 0600), as the maker of a segment may:
// it stays attached with every right it had.
class segment_holder {
public:
    explicit segment_holder(uint32_t key, std::optional<uint32_t> maker = {}, uint32_t give_to = 0);
    ~segment_holder();  // lets go of it and waits for the child
    segment_holder(const segment_holder &) = delete;
    segment_holder &operator=(const segment_holder &) = delete;
    // Whether the child has it attached (and handed over, with `maker`).
    bool attached() const { return attached_; }

private:
    int pid_ = -1;
    int done_ = -1;
    bool attached_ = false;
};

// All the bytes of the segment with `key`, read through an attachment of
// this process that ends before the call returns; empty when there is none.
std::vector<unsigned char> segment_bytes(uint32_t key);
// Overwrites the start of the segment with `key` with `data`; false when
// there is no such segment or it is too small.
bool write_segment(uint32_t key, const std::vector<unsigned char> &data);

// The key of the "KERBEROS_TICKETS=<key>" line in `out` (what tktmgr create
// prints), wherever it stands; 0 when there is none.
uint32_t created_key(const std::string &out);

// Writes dir/tktmgr, a stand-in that runs the real tktmgr and appends the
// key of every area its create makes to `log`, one a line, so that a test
// whose scripts call tktmgr by name (dir first on PATH) sees each area
// made. Returns false (with a test failure) when it cannot be written.
bool write_noting_tktmgr(const temp_dir &dir, const std::string &log);
// The keys the stand-in noted in `log`.
std::vector<uint32_t> noted_keys(const std::string &log);

// Removes the segment with `key` when destroyed, if there is one then (key
// 0: nothing): a test that makes a segment outside a ticket_area removes it
// by the key it made, whatever the test's outcome.
class segment_guard {
public:
    explicit segment_guard(uint32_t key) : key_(key) {}
    ~segment_guard();
    segment_guard(const segment_guard &) = delete;
    segment_guard &operator=(const segment_guard &) = delete;
    uint32_t key() const { return key_; }

private:
    uint32_t key_;
};

}  // namespace k4test

#endif
