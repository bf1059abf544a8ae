/* see named_area.h */
#include "tools/tktmgr/named_area.h"

#include "kerberos/krb.h"
#include "kerberos/tkt_lifecycle.h"
#include "kerberos/tkt_source.h"
#include "tools/tktmgr/report.h"

namespace tktmgr {

/* see named_area.h */
bool find_named_area(named_area *area, area_purpose purpose)
{
    k4::tkt_name name = k4::tkt_named();
    area->key = name.text != nullptr ? name.key : 0;
    if (area->key == 0) {
        area_unnamed(name.text, purpose);
        return false;
    }
    k4::area_view view{};
    k4::tkt_verdict why{};
    if (k4::tkt_area(&view, &why) == k4::KSUCCESS) {
        area->base = view.base;
        area->size = view.size;
        return true;
    }
    if (purpose == area_purpose::destroy && why.reason == k4::area_reason::loose_mode)
        return true;
    area_unusable(area->key, purpose);
    return false;
}

}  // namespace tktmgr
