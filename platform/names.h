// The name service's own interface beside platform.h: the tables' limit, and
// what the tests need of its kept tables. The library's own: not installed.
#ifndef K4_PLATFORM_NAMES_H
#define K4_PLATFORM_NAMES_H

#include <cstddef>

namespace k4 {

// A KRB_HOSTS or KRB_SERVICES table of more bytes than this, or one that is
// no regular file, cannot be read: its lookups find nothing.
inline constexpr std::size_t NAME_TABLE_MAX = 1024 * 1024;

// The KRB_HOSTS and KRB_SERVICES tables are read once per run, the first
// time each is asked for, and every later lookup is answered from what was
// read. This forgets them, so the next lookup reads its table again. Unit
// tests only, which rewrite a table between lookups; the programs never call
// it.
void forget_name_tables();

}  // namespace k4

#endif
