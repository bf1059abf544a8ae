// The process id on POSIX (see process.h): getpid, which a fork changes.
#include "platform/process.h"

#include <unistd.h>

namespace k4 {

/* see process.h */
long process_id() { return static_cast<long>(::getpid()); }

}  // namespace k4
