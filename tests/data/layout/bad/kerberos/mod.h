#ifndef MOD_H
// The comment comes after the include guard.
#define MOD_H
#endif
