// The output of a call made in the test's own process, standard output and
// standard error redirected into files of a temp_dir around it. Keeps
// nothing. Used by the configuration, KDC-exchange and platform tests.
#include "support/harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace k4test {

captured capture(const std::function<void()> &call, bool merged)
{
    temp_dir d;
    std::string out_path = d.path() + "/out", err_path = d.path() + "/err";
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = ::dup(1), saved_err = ::dup(2);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    int err = merged ? out : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    ::dup2(out, 1);
    ::dup2(err, 2);
    call();
    std::fflush(stdout);
    std::fflush(stderr);
    ::dup2(saved_out, 1);
    ::dup2(saved_err, 2);
    ::close(saved_out);
    ::close(saved_err);
    ::close(out);
    if (!merged)
        ::close(err);
    captured c;
    c.out = k4test::read_file(out_path);
    if (!merged)
        c.err = k4test::read_file(err_path);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return c;
}

}  // namespace k4test
