// The ticket area that KERBEROS_TICKETS names, found as the library finds
// it, for the commands that use or destroy it. Why there is none is worded
// by report.cpp.
#ifndef K4_TOOLS_TKTMGR_NAMED_AREA_H
#define K4_TOOLS_TKTMGR_NAMED_AREA_H

#include <cstddef>
#include <cstdint>

namespace tktmgr {

// The area named by KERBEROS_TICKETS, as the library finds it.
struct named_area {
    unsigned char *base = nullptr;
    std::size_t size = 0;  // the segment's size in bytes
    uint32_t key = 0;
};

// What the area is looked for: to be used, or to be destroyed. An area of
// the user's whose mode lets others in is found for destroying (base and
// size then stay unset): its owner may still destroy it, the way out of
// one. And where there is none, destroying has nothing left to do, so the
// words say so instead of offering to make one.
enum class area_purpose { use, destroy };

// Fills *area and returns true, or has report.cpp say why there is no area
// (variable unset, empty, not a key, no segment under the key, or not the
// user's own) and returns false.
bool find_named_area(named_area *area, area_purpose purpose = area_purpose::use);

}  // namespace tktmgr

#endif
