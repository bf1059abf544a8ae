// Winsock serves a process only after WSAStartup: the Windows halves of the
// sockets and the name service start it with their first call.
// Platform-internal, Windows only.
#ifndef K4_PLATFORM_WINSOCK_START_H
#define K4_PLATFORM_WINSOCK_START_H

namespace k4 {

// Starts Winsock the first time; true once it runs (it stays started).
bool winsock_started();

}  // namespace k4

#endif
