// Connections served side by side: each accepted connection is served by a
// forked child of its own, at most a given number at once (further clients
// wait in the listening queue until one ends), each child reaped as soon as
// it ends, and on a stop the children still serving ended and reaped. Knows
// nothing of what a child says to its client. Used by quendeld's main loop.
#ifndef K4_TOOLS_QUENDELD_CHILDREN_H
#define K4_TOOLS_QUENDELD_CHILDREN_H

#include <functional>

#include <netinet/in.h>

namespace quendeld {

// What a child does with its connection; the child ends when it returns.
using connection_server = std::function<void(int conn, const ::sockaddr_in &peer)>;

// Makes room for `limit` children and starts reaping them. 0, or -1 (errno
// set).
[[nodiscard]] int start_children(int limit);

// Waits while `limit` children are serving, then accepts one connection on
// `listen_fd` and hands it to a fresh child. false once a stop is requested
// while waiting; true otherwise, also when the accept or the fork failed
// (logged).
bool serve_in_child(int listen_fd, const connection_server &serve);

// Ends the children still serving (SIGTERM) and reaps them.
void end_children();

}  // namespace quendeld

#endif
