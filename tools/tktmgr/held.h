// The signals that would end tktmgr while it holds the ticket area's lock,
// held back. The host's side is held_posix.cpp or held_win.cpp (the build
// picks one). Used by every command that takes the lock.
#ifndef K4_TOOLS_TKTMGR_HELD_H
#define K4_TOOLS_TKTMGR_HELD_H

namespace tktmgr {

// The signals that end the program (on POSIX SIGINT, SIGTERM and SIGHUP; on
// Windows the console's Ctrl-C, Ctrl-Break and close events) are held back
// while the object lives and acted on (in the order the host delivers them)
// when it ends, so that the area's lock is always released first. Holds nest.
class held_signals {
public:
    held_signals();
    ~held_signals();
    held_signals(const held_signals &) = delete;
    held_signals &operator=(const held_signals &) = delete;
};

}  // namespace tktmgr

#endif
