/* see redis_server.h */
#include "support/redis_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace k4test {

namespace {

constexpr char SERVER[] = "/usr/bin/redis-server";
constexpr char CLI[] = "/usr/bin/redis-cli";
constexpr int START_WAIT_S = 20;

}  // namespace

bool redis_installed() { return ::access(SERVER, X_OK) == 0 && ::access(CLI, X_OK) == 0; }

/* see redis_server.h */
redis_server::redis_server(const std::vector<std::string> &extra_args, const std::string &admin_password)
    : extra_(extra_args), password_(admin_password)
{
    if (!redis_installed()) {
        ADD_FAILURE() << "redis-server is not installed (Debian: redis-server); the scripts install it";
        return;
    }
    for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++) {
        port_ = free_tcp_port({"127.0.0.1"});
        if (port_ != 0 && launch())
            return;
    }
    ADD_FAILURE() << "redis-server did not start: " << read_file(dir_.file("redis.log"));
}

redis_server::~redis_server()
{
    if (frozen_)
        thaw();
    stop();
}

std::string redis_server::address() const { return "redis://127.0.0.1:" + std::to_string(port_); }

std::string redis_server::unix_address() const { return "unix:" + dir_.file("redis.sock"); }

std::string redis_server::write_file(const std::string &name, const std::string &content) const
{
    std::string path = dir_.write(name, content);
    ::chmod(path.c_str(), 0600);
    return path;
}

bool redis_server::launch()
{
    const std::pair<const char *, std::string> settings[] = {
        {"--port", std::to_string(port_)},
        {"--bind", "127.0.0.1"},
        {"--unixsocket", dir_.file("redis.sock")},
        {"--unixsocketperm", "700"},
        {"--dir", dir_.path()},
        {"--save", ""},
        {"--appendonly", "no"},
        {"--daemonize", "no"},
        {"--logfile", dir_.file("redis.log")},
    };
    std::vector<std::string> args = {SERVER};
    for (const auto &[name, value] : settings) {
        args.push_back(name);
        args.push_back(value);
    }
    if (!password_.empty()) {
        args.push_back("--requirepass");
        args.push_back(password_);
    }
    args.insert(args.end(), extra_.begin(), extra_.end());
    std::vector<char *> argv;
    for (auto &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
#ifdef __linux__
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
#else
        (void)parent;
#endif
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return false;
    pid_ = pid;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(START_WAIT_S);
    while (std::chrono::steady_clock::now() < until) {
        int wstatus = 0;
        if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
            pid_ = -1;  // ended: the port was taken, say
            return false;
        }
        if (cli({"PING"}).out == "PONG\n")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    stop();
    return false;
}

bool redis_server::stop()
{
    if (pid_ < 0)
        return true;
    ::kill(pid_, SIGTERM);
    int wstatus = 0;
    bool reaped = ::waitpid(pid_, &wstatus, 0) == pid_;
    pid_ = -1;
    return reaped;
}

bool redis_server::start() { return pid_ < 0 && launch(); }

void redis_server::freeze()
{
    if (pid_ > 0 && ::kill(pid_, SIGSTOP) == 0)
        frozen_ = true;
}

void redis_server::thaw()
{
    if (pid_ > 0)
        ::kill(pid_, SIGCONT);
    frozen_ = false;
}

run_result redis_server::cli(const std::vector<std::string> &args) const
{
    std::vector<std::string> all = {"-h", "127.0.0.1", "-p", std::to_string(port_)};
    all.insert(all.end(), args.begin(), args.end());
    env_list env;
    if (!password_.empty())
        env.emplace_back("REDISCLI_AUTH", password_);
    run_options options;
    options.timeout_seconds = 30;
    return run_program(CLI, all, env, options);
}

}  // namespace k4test
