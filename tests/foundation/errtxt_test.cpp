// The error table: every text of the table, by code and by range.
#include <gtest/gtest.h>

#include <string>

#include "kerberos/krb.h"

using namespace k4;

namespace {

// Checks the error table for the codes 0 to 255 against an expectation built here from two lists:
// single codes with a text of their own, and ranges of reserved codes whose texts follow a
// pattern. expected_text joins the lists, and the first test compares the table and krb_err_text
// with it code by code. The second test spells out texts at range ends as literals, so a slip in
// the pattern itself would show. The last two look for line ends and ask for numbers outside the
// table.
struct named_code {
    int code;
    const char *text;
};

// The codes with texts of their own.
constexpr named_code own_texts[] = {
    {0, "OK"},
    {1, "Principal expired (kerberos)"},
    {2, "Service expired (kerberos)"},
    {3, "Authentication expired (kerberos)"},
    {4, "Unknown protocol version number (kerberos)"},
    {5, "Principal: Incorrect master key version (kerberos)"},
    {6, "Service: Incorrect master key version (kerberos)"},
    {7, "Bad byte order (kerberos)"},
    {8, "Principal unknown (kerberos)"},
    {9, "Principal not unique (kerberos)"},
    {10, "Principal has null key (kerberos)"},
    {20, "Permission Denied (kerberos)"},
    {21, "Can't read ticket file (krb_get_cred)"},
    {22, "Can't find ticket (krb_get_cred)"},
    {26, "Ticket granting ticket expired (krb_mk_req)"},
    {31, "Can't decode authenticator (krb_rd_req)"},
    {32, "Ticket expired (krb_rd_req)"},
    {33, "Ticket issue date too far in the future (krb_rd_req)"},
    {34, "Repeat request (krb_rd_req)"},
    {35, "Ticket for wrong server (krb_rd_req)"},
    {36, "Request inconsistent (krb_rd_req)"},
    {37, "Time is out of bounds (krb_rd_req)"},
    {38, "Incorrect network address (krb_rd_req)"},
    {39, "Protocol version mismatch (krb_rd_req)"},
    {40, "Illegal message type (krb_rd_req)"},
    {41, "Message integrity error (krb_rd_req)"},
    {42, "Message duplicate or out of order (krb_rd_req)"},
    {43, "Unauthorized request (krb_rd_req)"},
    {51, "Current password is NULL (get_pw_tkt)"},
    {52, "Current password incorrect (get_pw_tkt)"},
    {53, "Protocol error (gt_pw_tkt)"},
    {54, "Error returned by KDC (gt_pw_tkt)"},
    {55, "Null ticket returned by KDC (gt_pw_tkt)"},
    {56, "Retry count exceeded (send_to_kdc)"},
    {57, "Can't send request (send_to_kdc)"},
    {61, "Warning: Not ALL tickets returned"},
    {62, "Password incorrect"},
    {63, "Protocol error (get_intkt)"},
    {70, "Generic error (get_intkt)"},
    {71, "Don't have ticket granting ticket (get_ad_tkt)"},
    {76, "No ticket file (tf_util)"},
    {77, "Can't access ticket file (tf_util)"},
    {78, "Can't lock ticket file; try later (tf_util)"},
    {79, "Bad ticket file format (tf_util)"},
    {80, "Read ticket file before tf_init (tf_util)"},
    {81, "Bad Kerberos name format (kname_parse)"},
    {255, "Generic kerberos error (kfailure)"},
};

// Both ends belong to the range. Together with own_texts the ranges cover 0 to 255 without gap or
// overlap: 10 is the last code before 11-19, and 20 to 22 stand between that and 23-25. A code
// that gets a text of its own must leave its range.
struct reserved_range {
    int first, last;
    const char *owner;  // null: the bare "(reserved)" text
};

// The owner is compared letter by letter as part of the text: 64 to 69 say get_in_tkt, while the
// neighbours 63 and 70 in own_texts say get_intkt.
constexpr reserved_range reserved[] = {
    {11, 19, "kerberos"},    {23, 25, "krb_get_cred"}, {27, 30, "krb_mk_req"}, {44, 50, "krb_rd_req"},
    {58, 60, "send_to_kdc"}, {64, 69, "get_in_tkt"},   {72, 75, "get_ad_tkt"}, {82, 254, nullptr},
};

// Looks among the single codes first, then in the ranges: 24 lies in 23-25 and gives "Reserved
// error message 24 (krb_get_cred)", while 100 lies in 82-254, which has no owner, and gives
// "(reserved)".
std::string expected_text(int code)
{
    for (const auto &n : own_texts)
        if (n.code == code)
            return n.text;
    for (const auto &r : reserved)
        if (code >= r.first && code <= r.last)
            return r.owner ? "Reserved error message " + std::to_string(code) + " (" + r.owner + ")" : "(reserved)";
    // Reached only by a code in neither list; the comparison then fails and prints this text
    // beside the code.
    return "<no text>";
}

}  // namespace

