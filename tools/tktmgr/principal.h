// A principal as tktmgr's commands take it on their command line,
// NAME[.INSTANCE][@REALM] (login's user, get's service), into the fields the
// ticket store keeps, with the realm the command line leaves out filled in
// from the configuration file. Shared by login.cpp and get.cpp so that both
// read and refuse a name alike.
#ifndef K4_TOOLS_TKTMGR_PRINCIPAL_H
#define K4_TOOLS_TKTMGR_PRINCIPAL_H

#include <string>

#include "kerberos/krb.h"

namespace tktmgr {

struct principal_name {
    char name[k4::ANAME_SZ];
    char instance[k4::INST_SZ];
    char realm[k4::REALM_SZ];
};

// NAME[.INSTANCE][@REALM]: the name ends at the first '.' or '@', the
// instance at the '@'; each part at most TF_NAME_MAX characters, the name
// and a given realm not empty. False when it is not one; *realm_given says
// whether the text named a realm.
bool parse_principal(const std::string &text, principal_name *p, bool *realm_given);

// "NAME[.INSTANCE]@REALM".
std::string principal_text(const principal_name &p);

// The command that takes the principal: its name ("login"), what its
// argument is called in a remedy ("NAME"), the lead of its failures
// ("login failed: ").
struct command_words {
    const char *name;
    const char *argument;
    const char *lead;
};

// `text` into *p, the realm defaulting to the configuration file's local
// realm. Returns 0 or an exit status (message printed).
int name_principal(const char *text, const command_words &c, principal_name *p);

// The configuration file's local realm into *p's realm, with the same
// failure as name_principal's. Returns 0 or an exit status.
int local_realm(const command_words &c, principal_name *p);

}  // namespace tktmgr

#endif
