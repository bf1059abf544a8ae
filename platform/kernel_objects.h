// This account's kernel objects on Windows, as the ticket area's backend
// (area_win.cpp) and its keeper (section_keeper_win.cpp) make and check
// them: the descriptor that grants this account alone, a descriptor read
// back as the owner and mode the store checks, whether an object found by
// its name is this account's alone, and what the host counts of an object
// (its handles, a section's size, a mutex's holder). Platform-internal,
// Windows only.
#ifndef K4_PLATFORM_KERNEL_OBJECTS_H
#define K4_PLATFORM_KERNEL_OBJECTS_H

#include <cstddef>

#include "platform/area.h"

#include <windows.h>

namespace k4 {

// errno for the host's last error.
void set_errno_from_host();

// A descriptor owned by this account whose DACL grants `rights` to it alone
// (nothing inherited, nothing for anyone else). The ACL is freed by the
// caller with LocalFree.
bool own_descriptor(DWORD rights, SECURITY_DESCRIPTOR *sd, PACL *acl);

// The owner and mode that the descriptor of object h amounts to: uid the
// owner's relative id (all ones for another account that happens to share
// it), user this account's; mode 0600 when the DACL grants this account
// and nobody else, with group and others bits (066) for anything it grants
// anyone else, a null DACL (everyone) included. False when it cannot be read.
bool owner_of(HANDLE h, area_owner *o);

// Whether object h is owned by this account with a DACL that grants this
// account alone, as the objects made with own_descriptor are. An object
// found by its name is trusted only then: another account may have made
// one under the name, and may still hold it open.
bool is_own(HANDLE h);

// The number of open handles to an object; -1 when the host does not say.
long handle_count(HANDLE h);

// The section's size in bytes as it was made; 0 when the host does not say.
std::size_t section_size(HANDLE section);

// Who holds a mutex now: some thread (held), nobody (free), nobody since a
// thread ended holding it (abandoned), or the host does not say. Asking
// takes nothing: the mutex is not acquired.
enum class mutex_state { held, free, abandoned, unknown };
mutex_state state_of_mutex(HANDLE mutex);

}  // namespace k4

#endif
