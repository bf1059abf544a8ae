// The trace writer's contract, seen from outside the process: standard
// output stays buffered for a plain trace, is flushed after a trace that
// precedes a wait, and is flushed before any line on standard error; a
// switch that is off writes nothing. A child process writes into one pipe
// for both streams, with raw marks between the calls showing what had left
// the buffer by then.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kerberos/trace.h"

using k4::krb_trace;
using k4::trace_to;

namespace {

// A mark that did not get into the pipe would make the order meaningless:
// the child then stops at once, and the pipe shows where.
void mark(const char *m)
{
    if (::write(1, m, 2) != 2)
        ::_exit(2);
}

// What the child's calls put into the pipe, in order.
std::string traced()
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    std::fflush(stdout);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 1);
        ::dup2(fds[1], 2);
        ::close(fds[0]);
        static char buf[4096];
        std::setvbuf(stdout, buf, _IOFBF, sizeof buf);  // as in a pipe
        krb_trace(1, trace_to::out, "A");
        mark("|1");
        krb_trace(1, trace_to::out_flushed, "B");
        mark("|2");
        krb_trace(1, trace_to::out, "C");
        krb_trace(1, trace_to::err, "D");
        mark("|3");
        krb_trace(0, trace_to::err, "E");
        krb_trace(0, trace_to::out_flushed, "F");
        mark("|4");
        std::fflush(stdout);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char b[256];
    for (ssize_t n; (n = ::read(fds[0], b, sizeof b)) > 0;)
        out.append(b, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

}  // namespace

TEST(TraceWriter, BuffersFlushesAndOrdersTheStreams)
{
    EXPECT_EQ(traced(), "|1AB|2CD|3|4") << "A waits in the buffer; B flushes it; C leaves before D; "
                                           "E and F are off";
}
