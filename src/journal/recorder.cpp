/*
 * Opens the journal on the first call to journal() or begin(), and sends every failure to open or
 * write through fail(), which reports only the first. finish() writes only when begin() gave an id
 * and the journal is open, so a run whose journal failed goes on without writes.
 */
#include "journal/recorder.h"

namespace pushdesk::journal {

Journal* Recorder::journal() {
    if (journal_) return journal_.get();
    if (path_.empty()) {
        fail(missing_.empty() ? "no place for it" : missing_);
        return nullptr;
    }
    std::string error;
    // A failed open leaves journal_ null, so the next call tries again; fail() keeps the message
    // from being reported twice.
    journal_ = Journal::open(path_, &error);
    if (!journal_) fail(error);
    return journal_.get();
}

std::optional<std::int64_t> Recorder::begin(const Attempt& attempt) {
    Journal* j = journal();
    if (j == nullptr) return std::nullopt;
    std::string error;
    auto id = j->begin(attempt, &error);
    if (!id) fail(error);
    return id;
}

void Recorder::finish(std::optional<std::int64_t> id, Outcome outcome, int http_status,
                      const std::string& picture_reference) {
    if (!id || !journal_) return;
    std::string error;
    if (!journal_->finish(*id, outcome, http_status, picture_reference, now_ms(), &error)) {
        fail(error);
    }
}

void Recorder::fail(const std::string& message) {
    if (reported_) return;
    reported_ = true;
    if (!report_) return;
    // Appended piece by piece: GCC 12 at -O3 takes `" " + string` for an overlapping copy.
    std::string text = "send journal";
    if (!path_.empty()) text.append(" ").append(path_.string());
    report_(text.append(" not written: ").append(message));
}

}  // namespace pushdesk::journal
