// check_posts without a workbook, a journal or a clock: the rules of each row, and the
// character test's byte strides, against lists built in place.
#include <gtest/gtest.h>

#include <algorithm>

#include "cli/check.h"
#include "text/text_rules.h"

namespace pushdesk::cli {
namespace {

struct Row {
    std::string text1, text2 = {}, picture = {};  // code page 936
    std::string send_time = {};  // 发送时间; the column is there when any row has one
};

struct Utc final : plan::Zone {
    std::chrono::seconds offset_at(plan::Instant) const override { return {}; }
};

struct Expected {
    int row;
    Problem problem;
    int same_as = 0;
    bool operator==(const Expected&) const = default;
};

void PrintTo(const Expected& w, std::ostream* os) {
    *os << "{row " << w.row << ", problem " << static_cast<int>(w.problem) << ", same as "
        << w.same_as << "}";
}

std::vector<Expected> warnings_of(const CheckResult& result) {
    std::vector<Expected> out;
    for (const auto& w : result.warnings) out.push_back({w.row, w.problem, w.same_as});
    return out;
}

std::unique_ptr<PostList> list_of(const std::vector<Row>& rows) {
    auto list = std::make_unique<PostList>();
    for (const char* title : {"微博内容1", "微博内容2", "图片地址", "发布状态"}) {
        list->add_column(cp936(title), 100);
    }
    const bool timed =
        std::any_of(rows.begin(), rows.end(), [](const Row& r) { return !r.send_time.empty(); });
    if (timed) list->add_column(cp936("发送时间"), 100);
    for (const Row& r : rows) {
        const int row = list->add_row();
        list->set_cell(row, 0, r.text1);
        list->set_cell(row, 1, r.text2);
        list->set_cell(row, 2, r.picture);
        if (timed) list->set_cell(row, 4, r.send_time);
    }
    return list;
}

CheckResult check(const std::vector<Row>& rows, const std::vector<Row>& accepted = {},
                  std::int64_t start_ms = 0, int minutes = 1, plan::Settings timing = {}) {
    const auto list = list_of(rows);
    JournalAnswer answer(rows.size());
    for (const Row& r : accepted) answer.accepted(journal::print_of(r.text1, r.text2, r.picture));
    timing.interval = plan::minutes{minutes};
    return check_posts(*list, std::move(answer), start_ms, timing, Utc{});
}

std::string repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(CheckPosts, KindsBytesLinesAndPlannedTimes) {
    const std::string chinese140 = repeat(cp936("长"), 140);  // 280 bytes
    const auto result = check(
        {
            {"hello", "", ""},                    // row 2
            {chinese140, "", "http://x/a.png"},   // 280 bytes: a picture post
            {chinese140, "!", ""},                // 281 across the two: long
            {chinese140, "!", "http://x/a.png"},  // long wins over the picture
            {repeat(cp936("长"), 141), "", ""},   // as the listing test: 8 lines
        },
        {}, 1704164645000, 7);
    ASSERT_EQ(result.rows.size(), 5u);
    const PostKind kinds[] = {PostKind::text, PostKind::picture, PostKind::long_post,
                              PostKind::long_post, PostKind::long_post};
    const std::size_t bytes[] = {5, 280, 281, 281, 282};
    for (std::size_t k = 0; k < result.rows.size(); ++k) {
        SCOPED_TRACE(k);
        const CheckedRow& r = result.rows[k];
        EXPECT_EQ(r.row, static_cast<int>(k) + 2);
        EXPECT_EQ(r.kind, kinds[k]);
        EXPECT_EQ(r.bytes, bytes[k]);
        EXPECT_EQ(r.planned_ms, 1704164645000 + static_cast<std::int64_t>(k) * 7 * 60000);
        EXPECT_FALSE(r.published);
        if (r.kind == PostKind::long_post) {
            EXPECT_GT(r.lines, 0u);
        } else {
            EXPECT_EQ(r.lines, 0u);
        }
    }
    EXPECT_EQ(result.rows[4].lines, 8u);
    EXPECT_TRUE(result.warnings.empty());
}

// 2026-03-01 10:00:00 UTC.
constexpr std::int64_t kTen = 1772359200000;

TEST(CheckPosts, SendTimesPlanEachRowAndWarnAboutWhatARunWouldChange) {
    plan::Settings timing;
    timing.quiet = plan::QuietHours{12 * 60, 13 * 60};
    const auto result = check(
        {
            {"a", "", "", "2026-03-01 10:30"},     // row 2: at its time
            {"b", "", "", ""},                     // row 3: an interval after
            {"c", "", "", "2026-03-01 10:40"},     // row 4: before row 3's, right after it
            {"d", "", "", "2026-03-01 10:46:30"},  // row 5: 30 s after row 4's plan
            {"c2", "", "", "2026-03-01 10:20"},    // row 6: too far before: missed at its turn
            {"e", "", "", "2026-03-01 09:40"},     // row 7: in the past, by now missed
            {"f", "", "", "someday"},              // row 8: passed over
            {"g", "", "", "2026/3/1 12:10"},       // row 9: in the quiet hours
        },
        {}, kTen, 15, timing);
    ASSERT_EQ(result.rows.size(), 8u);
    const auto at = [](int minutes, int seconds = 0) {
        return kTen + (minutes * 60LL + seconds) * 1000;
    };
    EXPECT_EQ(result.rows[0].planned_ms, at(30));
    EXPECT_EQ(result.rows[1].planned_ms, at(45));
    EXPECT_EQ(result.rows[2].planned_ms, at(46));
    EXPECT_EQ(result.rows[3].planned_ms, at(47));
    EXPECT_EQ(result.rows[4].when, When::missed);
    EXPECT_EQ(result.rows[5].when, When::missed);
    EXPECT_EQ(result.rows[6].when, When::unreadable);
    EXPECT_EQ(result.rows[7].planned_ms, at(180));
    EXPECT_EQ(result.rows[7].when, When::planned);
    EXPECT_EQ(warnings_of(result), (std::vector<Expected>{
                                       {4, Problem::out_of_order},
                                       {5, Problem::too_close},
                                       {6, Problem::missed},
                                       {7, Problem::missed},
                                       {8, Problem::unreadable_time},
                                       {9, Problem::quiet_hours},
                                   }));
}

TEST(CheckPosts, JitterShowsTheRangeAroundTheMiddleAndWithoutTimesNothingChanges) {
    plan::Settings timing;
    timing.jitter_percent = 20;
    const auto jittered = check({{"a"}, {"b"}, {"c"}}, {}, kTen, 10, timing);
    ASSERT_EQ(jittered.rows.size(), 3u);
    EXPECT_EQ(jittered.rows[1].planned_ms, kTen + 10 * 60000);
    EXPECT_EQ(jittered.rows[1].early_s, 120);
    EXPECT_EQ(jittered.rows[1].late_s, 120);
    EXPECT_EQ(jittered.rows[2].early_s, 240);  // the ranges add up row by row
    EXPECT_TRUE(jittered.warnings.empty());
    // A past time within the grace is no warning of a miss, only of the past.
    const auto late = check({{"a", "", "", "2026-03-01 09:50"}}, {}, kTen, 10);
    EXPECT_EQ(late.rows[0].planned_ms, kTen);
    EXPECT_EQ(warnings_of(late), (std::vector<Expected>{{2, Problem::time_in_past}}));
}

TEST(CheckPosts, WarningsOfEachRule) {
    struct Case {
        const char* name;
        std::vector<Row> rows;
        std::vector<Row> accepted;
        std::vector<Expected> warnings;
    };
    const std::string space = cp936("　");  // the full-width space, A1 A1
    const std::vector<Case> cases = {
        {"no posts", {}, {}, {{0, Problem::no_posts}}},
        {"addresses as the service fetches them",
         {{"a", "", "  HTTPS://x/a.png"},
          {"b", "", space + "http://x/b.png"},
          {"c", "", "ftp://x/c.png"},
          {"d", "", "http:/x"},
          {repeat("e", 281), "", "ftp://x/long.png"}},  // a long post sends no address
         {},
         {{4, Problem::not_web_address}, {5, Problem::not_web_address}}},
        {"blank texts",
         {{" " + space, space, "http://x/a.png"}, {"\t", "", ""}, {"", " x", ""}},
         {},
         {{2, Problem::empty_text}}},
        {"a repeat names the first row that had the cells",
         {{"a", "", ""}, {"b", "", ""}, {"a", "", ""}, {"a", "", ""}, {"a", "", "http://x"}},
         {},
         {{4, Problem::same_as, 2}, {5, Problem::same_as, 2}}},
        {"the cells split apart differently are other cells",
         {{"ab", "c", ""}, {"a", "bc", ""}, {"a", "", "bc"}},
         {},
         {{4, Problem::not_web_address}}},
        {"published: only the very cells, once however often the journal has them",
         {{"sent", "", ""}, {"sent", "", "http://x"}, {"sen", "t", ""}, {"sent", "", ""}},
         {{"sent", "", ""}, {"sent", "", ""}, {"other", "", ""}},
         {{2, Problem::published}, {5, Problem::same_as, 2}, {5, Problem::published}}},
        {"a row's warnings in their order",
         {{" ", "", "ftp://\x07"}, {" ", "", "ftp://\x07"}},
         {{" ", "", "ftp://\x07"}},
         {{2, Problem::empty_text},
          {2, Problem::not_web_address},
          {2, Problem::published},
          {2, Problem::unsendable_picture},
          {3, Problem::empty_text},
          {3, Problem::not_web_address},
          {3, Problem::same_as, 2},
          {3, Problem::published},
          {3, Problem::unsendable_picture}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = check(c.rows, c.accepted);
        EXPECT_EQ(result.rows.size(), c.rows.size());
        EXPECT_EQ(warnings_of(result), c.warnings);
        int published = 0;
        for (const auto& r : result.rows) published += r.published ? 1 : 0;
        EXPECT_EQ(result.published, published);
        for (const auto& w : c.warnings) {
            if (w.problem == Problem::published) {
                EXPECT_TRUE(result.rows[static_cast<std::size_t>(w.row - 2)].published);
            }
        }
    }
}

// What the wire cannot carry, cell by cell. A pair's answer is remembered from one text to
// the next and plain bytes are taken eight at a time, so each case comes in a run of
// ASCII of every length around the stride, and after texts that failed.
TEST(CheckPosts, CharactersThatCannotBeSent) {
    struct Case {
        const char* name;
        std::string text;
        bool unsendable;
        bool at_end = false;  // only at the cell's end: a byte after it would pair with it
    };
    const std::vector<Case> cases = {
        {"ASCII", "plain text", false},
        {"tab and line breaks", "a\tb\r\nc\n", false},
        {"a bell", "\x07", true},
        {"NUL", std::string(1, '\0'), true},
        {"DEL", "\x7F", true},
        {"unit separator", "\x1F", true},
        {"Chinese", cp936("今天天气不错，适合出门走走。"), false},
        {"the euro sign, one byte", cp936("100€"), false},
        {"an emoji in its four-byte form", cp936("赞👍"), false},
        {"a lone lead byte at the end", "abc\x81", true, true},
        {"a lead byte before NUL", std::string("\x81\0", 2), true},
        {"a lead byte before a bell", "\x81\x07", true},
        {"a control character after a pair", cp936("好") + "\x07", true},
        {"a control character after the euro sign", cp936("€") + "\x01", true},
        // Pairs already known to come back are passed in a run of their own: what follows
        // them is still looked at.
        {"pairs between ASCII", cp936("好a好好b"), false},
        {"a lone lead byte after known pairs", cp936("好好") + "\x81", true, true},
        {"half a four-byte sequence after a known pair", cp936("好") + "\x81\x30", true},
    };
    for (const auto& c : cases) {
        for (std::size_t lead_in = 0; lead_in <= 17; ++lead_in) {
            for (std::size_t tail = 0; tail <= (c.at_end ? 0 : 9); tail += 9) {
                SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(lead_in) +
                             " plain bytes and before " + std::to_string(tail));
                const std::string text =
                    std::string(lead_in, 'x') + c.text + std::string(tail, 'y');
                const auto result = check({{"abc\x81", "", ""},  // fails first, in its own cell
                                           {text, "ok", ""},
                                           {"ok", text, ""},
                                           {"ok", "", "http://x/" + text}});
                std::vector<Expected> expected = {{2, Problem::unsendable_text1}};
                if (c.unsendable) {
                    expected.push_back({3, Problem::unsendable_text1});
                    expected.push_back({4, Problem::unsendable_text2});
                    expected.push_back({5, Problem::unsendable_picture});
                }
                EXPECT_EQ(warnings_of(result), expected);
            }
        }
    }
}

}  // namespace
}  // namespace pushdesk::cli
