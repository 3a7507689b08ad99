// The journal as a run uses it: opened on first use, and never in the way. A journal
// that cannot be opened or written is reported once; the run goes on without it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "journal/journal.h"

namespace pushdesk::journal {

class Recorder {
  public:
    using Report = std::function<void(const std::string& message)>;
    // A missing place (no user folders) is reported, with its reason, at the first use; so
    // is an empty path, whose reason the caller has given already.
    Recorder(UserPath where, Report report)
        : path_(where.path()), missing_(where.error()), report_(std::move(report)) {}

    std::optional<std::int64_t> begin(const Attempt& attempt);
    void finish(std::optional<std::int64_t> id, Outcome outcome, int http_status,
                const std::string& picture_reference, int attempts = 1);

    // The open journal, or nullptr (reported once) when it cannot be had.
    Journal* journal();
    // Empty when there is no place for the journal.
    const std::filesystem::path& path() const { return path_; }
    bool failed() const { return reported_; }

  private:
    void fail(const std::string& message);

    std::filesystem::path path_;
    std::string missing_;  // why there is no path
    Report report_;
    std::unique_ptr<Journal> journal_;
    bool reported_ = false;
};

}  // namespace pushdesk::journal
