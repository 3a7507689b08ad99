/*
 * Writes each post of a run into the journal as an attempt. publishing() begins an entry and keeps
 * it in current_, and published() or passed_over() finishes it and clears current_. set_workbook()
 * supplies the workbook path and the sheet row numbers that plan rows are translated to.
 */
#include "service/run_journal.h"

namespace pushdesk {

void JournalPublishRecorder::set_workbook(std::string path, std::vector<int> sheet_rows) {
    workbook_ = std::move(path);
    sheet_rows_ = std::move(sheet_rows);
}

void JournalPublishRecorder::publishing(int row, PostKind kind, const std::string& text1,
                                        const std::string& text2,
                                        const std::string& picture_address) {
    journal::Attempt attempt;
    attempt.started_ms = journal::now_ms();
    attempt.account = window_.user_name();
    attempt.host = host_;
    attempt.workbook = workbook_;
    const auto index = static_cast<std::size_t>(row);
    // Plan rows map through sheet_rows_; a row outside it, such as row 0 with no mapping, is
    // recorded as row + 2, which here is 2.
    attempt.row = row >= 0 && index < sheet_rows_.size() ? sheet_rows_[index] : row + 2;
    attempt.kind = post_kind_name(kind);
    attempt.text1 = text1;
    attempt.text2 = text2;
    attempt.picture_address = picture_address;
    attempt.origin = origin_;
    current_ = journal_.begin(attempt);
}

void JournalPublishRecorder::published(Outcome outcome, int http_status,
                                       const std::string& picture_reference, int attempts) {
    // Any outcome other than accepted, cancelled and unknown is recorded as failed.
    journal::Outcome recorded = journal::Outcome::failed;
    if (outcome == Outcome::accepted) recorded = journal::Outcome::accepted;
    if (outcome == Outcome::cancelled) recorded = journal::Outcome::cancelled;
    if (outcome == Outcome::unknown) recorded = journal::Outcome::unknown;
    // publishing() must have run first, because current_ is the entry it began.
    journal_.finish(current_, recorded, http_status, picture_reference, attempts);
    current_.reset();
}

void JournalPublishRecorder::passed_over(int row, PassedOver why, PostKind kind,
                                         const std::string& text1, const std::string& text2,
                                         const std::string& picture_address) {
    // Only rows passed over as missed reach the journal; each gets an entry that is begun and
    // finished at once, with status 0, no picture reference and no attempts.
    if (why != PassedOver::missed) return;
    publishing(row, kind, text1, text2, picture_address);
    journal_.finish(current_, journal::Outcome::missed, 0, std::string(), 0);
    current_.reset();
}

}  // namespace pushdesk
