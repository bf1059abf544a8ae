// The host's own part of the name service behind names.cpp: the host's
// resolver and its services database. One of
// names_posix.cpp and names_win.cpp, whichever the build picks.
// Platform-internal: only names.cpp calls these.
#ifndef K4_PLATFORM_NAMES_HOST_H
#define K4_PLATFORM_NAMES_HOST_H

#include <cstddef>

#include "platform/platform.h"

namespace k4 {

// The record makers of names.cpp: an address and names (the first the
// official one), and a service's name, its null-terminated aliases (or
// null), its protocol and its port in network order. Each gives the static
// record, or null when it does not fit.
using host_filler = hostent *(*)(const unsigned char addr[4], char *const *names, int n_names);
using service_filler = servent *(*)(const char *name, char *const *aliases, const char *proto, int net_port);

// The host's resolver, IPv4 only: its first address of name and its
// canonical name, through fill; null when it knows none.
hostent *host_resolve(const char *name, host_filler fill);
// The system's services database, through fill; null when it has no match.
servent *host_service(const char *name, const char *proto, service_filler fill);

}  // namespace k4

#endif
