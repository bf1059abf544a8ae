// A module's header: what it holds, before the include guard.
#ifndef MOD_H
#define MOD_H
int mod_call();
#endif
