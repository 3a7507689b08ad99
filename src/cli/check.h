// What `check` finds in a post list, apart from how it is shown: the rows, the journal's
// answer and the start time in, plain facts out. The table and the JSON are two renderings
// of the same result, and the rules can be tried without a workbook, a journal or a clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "journal/journal.h"
#include "journal/print_table.h"
#include "posts/post_list.h"
#include "service/planner.h"
#include "service/service.h"

namespace pushdesk::cli {

enum class Problem : std::uint8_t {
    empty_text,       // 微博内容1 and 微博内容2 hold nothing but spaces
    not_web_address,  // a picture post whose address is not http(s)
    same_as,          // the same three cells as an earlier row
    published,        // the journal shows these cells accepted
    unknown,          // sent before with no answer, never accepted: it may be online
    // The send-time column and the timing (planner.h):
    unreadable_time,   // the cell holds no time a run can read: the row is passed over
    time_in_past,      // its time is before the start, within the grace: sent at once
    missed,            // its time is more than the grace past at its turn: not sent
    out_of_order,      // its time is before the previous row's: sent right after that one
    too_close,         // less than a minute after the previous row's: held to a minute
    quiet_hours,       // falls due in the quiet hours: held until they end
    unsendable_text1,  // control characters, or bytes that are no character
    unsendable_text2,
    unsendable_picture,
    no_posts,  // the workbook as a whole: nothing to send
};

struct CheckWarning {
    int row;  // the sheet row; 0 for the workbook as a whole
    Problem problem;
    int same_as = 0;  // the earlier sheet row, for Problem::same_as
};

// When a row goes out, as the planner says.
enum class When : std::uint8_t { planned, missed, unreadable };

// 32 bytes: a result holds one for every row of a sheet.
struct CheckedRow {
    std::int64_t planned_ms;  // with jitter the middle of its range; a missed row's turn
    // With jitter, the range around planned_ms (seconds before and after).
    std::int32_t early_s, late_s;
    int row;              // the sheet row: list row + 2, the heading is row 1
    std::uint32_t bytes;  // both texts in code page 936, the measure of the 280-byte rule
    std::uint32_t lines;  // of a long post's picture; 0 for the other kinds
    PostKind kind;
    bool published;  // the journal shows these cells accepted for the account
    When when;
};

struct CheckResult {
    std::vector<CheckedRow> rows;
    // Sheet order; within a row: empty text, address, repeat, published, then the cells'
    // characters in column order, then an unknown outcome.
    std::vector<CheckWarning> warnings;
    int published = 0;  // rows the journal shows accepted
};

// The journal's answer for the account on this host: the prints it shows accepted (a
// print may come more than once), gathered as the journal is read. They go straight into
// the table that check_posts fills with the sheet's own prints, so that each row asks one
// table whether its cells came before or went out before, and no list of them is kept.
class JournalAnswer {
  public:
    // Room for this many prints, the sheet's and the journal's together, before the table
    // grows: a journal that holds the sheet's rows and little else needs no more than the
    // sheet's row count.
    explicit JournalAnswer(std::size_t prints = 0) : prints_(prints) {}
    void accepted(const journal::Print& print) { prints_[print].accepted = true; }
    void unknown(const journal::Print& print) { prints_[print].unknown = true; }

  private:
    friend CheckResult check_posts(const PostList& list, JournalAnswer answer,
                                   std::int64_t start_ms, const plan::Settings& timing,
                                   const plan::Zone& zone);
    struct Seen {
        int first_row = 0;  // the sheet row that first had these cells, 0 when none yet
        bool accepted = false;
        bool unknown = false;
    };
    journal::PrintTable<Seen> prints_;
};

// Every row is planned as a run started at start_ms would send it (planner.h): without
// send times and timing, row k at start_ms + k × the interval. No cell of the list is copied.
CheckResult check_posts(const PostList& list, JournalAnswer answer, std::int64_t start_ms,
                        const plan::Settings& timing, const plan::Zone& zone);

// The warning as check prints it (UTF-8), appended to `out`; `account` is the name the
// journal's acceptances are for, in UTF-8.
void append_message(std::string& out, const CheckWarning& warning, std::string_view account);

}  // namespace pushdesk::cli
