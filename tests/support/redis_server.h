// A real redis-server for the tests of the shared replay cache: started
// with a free port on 127.0.0.1 and a Unix socket in a folder of its own,
// without persistence (nothing written to disk, so a restart starts
// empty), stopped (and thawed first, if frozen) when the object goes. The
// test can stop and start it again on the same port, freeze it (SIGSTOP)
// and give it commands through redis-cli. Used by tests/redis and bench/.
#ifndef K4_TESTS_SUPPORT_REDIS_SERVER_H
#define K4_TESTS_SUPPORT_REDIS_SERVER_H

#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.h"

namespace k4test {

class redis_server {
public:
    // Starts it with `extra_args` after the fixed ones; `admin_password`,
    // when not empty, is the default user's (--requirepass), which cli()
    // then logs in with. started() tells whether it answers.
    explicit redis_server(const std::vector<std::string> &extra_args = {}, const std::string &admin_password = {});
    ~redis_server();
    redis_server(const redis_server &) = delete;
    redis_server &operator=(const redis_server &) = delete;

    bool started() const { return pid_ > 0; }
    uint16_t port() const { return port_; }
    // redis://127.0.0.1:PORT, and unix:PATH of its socket.
    std::string address() const;
    std::string unix_address() const;
    // A file in its folder holding `content`, mode 0600 (for passwords).
    std::string write_file(const std::string &name, const std::string &content) const;

    // SIGTERM, and waits until it has ended (true), as a crash or an
    // administrator's restart would leave it: its data gone.
    bool stop();
    // Starts it again on the same port and waits until it answers.
    bool start();
    // SIGSTOP and SIGCONT: it keeps its connections and answers nothing.
    void freeze();
    void thaw();

    // `redis-cli ARGS...` against it.
    run_result cli(const std::vector<std::string> &args) const;

private:
    temp_dir dir_;
    std::vector<std::string> extra_;
    std::string password_;
    uint16_t port_ = 0;
    int pid_ = -1;
    bool frozen_ = false;
    bool launch();
};

// Whether redis-server is installed; a test that needs it says so when not.
bool redis_installed();

}  // namespace k4test

#endif
