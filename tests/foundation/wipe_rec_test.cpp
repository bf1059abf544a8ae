// The record wipes: what a record's length counts, rounded up to whole
// cipher blocks, and all of it when the length says nothing; a credential's
// session key always.
#include <gtest/gtest.h>

#include <cstring>

#include "kerberos/wipe_rec.h"

namespace {

struct ktext_case {
    int16_t length;
    std::size_t wiped;  // bytes of dat that must be zero afterwards
};

const ktext_case ktext_cases[] = {
    {0, 0}, {5, 8}, {8, 8}, {9, 16}, {1249, 1250}, {1250, 1250}, {-1, 1250}, {1251, 1250},
};

// The first byte of the ticket's bytes that is not as the case expects, or
// -1: zero below `wiped`, the filling 0xA5 from there on.
int first_wrong_byte(const k4::KTEXT_ST &t, std::size_t wiped)
{
    for (std::size_t i = 0; i < sizeof t.dat; i++) {
        if (t.dat[i] != (i < wiped ? 0 : 0xA5))
            return static_cast<int>(i);
    }
    return -1;
}

TEST(WipeRecords, TextWipesWhatItsLengthCountsInWholeBlocks)
{
    for (const ktext_case &c : ktext_cases) {
        SCOPED_TRACE(c.length);
        k4::KTEXT_ST t;
        std::memset(&t, 0xA5, sizeof t);
        t.length = c.length;
        k4::krb_wipe_ktext(&t);
        EXPECT_EQ(t.length, 0);
        EXPECT_EQ(first_wrong_byte(t, c.wiped), -1);
    }
}

TEST(WipeRecords, CredentialKeepsNoFieldAndNoKey)
{
    for (const ktext_case &c : ktext_cases) {
        SCOPED_TRACE(c.length);
        k4::CREDENTIALS cr;
        std::memset(&cr, 0xA5, sizeof cr);
        cr.ticket_st.length = c.length;
        k4::krb_wipe_cred(&cr);
        const unsigned char zero[8] = {};
        EXPECT_EQ(std::memcmp(cr.session, zero, sizeof zero), 0);
        EXPECT_EQ(cr.service[0] | cr.instance[0] | cr.realm[0] | cr.pname[0] | cr.pinst[0], 0);
        EXPECT_EQ(cr.pinst[k4::INST_SZ - 1], 0);
        EXPECT_EQ(cr.lifetime | cr.kvno | cr.issue_date | cr.ticket_st.length, 0);
        EXPECT_EQ(first_wrong_byte(cr.ticket_st, c.wiped), -1);
    }
}

}  // namespace
