// The send journal: one record per publication attempt, written in two steps (before the
// first request, after the last exchange), so a crash in between leaves "unknown" rather
// than a gap. SQLite in WAL mode with full sync; the password, cookies and form bodies
// never reach it. Texts in and out are code page 936; the file keeps them as UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/user_dirs.h"

struct sqlite3;

namespace pushdesk::journal {

// user_version of a journal this build writes; older files are migrated on open.
inline constexpr int schema_version = 5;
// SQLite's application_id of a pushdesk journal ("PDjr"): a database without it is
// someone else's (unless it is an older journal of ours, known by its table).
inline constexpr int journal_application_id = 0x50446A72;

// missed: never sent, its own time was past the grace when its turn came.
enum class Outcome { unknown, accepted, failed, cancelled, missed };
std::string_view outcome_name(Outcome outcome);  // "unknown", "accepted", …
std::optional<Outcome> outcome_from_name(std::string_view name);

// What is known before the first request of a publication.
struct Attempt {
    std::int64_t started_ms = 0;                // Unix time in milliseconds
    std::string account;                        // code page 936
    std::string host;                           // service host[:port]
    std::string workbook;                       // the workbook's path (file-system encoding)
    int row = 0;                                // sheet row number (the first post is row 2)
    std::string kind;                           // "text", "picture" or "long"
    std::string text1, text2, picture_address;  // the three cells, code page 936
    std::string origin;                         // "window" or "cli"
};

struct Record {
    std::int64_t id = 0;
    Attempt attempt;
    std::string fingerprint;  // 64 hex digits
    Outcome outcome = Outcome::unknown;
    std::optional<int> http_status;
    std::string picture_reference;
    std::optional<std::int64_t> ended_ms;
    int attempts = 1;  // the first try plus every repeat of the publication's requests
};

// BLAKE2b (crypto_generichash, 32 bytes) over the three cells, each preceded by its length:
// the same cells give the same print on every machine.
using Print = std::array<unsigned char, 32>;
Print print_of(std::string_view text1, std::string_view text2, std::string_view picture_address);
// The print as the journal keeps it: 64 lower-case hex digits.
std::string print_hex(const Print& print);
std::string fingerprint(std::string_view text1, std::string_view text2,
                        std::string_view picture_address);
// False for anything but 64 lower-case hex digits, the only form this program writes.
bool print_from_hex(std::string_view hex, Print& print);

// <data home>/pushdesk/journal.sqlite3 (base/user_dirs.h); missing, with the reason, when
// the user's folders cannot be found.
UserPath default_path();

struct Query {
    std::optional<std::int64_t> since_ms;  // started at or after
    std::optional<std::string> account;    // code page 936
    std::optional<std::string> host;
    std::optional<std::string> fingerprint;
    std::size_t limit = 0;  // 0: no limit
};

class Journal {
  public:
    // Opens (creating the file with mode 0600 and its folder with 0700) and migrates.
    // Only a regular file of this user is opened (no link, FIFO or device), and only a
    // pushdesk journal is read or written. nullptr with `error` saying what is wrong: not
    // a journal (left untouched), a newer schema, or unreadable (the system's message).
    // A journal opened to read belongs to one thread at a time; one opened to write may
    // be used from several.
    static std::unique_ptr<Journal> open(const std::filesystem::path& path, std::string* error,
                                         bool read_only = false);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    // The first step; the record reads "unknown" until finish(). nullopt on a failed write.
    std::optional<std::int64_t> begin(const Attempt& attempt, std::string* error = nullptr);
    bool finish(std::int64_t id, Outcome outcome, int http_status,
                const std::string& picture_reference, std::int64_t ended_ms, int attempts = 1,
                std::string* error = nullptr);

    // Runs `work` as one transaction (one commit for many records); false when it failed.
    bool transaction(const std::function<bool()>& work);

    // Newest first.
    std::vector<Record> records(const Query& query = {}) const;
    // Whether a publication of these cells was accepted for the account (and host).
    bool accepted(const std::string& account, const std::optional<std::string>& host,
                  const std::string& fingerprint) const;
    // The fingerprints accepted for the account (and host), in one read.
    std::unordered_set<std::string> accepted_fingerprints(
        const std::string& account, const std::optional<std::string>& host) const {
        return fingerprints(account, host, Outcome::accepted);
    }
    // The fingerprints of records with this outcome for the account (and host).
    std::unordered_set<std::string> fingerprints(const std::string& account,
                                                 const std::optional<std::string>& host,
                                                 Outcome outcome) const;
    // The accepted prints, each handed to `each` as it is read from the index, without a
    // text copied or a list gathered: what a look at a whole sheet asks. A print accepted
    // twice comes twice; a fingerprint this program cannot have written is left out.
    void each_accepted_print(const std::string& account, const std::optional<std::string>& host,
                             const std::function<void(const Print&)>& each) const;
    // "ok" when PRAGMA integrity_check finds nothing wrong.
    std::string integrity_check() const;
    int user_version() const;

  private:
    explicit Journal(sqlite3* db) : db_(db) {}
    sqlite3* db_;
};

std::int64_t now_ms();

}  // namespace pushdesk::journal
