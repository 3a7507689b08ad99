/*
 * Runs merge_cookies over a table of cases and checks three things: the returned string, that the
 * first argument was rewritten to that same string, and what the second argument holds afterwards.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "http/cookies.h"

using namespace pushdesk;

namespace {

// merged is both the expected result and the expected new value of cookies; new_after is what
// new_cookies should become.
struct MergeCase {
    const char* name;
    std::string cookies;
    std::string new_cookies;
    std::string merged;
    std::string new_after;
};
// Failures name the case, not the bytes of the struct.
void PrintTo(const MergeCase& c, std::ostream* os) {
    *os << c.name;
}

class MergeCookies : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeCookies, MergesNewFirstThenUnreplacedOld) {
    const auto& c = GetParam();
    std::string cookies = c.cookies;
    std::string new_cookies = c.new_cookies;
    const std::string result = merge_cookies(cookies, new_cookies);
    EXPECT_EQ(result, c.merged);
    EXPECT_EQ(cookies, c.merged);
    EXPECT_EQ(new_cookies, c.new_after);
}

// The table shows the rules. New entries come first, then the old ones whose name was not
// replaced. A value of deleted drops the cookie. Spaces leave the values, so "c=3; d=4" leaves
// new_cookies as "c=3;d=4". An exact duplicate appears once, while two values for one name in new
// both stay.
INSTANTIATE_TEST_SUITE_P(
    Cases, MergeCookies,
    ::testing::Values(
        MergeCase{"replace_moves_new_first", "a=1; b=2", "b=3", "b=3; a=1", "b=3"},
        MergeCase{"deleted_drops", "a=1", "a=deleted", "", "a=deleted"},
        MergeCase{"no_new", "sid=x", "", "sid=x", ""},
        MergeCase{"no_old", "", "c=3; d=4", "c=3; d=4", "c=3;d=4"},
        MergeCase{"spaces_in_values_removed", "a=hello world", "", "a=helloworld", ""},
        MergeCase{"same_name_new_both_kept", "", "x=1; x=2", "x=1; x=2", "x=1;x=2"},
        MergeCase{"identical_entries_once", "", "x=1; x=1", "x=1", "x=1;x=1"},
        MergeCase{"names_case_sensitive", "SID=1", "sid=2", "sid=2; SID=1", "sid=2"},
        MergeCase{"old_duplicate_first_wins", "a=1; a=2", "", "a=1", ""},
        MergeCase{"trailing_separator", "a=1;", "", "a=1", ""},
        MergeCase{"leading_empty_piece", ";a=1", "", "; a=1", ""},
        MergeCase{"full_width_spaces",
                  "a=\xA1\xA1"
                  "1",
                  "b=2\xA1\xA1", "b=2; a=1", "b=2"},
        MergeCase{"old_deleted_dropped", "a=deleted; b=1", "", "b=1", ""},
        MergeCase{"name_without_value", "flag; a=1", "flag=2", "flag=2; a=1", "flag=2"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
