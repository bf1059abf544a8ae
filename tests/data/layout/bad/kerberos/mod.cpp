// A file beside its own header, without the pointer to it.
#include "kerberos/mod.h"
