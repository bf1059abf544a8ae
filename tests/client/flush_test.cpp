// The client's traces reach its standard output before it waits for the
// server: a stand-in server reads the request, then holds back its answer
// until the traces written so far show up in the client's output file (or
// gives up), so a trace left in the stdio buffer fails the test.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/road.h"

extern char **environ;

namespace {

using namespace std::chrono_literals;

bool read_exactly(int fd, unsigned char *p, std::size_t n)
{
    while (n > 0) {
        ssize_t got = ::read(fd, p, n);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// A listening TCP socket on address:port, or -1.
int listen_on(const std::string &address, uint16_t port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    ::sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    if (::bind(fd, reinterpret_cast<::sockaddr *>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Runs the client with its standard output going to `out_path`; returns its
// process id. The environment is the test's own with the site's settings.
pid_t spawn_client(const k4test::env_list &env, const std::string &out_path)
{
    std::vector<std::string> vars;
    for (char **e = environ; *e != nullptr; ++e) {
        std::string v = *e;
        bool ours = false;
        for (const auto &kv : env)
            ours = ours || v.rfind(kv.first + "=", 0) == 0;
        if (!ours)
            vars.push_back(v);
    }
    for (const auto &kv : env)
        vars.push_back(kv.first + "=" + kv.second);
    std::vector<char *> envp;
    for (auto &v : vars)
        envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = k4test::bin_path("quendel-client");
    char arg1[] = "server", arg2[] = "42";
    char *argv[] = {program.data(), arg1, arg2, nullptr};

    pid_t pid = ::fork();
    if (pid == 0) {
        int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int null = ::open("/dev/null", O_RDWR);
        if (fd < 0 || null < 0)
            ::_exit(127);
        ::dup2(null, 0);
        ::dup2(fd, 1);
        ::dup2(null, 2);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

class Flush : public road::site_fixture {};

TEST_F(Flush, TracesAreOutBeforeTheWaitForTheServer)
{
    ASSERT_TRUE(start());
    // The real server steps aside; the stand-in takes its address and port.
    srv->process->stop();
    int listener = listen_on(srv->address, s.server_port());
    ASSERT_GE(listener, 0) << "cannot listen on the server's address";

    std::string out_path = s.dir().file("client.out");
    std::atomic<bool> request_read{false};
    std::atomic<bool> traces_out{false};
    std::thread server([&] {
        ::pollfd pfd{listener, POLLIN, 0};
        if (::poll(&pfd, 1, 30000) != 1)
            return;  // the client never connected; its exit status says why
        int conn = ::accept(listener, nullptr, nullptr);
        if (conn < 0)
            return;
        unsigned char head[20];
        if (read_exactly(conn, head, sizeof head)) {
            uint32_t len =
                (uint32_t{head[16]} << 24) | (uint32_t{head[17]} << 16) | (uint32_t{head[18]} << 8) | head[19];
            std::vector<unsigned char> req(len <= 1250 ? len : 0);
            request_read = read_exactly(conn, req.data(), req.size());
        }
        // Both requests' traces (the KDC's and this server's) come before
        // the wait for the mutual answer.
        for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
             std::this_thread::sleep_for(20ms)) {
            if (road::count(k4test::read_file(out_path), "idl = 32, tl = 56\n") == 2) {
                traces_out = true;
                break;
            }
        }
        ::close(conn);  // no answer: the client gives up
    });

    pid_t pid = spawn_client(env(), out_path);
    ASSERT_GT(pid, 0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    server.join();
    ::close(listener);

    EXPECT_TRUE(request_read) << "the stand-in server got no whole request";
    EXPECT_TRUE(traces_out) << "the traces were still buffered while the client waited:\n"
                            << k4test::read_file(out_path);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "a server that closes without answering fails the run";
}
