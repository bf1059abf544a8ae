/* see principal.h */
#include "tools/tktmgr/principal.h"

#include "kerberos/krbconf.h"
#include "kerberos/tkt_record.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

namespace {

// Copies [from, to) into a field when it fits the store's limit.
bool take_part(const std::string &text, std::size_t from, std::size_t to, char *field, bool may_be_empty)
{
    std::size_t n = to - from;
    if (n > static_cast<std::size_t>(k4::TF_NAME_MAX) || (n == 0 && !may_be_empty))
        return false;
    text.copy(field, n, from);
    field[n] = '\0';
    return true;
}

}  // namespace

/* see principal.h */
bool parse_principal(const std::string &text, principal_name *p, bool *realm_given)
{
    std::size_t at = text.find('@');
    std::size_t end = at == std::string::npos ? text.size() : at;
    std::size_t dot = text.find('.');
    if (dot > end)
        dot = std::string::npos;
    std::size_t name_end = dot == std::string::npos ? end : dot;
    if (!take_part(text, 0, name_end, p->name, false))
        return false;
    if (!take_part(text, dot == std::string::npos ? end : dot + 1, end, p->instance, true))
        return false;
    *realm_given = at != std::string::npos;
    if (*realm_given &&
        (text.find('@', at + 1) != std::string::npos || !take_part(text, at + 1, text.size(), p->realm, false)))
        return false;
    return true;
}

/* see principal.h */
std::string principal_text(const principal_name &p)
{
    std::string text = p.name;
    if (p.instance[0] != '\0')
        text += std::string(".") + p.instance;
    return text + "@" + p.realm;
}

/* see principal.h */
int local_realm(const command_words &c, principal_name *p)
{
    if (k4::krb_get_lrealm(p->realm, 1) == k4::KSUCCESS)
        return 0;
    return report_failure(
        "%sthe configuration file %s (KRB_CONF) names no local realm (its first word); give the realm: "
        "tktmgr %s %s@REALM",
        c.lead, k4::krbconf_path(), c.name, c.argument);
}

/* see principal.h */
int name_principal(const char *text, const command_words &c, principal_name *p)
{
    bool realm_given = false;
    if (!parse_principal(text, p, &realm_given))
        return report_failure("%s: bad principal \"%s\" (NAME[.INSTANCE][@REALM], at most %d characters each)", c.name,
                              text, k4::TF_NAME_MAX);
    return realm_given ? 0 : local_realm(c, p);
}

}  // namespace tktmgr
