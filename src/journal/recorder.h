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
    Recorder(std::filesystem::path path, Report report)
        : path_(std::move(path)), report_(std::move(report)) {}

    std::optional<std::int64_t> begin(const Attempt& attempt);
    void finish(std::optional<std::int64_t> id, Outcome outcome, int http_status,
                const std::string& picture_reference);

    // The open journal, or nullptr (reported once) when it cannot be had.
    Journal* journal();
    const std::filesystem::path& path() const { return path_; }
    bool failed() const { return reported_; }

  private:
    void fail(const std::string& message);

    std::filesystem::path path_;
    Report report_;
    std::unique_ptr<Journal> journal_;
    bool reported_ = false;
};

}  // namespace pushdesk::journal
