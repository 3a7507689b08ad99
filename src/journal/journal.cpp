#include "journal/journal.h"

#include <fcntl.h>
#include <sodium.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/user_dirs.h"
#include "text/codepage.h"

namespace pushdesk::journal {

namespace {

// Each step takes a journal from the version before it to the next; a file is brought
// up to date in one transaction, so a failed step leaves it as it was.
const char* const migrations[] = {
    // 0 -> 1: the attempts.
    "CREATE TABLE attempts("
    " id INTEGER PRIMARY KEY,"
    " started_at INTEGER NOT NULL,"
    " account TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " workbook TEXT NOT NULL,"
    " row INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " text1 TEXT NOT NULL,"
    " text2 TEXT NOT NULL,"
    " picture_address TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " outcome TEXT NOT NULL DEFAULT 'unknown'"
    "  CHECK (outcome IN ('unknown','accepted','failed','cancelled')),"
    " http_status INTEGER,"
    " picture_reference TEXT,"
    " ended_at INTEGER);"
    "CREATE INDEX attempts_by_print ON attempts(account, fingerprint, outcome);"
    "CREATE INDEX attempts_by_time ON attempts(started_at);",
    // 1 -> 2: which side wrote the record, the window or the command line.
    "ALTER TABLE attempts ADD COLUMN origin TEXT NOT NULL DEFAULT '';",
    // 2 -> 3: the accepted prints of an account read from the index alone; through
    // attempts_by_print every hit cost a row fetch, most of a large journal's check.
    "CREATE INDEX attempts_accepted ON attempts(account, outcome, host, fingerprint);",
    // 3 -> 4: how often the publication's requests were sent; older records made one try.
    "ALTER TABLE attempts ADD COLUMN attempts INTEGER NOT NULL DEFAULT 1;",
    // 4 -> 5: rows passed over for a missed send time. SQLite cannot widen a CHECK in
    // place, so the table is written anew with every record and index as it was.
    "CREATE TABLE attempts_5("
    " id INTEGER PRIMARY KEY,"
    " started_at INTEGER NOT NULL,"
    " account TEXT NOT NULL,"
    " host TEXT NOT NULL,"
    " workbook TEXT NOT NULL,"
    " row INTEGER NOT NULL,"
    " kind TEXT NOT NULL,"
    " text1 TEXT NOT NULL,"
    " text2 TEXT NOT NULL,"
    " picture_address TEXT NOT NULL,"
    " fingerprint TEXT NOT NULL,"
    " outcome TEXT NOT NULL DEFAULT 'unknown'"
    "  CHECK (outcome IN ('unknown','accepted','failed','cancelled','missed')),"
    " http_status INTEGER,"
    " picture_reference TEXT,"
    " ended_at INTEGER,"
    " origin TEXT NOT NULL DEFAULT '',"
    " attempts INTEGER NOT NULL DEFAULT 1);"
    "INSERT INTO attempts_5 SELECT id, started_at, account, host, workbook, row, kind, text1,"
    " text2, picture_address, fingerprint, outcome, http_status, picture_reference, ended_at,"
    " origin, attempts FROM attempts;"
    "DROP TABLE attempts;"
    "ALTER TABLE attempts_5 RENAME TO attempts;"
    "CREATE INDEX attempts_by_print ON attempts(account, fingerprint, outcome);"
    "CREATE INDEX attempts_by_time ON attempts(started_at);"
    "CREATE INDEX attempts_accepted ON attempts(account, outcome, host, fingerprint);",
};
static_assert(std::size(migrations) == schema_version);

std::string utf8(std::string_view cp936_text) {
    return utf16_to_utf8(cp936_to_utf16(cp936_text));
}
std::string cp936_of(std::string_view utf8_text) {
    return utf16_to_cp936(utf8_to_utf16(utf8_text));
}

class Statement {
  public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    sqlite3_stmt* get() { return stmt_; }
    void text(int index, const std::string& value) {
        sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void integer(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }
    std::string column_text(int column) {
        const auto* data = sqlite3_column_text(stmt_, column);
        return data ? std::string(reinterpret_cast<const char*>(data),
                                  static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
                    : std::string();
    }

  private:
    sqlite3_stmt* stmt_ = nullptr;
};

bool exec(sqlite3* db, const char* sql, std::string* error) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    if (error) *error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

int read_user_version(sqlite3* db) {
    Statement st(db, "PRAGMA user_version");
    return st.ok() && sqlite3_step(st.get()) == SQLITE_ROW ? sqlite3_column_int(st.get(), 0) : -1;
}

std::string newer_schema(int version) {
    return "journal schema version " + std::to_string(version) + " is newer than this program";
}

bool migrate(sqlite3* db, std::string* error) {
    if (!exec(db, "BEGIN IMMEDIATE", error)) return false;
    // Read again under the write lock: another process may have migrated meanwhile.
    const int version = read_user_version(db);
    if (version < 0 || version > schema_version) {
        if (error) *error = newer_schema(version);
        exec(db, "ROLLBACK", nullptr);
        return false;
    }
    for (int v = version; v < schema_version; ++v) {
        if (!exec(db, migrations[v], error)) {
            exec(db, "ROLLBACK", nullptr);
            return false;
        }
    }
    // Set on every journal, so that one written before the id existed carries it too.
    const std::string set_version =
        "PRAGMA user_version = " + std::to_string(schema_version) +
        "; PRAGMA application_id = " + std::to_string(journal_application_id);
    if (!exec(db, set_version.c_str(), error) || !exec(db, "COMMIT", error)) {
        exec(db, "ROLLBACK", nullptr);
        return false;
    }
    return true;
}

const char* file_kind(const struct stat& info) {
    if (S_ISLNK(info.st_mode)) return "a symbolic link";
    if (S_ISFIFO(info.st_mode)) return "a FIFO";
    if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
    if (S_ISDIR(info.st_mode)) return "a folder";
    if (S_ISSOCK(info.st_mode)) return "a socket";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    return "another user's file";
}

bool trusted(const struct stat& info) {
    return S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
}

bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Only a regular file of this user is a journal: never through a link, never a FIFO (an
// open would wait on it for ever) or a device. The file is looked at before it is opened,
// what was opened is compared with it, and after SQLite has opened the path it is looked
// at once more. A missing file is made here, mode 0600, when `create`; its -wal and -shm
// files take that mode.
class CheckedFile {
  public:
    bool open(const std::filesystem::path& path, bool create, std::string* error) {
        const std::string where = path.string();
        if (::lstat(path.c_str(), &before_) != 0) {
            if (errno != ENOENT || !create) return fail(error, "cannot read " + where);
            const auto folder = path.parent_path();
            // A folder that cannot be made shows in the open's error below.
            if (!folder.empty()) user_dirs::make_folders(folder);
            const int made =
                ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
            if (made < 0 && errno != EEXIST) return fail(error, "cannot open " + where);
            if (made >= 0) ::close(made);
            if (::lstat(path.c_str(), &before_) != 0) return fail(error, "cannot open " + where);
        }
        if (!trusted(before_)) {
            if (error) *error = where + " is " + file_kind(before_) + ", not a journal";
            return false;
        }
        fd_ = ::open(path.c_str(),
                     (create ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd_ < 0) return fail(error, (create ? "cannot open " : "cannot read ") + where);
        struct stat opened {};
        if (::fstat(fd_, &opened) != 0 || !same_file(opened, before_) || !trusted(opened)) {
            if (error) *error = where + " was replaced while it was opened";
            return false;
        }
        return true;
    }
    // After SQLite has opened the path: still the file that was checked.
    bool still_there(const std::filesystem::path& path, std::string* error) const {
        struct stat after {};
        if (::lstat(path.c_str(), &after) == 0 && same_file(after, before_) && trusted(after)) {
            return true;
        }
        if (error) *error = path.string() + " was replaced while it was opened";
        return false;
    }
    ~CheckedFile() {
        if (fd_ >= 0) ::close(fd_);
    }

  private:
    static bool fail(std::string* error, const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        return false;
    }
    struct stat before_ {};
    int fd_ = -1;
};

int read_pragma(sqlite3* db, const char* sql, bool* ok) {
    Statement st(db, sql);
    *ok = st.ok() && sqlite3_step(st.get()) == SQLITE_ROW;
    return *ok ? sqlite3_column_int(st.get(), 0) : 0;
}

// What SQLite could not do, in the system's words when a system call failed.
std::string read_failure(sqlite3* db, const std::filesystem::path& path) {
    const int code = sqlite3_errcode(db);
    if (code == SQLITE_NOTADB)
        return path.string() + " is not a pushdesk journal: " + sqlite3_errmsg(db);
    const int system = sqlite3_system_errno(db);
    return "cannot read " + path.string() + ": " +
           (system != 0 ? std::strerror(system) : sqlite3_errmsg(db));
}

// Ours when it carries our application_id; a journal written before the id was set is
// known by its table; a database without a table is a journal not yet begun. Anything else
// is someone else's file, and is left as it is.
bool is_ours(sqlite3* db, int application, int version) {
    if (application == journal_application_id) return true;
    if (application != 0) return false;
    bool ok = false;
    const int tables = read_pragma(db, "SELECT count(*) FROM sqlite_master", &ok);
    if (ok && tables == 0 && version == 0) return true;
    const int columns = read_pragma(db,
                                    "SELECT count(*) FROM pragma_table_info('attempts') WHERE name"
                                    " IN ('started_at','account','host','fingerprint','outcome')",
                                    &ok);
    return ok && columns == 5 && version >= 1;
}

}  // namespace

std::string_view outcome_name(Outcome outcome) {
    switch (outcome) {
        case Outcome::accepted:
            return "accepted";
        case Outcome::failed:
            return "failed";
        case Outcome::cancelled:
            return "cancelled";
        case Outcome::missed:
            return "missed";
        case Outcome::unknown:
            break;
    }
    return "unknown";
}

std::optional<Outcome> outcome_from_name(std::string_view name) {
    for (Outcome o : {Outcome::unknown, Outcome::accepted, Outcome::failed, Outcome::cancelled,
                      Outcome::missed}) {
        if (outcome_name(o) == name) return o;
    }
    return std::nullopt;
}

Print print_of(std::string_view text1, std::string_view text2, std::string_view picture_address) {
    // Once: sodium_init takes a lock on every call, and a check makes a print per row.
    static const bool ready = sodium_init() >= 0;
    Print print{};
    if (!ready) return print;
    // Lengths keep "ab"+"c" apart from "a"+"bc".
    const auto put_length = [](unsigned char* at, std::uint64_t n) {
        for (int k = 0; k < 8; ++k, n >>= 8) at[k] = static_cast<unsigned char>(n & 0xFF);
    };
    const std::string_view parts[] = {text1, text2, picture_address};
    // The usual row fits a buffer on the stack and is hashed in one call; the hash is the
    // same however its input is cut.
    unsigned char small[512];
    if (text1.size() + text2.size() + picture_address.size() + 24 <= sizeof small) {
        unsigned char* at = small;
        for (std::string_view part : parts) {
            put_length(at, part.size());
            at += 8;
            std::memcpy(at, part.data(), part.size());
            at += part.size();
        }
        crypto_generichash(print.data(), print.size(), small,
                           static_cast<unsigned long long>(at - small), nullptr, 0);
        return print;
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, print.size());
    for (std::string_view part : parts) {
        unsigned char length[8];
        put_length(length, part.size());
        crypto_generichash_update(&state, length, sizeof length);
        crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(part.data()),
                                  part.size());
    }
    crypto_generichash_final(&state, print.data(), print.size());
    return print;
}

std::string print_hex(const Print& print) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex(2 * print.size(), '0');
    for (std::size_t i = 0; i < print.size(); ++i) {
        hex[2 * i] = digits[print[i] >> 4];
        hex[2 * i + 1] = digits[print[i] & 0xF];
    }
    return hex;
}

std::string fingerprint(std::string_view text1, std::string_view text2,
                        std::string_view picture_address) {
    return print_hex(print_of(text1, text2, picture_address));
}

bool print_from_hex(std::string_view hex, Print& print) {
    // Two digits at a time, looked up as one 16-bit unit (a byte's value, or -1 when
    // either is no lower-case hex digit): a check decodes a print for every accepted row.
    static const std::vector<std::int16_t> pairs = [] {
        const auto digit = [](int c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        std::vector<std::int16_t> table(65536, -1);
        for (int first = 0; first < 256; ++first) {
            for (int second = 0; second < 256; ++second) {
                if (digit(first) < 0 || digit(second) < 0) continue;
                unsigned char unit[2] = {static_cast<unsigned char>(first),
                                         static_cast<unsigned char>(second)};
                std::uint16_t index = 0;
                std::memcpy(&index, unit, sizeof index);
                table[index] = static_cast<std::int16_t>(digit(first) << 4 | digit(second));
            }
        }
        return table;
    }();
    if (hex.size() != 2 * print.size()) return false;
    int bad = 0;
    for (std::size_t i = 0; i < print.size(); ++i) {
        std::uint16_t index = 0;
        std::memcpy(&index, hex.data() + 2 * i, sizeof index);
        const int value = pairs[index];
        bad |= value;
        print[i] = static_cast<unsigned char>(value);
    }
    return bad >= 0;
}

UserPath default_path() {
    return user_dirs::data_folder() / "journal.sqlite3";
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

std::unique_ptr<Journal> Journal::open(const std::filesystem::path& path, std::string* error,
                                       bool read_only) {
    CheckedFile file;
    if (!file.open(path, !read_only, error)) return nullptr;
    sqlite3* db = nullptr;
    // A reader takes no lock per call: a check's read of a whole account makes three calls
    // for every print, each of which would take the connection's lock.
    const int flags = (read_only ? SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX
                                 : SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX) |
                      SQLITE_OPEN_NOFOLLOW;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        if (error) *error = db ? read_failure(db, path) : "out of memory";
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Journal> journal(new Journal(db));
    if (!file.still_there(path, error)) return nullptr;
    // A second writer (the window and a terminal run at once) waits briefly, never long
    // enough to hold up a countdown.
    sqlite3_busy_timeout(db, 200);

    // Known before anything is written: a file that is not ours is never touched.
    bool ok = false;
    const int application = read_pragma(db, "PRAGMA application_id", &ok);
    if (!ok) {
        if (error) *error = read_failure(db, path);
        return nullptr;
    }
    const int version = read_user_version(db);
    if (version < 0) {
        if (error) *error = read_failure(db, path);
        return nullptr;
    }
    if (!is_ours(db, application, version)) {
        if (error) *error = path.string() + " is not a pushdesk journal; it is left untouched";
        return nullptr;
    }
    if (version > schema_version) {
        if (error) *error = newer_schema(version);
        return nullptr;
    }
    if (read_only) {
        // A journal not yet migrated (check never writes) still answers from the table:
        // mapped, its row fetches are memory reads rather than a pread each.
        exec(db, "PRAGMA mmap_size = 268435456", nullptr);
        return journal;
    }
    if (!exec(db, "PRAGMA journal_mode=WAL", error) ||
        !exec(db, "PRAGMA synchronous=FULL", error) || !migrate(db, error)) {
        return nullptr;
    }
    return journal;
}

Journal::~Journal() {
    sqlite3_close(db_);
}

std::optional<std::int64_t> Journal::begin(const Attempt& a, std::string* error) {
    Statement st(db_,
                 "INSERT INTO attempts(started_at, account, host, workbook, row, kind, text1,"
                 " text2, picture_address, fingerprint, origin)"
                 " VALUES(?,?,?,?,?,?,?,?,?,?,?)");
    if (!st.ok()) {
        if (error) *error = sqlite3_errmsg(db_);
        return std::nullopt;
    }
    st.integer(1, a.started_ms);
    st.text(2, utf8(a.account));
    st.text(3, a.host);
    st.text(4, a.workbook);
    st.integer(5, a.row);
    st.text(6, a.kind);
    st.text(7, utf8(a.text1));
    st.text(8, utf8(a.text2));
    st.text(9, utf8(a.picture_address));
    st.text(10, fingerprint(a.text1, a.text2, a.picture_address));
    st.text(11, a.origin);
    if (sqlite3_step(st.get()) != SQLITE_DONE) {
        if (error) *error = sqlite3_errmsg(db_);
        return std::nullopt;
    }
    return sqlite3_last_insert_rowid(db_);
}

bool Journal::finish(std::int64_t id, Outcome outcome, int http_status,
                     const std::string& picture_reference, std::int64_t ended_ms, int attempts,
                     std::string* error) {
    Statement st(db_,
                 "UPDATE attempts SET outcome = ?, http_status = ?, picture_reference = ?,"
                 " ended_at = ?, attempts = ? WHERE id = ?");
    if (!st.ok()) {
        if (error) *error = sqlite3_errmsg(db_);
        return false;
    }
    st.text(1, std::string(outcome_name(outcome)));
    if (http_status > 0) st.integer(2, http_status);
    st.text(3, utf8(picture_reference));
    st.integer(4, ended_ms);
    st.integer(5, attempts);
    st.integer(6, id);
    if (sqlite3_step(st.get()) != SQLITE_DONE || sqlite3_changes(db_) != 1) {
        if (error) *error = sqlite3_changes(db_) != 1 ? "no such record" : sqlite3_errmsg(db_);
        return false;
    }
    return true;
}

bool Journal::transaction(const std::function<bool()>& work) {
    if (!exec(db_, "BEGIN IMMEDIATE", nullptr)) return false;
    if (!work() || !exec(db_, "COMMIT", nullptr)) {
        exec(db_, "ROLLBACK", nullptr);
        return false;
    }
    return true;
}

std::vector<Record> Journal::records(const Query& q) const {
    // A journal read before any write migrated it has no attempts column: one try each.
    std::string sql =
        "SELECT id, started_at, account, host, workbook, row, kind, text1, text2,"
        " picture_address, origin, fingerprint, outcome, http_status, picture_reference,"
        " ended_at, ";
    sql += user_version() >= 4 ? "attempts" : "1";
    sql += " FROM attempts WHERE 1";
    if (q.since_ms) sql += " AND started_at >= ?1";
    if (q.account) sql += " AND account = ?2";
    if (q.host) sql += " AND host = ?3";
    if (q.fingerprint) sql += " AND fingerprint = ?4";
    sql += " ORDER BY started_at DESC, id DESC";
    if (q.limit > 0) sql += " LIMIT " + std::to_string(q.limit);
    Statement st(db_, sql.c_str());
    std::vector<Record> out;
    if (!st.ok()) return out;
    if (q.since_ms) st.integer(1, *q.since_ms);
    if (q.account) st.text(2, utf8(*q.account));
    if (q.host) st.text(3, *q.host);
    if (q.fingerprint) st.text(4, *q.fingerprint);
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        sqlite3_stmt* s = st.get();
        Record r;
        r.id = sqlite3_column_int64(s, 0);
        r.attempt.started_ms = sqlite3_column_int64(s, 1);
        r.attempt.account = cp936_of(st.column_text(2));
        r.attempt.host = st.column_text(3);
        r.attempt.workbook = st.column_text(4);
        r.attempt.row = sqlite3_column_int(s, 5);
        r.attempt.kind = st.column_text(6);
        r.attempt.text1 = cp936_of(st.column_text(7));
        r.attempt.text2 = cp936_of(st.column_text(8));
        r.attempt.picture_address = cp936_of(st.column_text(9));
        r.attempt.origin = st.column_text(10);
        r.fingerprint = st.column_text(11);
        r.outcome = outcome_from_name(st.column_text(12)).value_or(Outcome::unknown);
        if (sqlite3_column_type(s, 13) != SQLITE_NULL) r.http_status = sqlite3_column_int(s, 13);
        r.picture_reference = cp936_of(st.column_text(14));
        if (sqlite3_column_type(s, 15) != SQLITE_NULL) r.ended_ms = sqlite3_column_int64(s, 15);
        r.attempts = sqlite3_column_int(s, 16);
        out.push_back(std::move(r));
    }
    return out;
}

bool Journal::accepted(const std::string& account, const std::optional<std::string>& host,
                       const std::string& print) const {
    Statement st(db_, host ? "SELECT 1 FROM attempts WHERE account = ?1 AND fingerprint = ?2"
                             " AND outcome = 'accepted' AND host = ?3 LIMIT 1"
                           : "SELECT 1 FROM attempts WHERE account = ?1 AND fingerprint = ?2"
                             " AND outcome = 'accepted' LIMIT 1");
    if (!st.ok()) return false;
    st.text(1, utf8(account));
    st.text(2, print);
    if (host) st.text(3, *host);
    return sqlite3_step(st.get()) == SQLITE_ROW;
}

std::unordered_set<std::string> Journal::fingerprints(const std::string& account,
                                                      const std::optional<std::string>& host,
                                                      Outcome outcome) const {
    Statement st(db_, host ? "SELECT DISTINCT fingerprint FROM attempts WHERE account = ?1"
                             " AND outcome = ?2 AND host = ?3"
                           : "SELECT DISTINCT fingerprint FROM attempts WHERE account = ?1"
                             " AND outcome = ?2");
    std::unordered_set<std::string> out;
    if (!st.ok()) return out;
    st.text(1, utf8(account));
    st.text(2, std::string(outcome_name(outcome)));
    if (host) st.text(3, *host);
    while (sqlite3_step(st.get()) == SQLITE_ROW) out.insert(st.column_text(0));
    return out;
}

void Journal::each_accepted_print(const std::string& account,
                                  const std::optional<std::string>& host,
                                  const std::function<void(const Print&)>& each) const {
    // Repeats are left to the caller: DISTINCT would copy every print to compare it.
    Statement st(db_, host ? "SELECT fingerprint FROM attempts WHERE account = ?1"
                             " AND outcome = 'accepted' AND host = ?3"
                           : "SELECT fingerprint FROM attempts WHERE account = ?1"
                             " AND outcome = 'accepted'");
    if (!st.ok()) return;
    // Read, not mapped, when the index answers: a mapping faults in the file around each
    // index page (for 65,000 records 1,200 page faults and 22 MB more than the reads).
    if (user_version() >= 3) exec(db_, "PRAGMA mmap_size = 0", nullptr);
    st.text(1, utf8(account));
    if (host) st.text(3, *host);
    Print print;
    while (sqlite3_step(st.get()) == SQLITE_ROW) {
        // The index's own bytes, decoded where they lie.
        const auto* hex = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(st.get(), 0));
        if (hex != nullptr && print_from_hex({hex, size}, print)) each(print);
    }
}

std::string Journal::integrity_check() const {
    Statement st(db_, "PRAGMA integrity_check");
    std::string out;
    while (st.ok() && sqlite3_step(st.get()) == SQLITE_ROW) {
        if (!out.empty()) out += '\n';
        out += st.column_text(0);
    }
    return out;
}

int Journal::user_version() const {
    return read_user_version(db_);
}

}  // namespace pushdesk::journal
