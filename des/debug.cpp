// The DES library's debug level. The client sets it; no operation reads it,
// so at every level the library writes nothing.
#include "des/des.h"

namespace k4 {

int des_debug = 0;

}  // namespace k4
