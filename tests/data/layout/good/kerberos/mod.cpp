/* see mod.h */
// What this file adds to its header's comment.
#include "kerberos/mod.h"

/* see mod.h */
int mod_call() { return 0; }
