// A sending run's publications written into the send journal: the window and the command
// line both record through this, so they leave the same records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "journal/recorder.h"
#include "service/service.h"

namespace pushdesk {

class JournalPublishRecorder final : public PublishRecorder {
  public:
    // `origin` says who ran ("window" or "cli"); the account is the user name field as
    // it stands when each publication begins.
    JournalPublishRecorder(journal::Recorder& journal, ServiceWindow& window,
                           std::string service_host, std::string origin)
        : journal_(journal),
          window_(window),
          host_(std::move(service_host)),
          origin_(std::move(origin)) {}

    // The workbook the list came from; `sheet_rows[i]` is the sheet row of list row i
    // (by default list row i is sheet row i + 2, the heading being row 1).
    void set_workbook(std::string path, std::vector<int> sheet_rows = {});

    void publishing(int row, PostKind kind, const std::string& text1, const std::string& text2,
                    const std::string& picture_address) override;
    void published(Outcome outcome, int http_status, const std::string& picture_reference,
                   int attempts) override;
    // A missed row is a record of its own, with no request and no try; a row whose time
    // cannot be read leaves none.
    void passed_over(int row, PassedOver why, PostKind kind, const std::string& text1,
                     const std::string& text2, const std::string& picture_address) override;

  private:
    journal::Recorder& journal_;
    ServiceWindow& window_;
    std::string host_;
    std::string origin_;
    std::string workbook_;
    std::vector<int> sheet_rows_;
    std::optional<std::int64_t> current_;
};

}  // namespace pushdesk
