// Which process this is. A connection that a parent made before it forked
// belongs to the parent: a child that finds one under another process's id
// lets go of it and makes its own. The library's own: not installed.
#ifndef K4_PLATFORM_PROCESS_H
#define K4_PLATFORM_PROCESS_H

namespace k4 {

long process_id();

}  // namespace k4

#endif
