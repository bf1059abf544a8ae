// A file without a header of its own: what it holds.
#include "kerberos/mod.h"

/* see mod.h */
int other_call() { return mod_call(); }