TEST(ErrorTexts, EveryCodeHasItsText)
{
    for (int code = 0; code < 256; code++) {
        // Fatal, because the comparisons below read the text through this pointer.
        ASSERT_NE(krb_err_txt[code], nullptr) << code;
        EXPECT_EQ(krb_err_txt[code], expected_text(code)) << "code " << code;
        // Inside the table the function has to give the same text as the array.
        EXPECT_STREQ(krb_err_text(code), krb_err_txt[code]);
    }
}

TEST(ErrorTexts, RangeEndsReadAsTheTableSays)
{
    EXPECT_STREQ(krb_err_txt[11], "Reserved error message 11 (kerberos)");
    EXPECT_STREQ(krb_err_txt[19], "Reserved error message 19 (kerberos)");
    EXPECT_STREQ(krb_err_txt[23], "Reserved error message 23 (krb_get_cred)");
    EXPECT_STREQ(krb_err_txt[25], "Reserved error message 25 (krb_get_cred)");
    EXPECT_STREQ(krb_err_txt[30], "Reserved error message 30 (krb_mk_req)");
    EXPECT_STREQ(krb_err_txt[50], "Reserved error message 50 (krb_rd_req)");
    EXPECT_STREQ(krb_err_txt[60], "Reserved error message 60 (send_to_kdc)");
    EXPECT_STREQ(krb_err_txt[64], "Reserved error message 64 (get_in_tkt)");
    EXPECT_STREQ(krb_err_txt[69], "Reserved error message 69 (get_in_tkt)");
    EXPECT_STREQ(krb_err_txt[72], "Reserved error message 72 (get_ad_tkt)");
    EXPECT_STREQ(krb_err_txt[75], "Reserved error message 75 (get_ad_tkt)");
    // The range without an owner ends at 254; 255 right behind it has its own text again.
    EXPECT_STREQ(krb_err_txt[82], "(reserved)");
    EXPECT_STREQ(krb_err_txt[254], "(reserved)");
    EXPECT_STREQ(krb_err_txt[255], "Generic kerberos error (kfailure)");
}

TEST(ErrorTexts, NoTextHasALineEnd)
{
    for (int a = 0; a < 256; a++)
        EXPECT_EQ(std::string(krb_err_txt[a]).find('\n'), std::string::npos) << a;
}

TEST(ErrorTexts, StatusOutsideTheTableNamesItsNumber)
{
    // -1 and 256 are the nearest numbers on either side of the table, the two below them the ends
    // of a 32-bit int.
    EXPECT_STREQ(krb_err_text(-1), "Unknown error -1");
    EXPECT_STREQ(krb_err_text(256), "Unknown error 256");
    // Written as a subtraction because 2147483648 does not fit an int, so its negation would not
    // be an int constant.
    EXPECT_STREQ(krb_err_text(-2147483647 - 1), "Unknown error -2147483648");
    EXPECT_STREQ(krb_err_text(2147483647), "Unknown error 2147483647");
}
