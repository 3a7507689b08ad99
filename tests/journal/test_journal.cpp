// The send journal on real SQLite files in a temporary folder.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <unordered_set>

#include "journal/journal.h"
#include "journal/recorder.h"
#include "text/text_rules.h"

namespace pushdesk::journal {
namespace {

namespace fs = std::filesystem;

// The tables as the first version of the journal wrote them.
const char* const v1_schema =
    "CREATE TABLE attempts(id INTEGER PRIMARY KEY, started_at INTEGER NOT NULL,"
    " account TEXT NOT NULL, host TEXT NOT NULL, workbook TEXT NOT NULL, row INTEGER NOT NULL,"
    " kind TEXT NOT NULL, text1 TEXT NOT NULL, text2 TEXT NOT NULL,"
    " picture_address TEXT NOT NULL, fingerprint TEXT NOT NULL,"
    " outcome TEXT NOT NULL DEFAULT 'unknown'"
    "  CHECK (outcome IN ('unknown','accepted','failed','cancelled')),"
    " http_status INTEGER, picture_reference TEXT, ended_at INTEGER);"
    "CREATE INDEX attempts_by_print ON attempts(account, fingerprint, outcome);"
    "CREATE INDEX attempts_by_time ON attempts(started_at);";

// Each test gets its own folder, and the journal path lies two folders below it, in a "pushdesk"
// folder that does not exist yet, so opening for write has to create that folder.
class JournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Adding the process id and the test's name keeps parallel runs and separate tests apart.
        // The remove_all that follows clears whatever an earlier run that died before TearDown
        // left behind.
        dir = fs::temp_directory_path() /
              ("journal-test-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        // Because the parent folder is missing at SetUp, the first writable open is what creates
        // it; FileIsPrivateInWalModeAndVersioned then checks that folder's mode.
        path = dir / "pushdesk" / "journal.sqlite3";
    }
    void TearDown() override { fs::remove_all(dir); }

    // An empty address gives kind "text" and a non-empty one gives "picture". The account and
    // text1 are code page 936 bytes through cp936, while the workbook stays UTF-8, so the tests
    // can see both forms go in and come back unchanged.
    static Attempt sample(std::string text1 = cp936("你好"), std::string address = "") {
        Attempt a;
        a.started_ms = 1'781'000'000'000;
        a.account = cp936("用户一");
        a.host = "127.0.0.1:8360";
        a.workbook = "/home/u/讯桥发帖.xls";
        a.row = 2;
        a.kind = address.empty() ? "text" : "picture";
        a.text1 = std::move(text1);
        a.text2 = "world";
        a.picture_address = std::move(address);
        a.origin = "cli";
        return a;
    }

    // A raw connection, for what only SQLite itself can tell.
    std::string pragma(const std::string& sql, int column = 0) {
        // This is a connection of its own, opened read-only and separate from the Journal under
        // test, so it sees only what reached the file. It returns the given column of the first
        // row, or an empty string when the statement yields no row.
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
        std::string out;
        if (sqlite3_step(st) == SQLITE_ROW) {
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    fs::path dir, path;
};

// begin stores the attempt with outcome unknown and no status or end time. Only finish fills in
// the outcome, HTTP status, picture reference, end time and try count.
TEST_F(JournalTest, RecordReadsUnknownUntilItsSecondStep) {
    std::string error;
    auto j = Journal::open(path, &error);
    ASSERT_NE(j, nullptr) << error;
    const auto id = j->begin(sample());
    ASSERT_TRUE(id);

    auto records = j->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].outcome, Outcome::unknown);
    EXPECT_FALSE(records[0].http_status);
    EXPECT_FALSE(records[0].ended_ms);
    EXPECT_EQ(records[0].attempt.account, cp936("用户一"));
    EXPECT_EQ(records[0].attempt.text1, cp936("你好"));
    EXPECT_EQ(records[0].attempt.workbook, "/home/u/讯桥发帖.xls");
    // The print is stored at begin, taken from text1, text2 and the picture address, which is
    // empty in the default sample.
    EXPECT_EQ(records[0].fingerprint, fingerprint(cp936("你好"), "world", ""));

    // The arguments are, in order: the id from begin, the outcome, HTTP status 200, picture
    // reference, end time in ms, and 3 tries.
    ASSERT_TRUE(j->finish(*id, Outcome::accepted, 200, "pic-7", 1'781'000'001'000, 3));
    records = j->records();
    EXPECT_EQ(records[0].outcome, Outcome::accepted);
    EXPECT_EQ(records[0].http_status, 200);
    EXPECT_EQ(records[0].picture_reference, "pic-7");
    EXPECT_EQ(records[0].ended_ms, 1'781'000'001'000);
    EXPECT_EQ(records[0].attempts, 3);
    // The file keeps readable UTF-8, not code page 936 bytes.
    EXPECT_EQ(pragma("SELECT account FROM attempts"), "用户一");
}

// One writable open must leave the file at mode 0600 and its folder at 0700, in WAL mode, with
// user_version and application_id set to the program's constants.
TEST_F(JournalTest, FileIsPrivateInWalModeAndVersioned) {
    ASSERT_NE(Journal::open(path, nullptr), nullptr);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(pragma("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(pragma("PRAGMA user_version"), std::to_string(schema_version));
    EXPECT_EQ(pragma("PRAGMA application_id"), std::to_string(journal_application_id));
}

TEST_F(JournalTest, FingerprintKeepsTheCellsApartAndStaysStable) {
    // Moving bytes between cells must give another print.
    EXPECT_NE(fingerprint("ab", "c", ""), fingerprint("a", "bc", ""));
    // An empty cell still adds its 8 length bytes, so "b" in the second cell and "b" in the third
    // give different prints.
    EXPECT_NE(fingerprint("a", "", "b"), fingerprint("a", "b", ""));
    EXPECT_EQ(fingerprint("a", "b", "c"), fingerprint("a", "b", "c"));
    // Prints are compared across versions (--skip-published), so they must never change:
    // BLAKE2b-256 over each cell's length (8 bytes, little-endian) and bytes, as Python's
    // hashlib computes it.
    EXPECT_EQ(fingerprint("", "", ""),
              "19ea4a516c66775ea1f648d71f6b8fa227e8b0c1a0c9203f82c33b89c4e759b5");
    // The code page 936 bytes are hashed as they are, so this print depends on cp936's output
    // bytes.
    EXPECT_EQ(fingerprint(cp936("你好"), "world", "http://x/a.png"),
              "c4328382f67d85f8c3e833101c7011e802d44a23838a95dd8145f8bffc87ad95");
    // Rows up to 512 bytes with their lengths are hashed in one piece, longer ones cell by
    // cell: both give the same print.
    const std::pair<std::size_t, const char*> long_rows[] = {
        {487, "7b8baa2a8dd01b5485d595f69e0750627bea3d741a04faca75c67938c02a2f72"},
        {488, "6dfb8a55bd545e841370c0ae08a723a094c857f3911ca71226b8820b84547df1"},
        {600, "a5b7443e7a3cdd68da226f5dda82073e5349287296cc14e319f5d4e1c73e51e8"},
    };
    // The 487 case hashes 488 bytes of cells plus three 8-byte lengths, which is 512 bytes, the
    // one-piece limit. The 488 case gives 513 and takes the cell-by-cell path. Each size is
    // checked through fingerprint and through print_hex of print_of, and both must match.
    for (const auto& [size, print] : long_rows) {
        EXPECT_EQ(fingerprint(std::string(size, 'x'), "", "y"), print) << size;
        EXPECT_EQ(print_hex(print_of(std::string(size, 'x'), "", "y")), print) << size;
    }
}

// a is at the base time, b is 60 s later and the only one failed, c is 120 s later under another
// account, and d repeats a's text and start time on another host.
TEST_F(JournalTest, QueriesFilterAndGiveNewestFirst) {
    auto j = Journal::open(path, nullptr);
    ASSERT_NE(j, nullptr);
    Attempt a = sample("one");
    Attempt b = sample("two");
    b.started_ms += 60'000;
    Attempt c = sample("three");
    c.started_ms += 120'000;
    c.account = "other";
    Attempt d = sample("one");
    d.host = "elsewhere:80";
    // Each attempt is begun and finished at once: b as failed, the rest as accepted, all with
    // status 200.
    for (const Attempt* x : {&a, &b, &c, &d}) {
        const auto id = j->begin(*x);
        ASSERT_TRUE(id);
        ASSERT_TRUE(j->finish(*id, x == &b ? Outcome::failed : Outcome::accepted, 200, "", 0));
    }
    auto all = j->records();
    ASSERT_EQ(all.size(), 4u);
    // Records come newest first by start time: c, then b. a and d tie at the base time, so only
    // the first two places are checked.
    EXPECT_EQ(all[0].attempt.text1, "three");
    EXPECT_EQ(all[1].attempt.text1, "two");

    Query mine;
    mine.account = cp936("用户一");
    // A since_ms one past a's start leaves out a and d. c belongs to another account, so only b
    // remains.
    mine.since_ms = a.started_ms + 1;
    auto some = j->records(mine);
    ASSERT_EQ(some.size(), 1u);
    EXPECT_EQ(some[0].attempt.text1, "two");

    const std::string one = fingerprint("one", "world", "");
    // The match is on account, host and print; d's accepted copy of "one" is why the second host
    // also answers true.
    EXPECT_TRUE(j->accepted(cp936("用户一"), std::string("127.0.0.1:8360"), one));
    EXPECT_TRUE(j->accepted(cp936("用户一"), std::string("elsewhere:80"), one));
    EXPECT_FALSE(j->accepted(cp936("用户一"), std::string("127.0.0.1:8360"),
                             fingerprint("two", "world", "")))
        << "a failed attempt is not a publication";
    // A nullopt host matches any host, but "other" only has "three" accepted, so "one" is not
    // found.
    EXPECT_FALSE(j->accepted("other", std::nullopt, one));
    // Only a's print counts here: b failed and d is on another host.
    EXPECT_EQ(j->accepted_fingerprints(cp936("用户一"), std::string("127.0.0.1:8360")).size(), 1u);
    std::vector<Print> prints;
    j->each_accepted_print(cp936("用户一"), std::string("127.0.0.1:8360"),
                           [&prints](const Print& p) { prints.push_back(p); });
    // each_accepted_print hands over raw Print values, equal to what print_of gives for the same
    // cells.
    EXPECT_EQ(prints, std::vector<Print>{print_of("one", "world", "")});
}

TEST_F(JournalTest, OlderFileIsMigratedWithItsRecords) {
    // The parent folder is made first, because this sqlite3_open call is made only after it and
    // would need the folder to exist.
    fs::create_directories(path.parent_path());
    // A journal as the first version wrote it, with one finished record.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // This is a version 1 file with one accepted row and user_version 1. No application_id is set,
    // so it reads 0.
    const std::string v1 = std::string(v1_schema) +
                           "INSERT INTO attempts(started_at, account, host, workbook, row, kind,"
                           " text1, text2, picture_address, fingerprint, outcome, http_status)"
                           " VALUES(5, 'demo', 'h', 'w', 3, 'text', 'old', '', '', 'f',"
                           " 'accepted', 200);"
                           "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, v1.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    // Written before journals carried their application id: still known as ours, read
    // as it is, and given the id by the first write.
    std::string error;
    // Opening with true as the third argument is read-only. It accepts this old file and leaves it
    // unchanged, as the application id still being 0 shows.
    ASSERT_NE(Journal::open(path, &error, true), nullptr) << error;
    EXPECT_EQ(pragma("PRAGMA application_id"), "0");
    // The writable open migrates the file to schema_version and writes the application id.
    auto j = Journal::open(path, &error);
    ASSERT_NE(j, nullptr) << error;
    EXPECT_EQ(j->user_version(), schema_version);
    EXPECT_EQ(pragma("PRAGMA application_id"), std::to_string(journal_application_id));
    auto records = j->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].attempt.text1, "old");
    // Rows from before the origin column read back with an empty origin.
    EXPECT_EQ(records[0].attempt.origin, "");
    EXPECT_EQ(records[0].outcome, Outcome::accepted);
    // A begin after the migration shows that new rows fit the migrated table.
    EXPECT_TRUE(j->begin(sample()));
}

// Version 2 read the accepted prints of an account through attempts_by_print and fetched
// every row besides; version 3 answers them from an index alone.
TEST_F(JournalTest, VersionTwoFileGainsTheAcceptedIndexAndKeepsItsAnswers) {
    // The version 2 file holds v1 plus the origin column. For demo, f1 is accepted twice on host
    // h, f2 failed, and f3 is accepted on host "other". f4 belongs to someone else.
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    const std::string v2 =
        std::string(v1_schema) +
        "ALTER TABLE attempts ADD COLUMN origin TEXT NOT NULL DEFAULT '';"
        "INSERT INTO attempts(started_at, account, host, workbook, row, kind, text1, text2,"
        " picture_address, fingerprint, outcome, origin) VALUES"
        " (1, 'demo', 'h', 'w', 2, 'text', 'a', '', '', 'f1', 'accepted', 'cli'),"
        " (2, 'demo', 'h', 'w', 3, 'text', 'b', '', '', 'f2', 'failed', 'cli'),"
        " (3, 'demo', 'other', 'w', 4, 'text', 'c', '', '', 'f3', 'accepted', 'window'),"
        " (4, 'someone', 'h', 'w', 5, 'text', 'd', '', '', 'f4', 'accepted', 'cli'),"
        " (5, 'demo', 'h', 'w', 6, 'text', 'a', '', '', 'f1', 'accepted', 'cli');"
        "PRAGMA user_version = 2;";
    ASSERT_EQ(sqlite3_exec(db, v2.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);

    std::string error;
    {
        // Read before any write has migrated it: each record made one try.
        auto reader = Journal::open(path, &error, true);
        ASSERT_NE(reader, nullptr) << error;
        const auto old = reader->records();
        ASSERT_EQ(old.size(), 5u);
        // Rows written before try counts existed read as one try each.
        EXPECT_EQ(old[0].attempts, 1);
    }
    // The writable open migrates version 2 to schema_version.
    auto j = Journal::open(path, &error);
    ASSERT_NE(j, nullptr) << error;
    EXPECT_EQ(j->user_version(), schema_version);
    const auto records = j->records();
    ASSERT_EQ(records.size(), 5u);
    // Newest first, the rows go started_at 5, 4, 3, so index 2 is the 'window' row, whose origin
    // survives the migration.
    EXPECT_EQ(records[2].attempt.origin, "window");
    EXPECT_EQ(records[2].attempts, 1);
    using Prints = std::unordered_set<std::string>;
    // With host h only f1 is left: its two rows give one set entry, f2 failed, f3 is on "other"
    // and f4 is another account. Without a host, f3 joins it.
    EXPECT_EQ(j->accepted_fingerprints("demo", std::string("h")), Prints({"f1"}));
    EXPECT_EQ(j->accepted_fingerprints("demo", std::nullopt), Prints({"f1", "f3"}));
    EXPECT_EQ(j->accepted_fingerprints("nobody", std::nullopt), Prints());
    // Prints of 64 lower-case hex digits only: these were never written by the program.
    int handed = 0;
    // accepted_fingerprints still returns 'f1' and 'f3' as strings, while each_accepted_print
    // hands over none of them.
    j->each_accepted_print("demo", std::nullopt, [&handed](const Print&) { ++handed; });
    EXPECT_EQ(handed, 0);
    // The table written anew for the missed outcome still takes it after the migration.
    const auto missed = j->begin(sample());
    ASSERT_TRUE(missed);
    // 'missed' is not among the outcomes in version 1's CHECK list, so this finish can only
    // succeed if the migrated table was rebuilt with the new list. The arguments are status 0, end
    // time 6 and 0 tries.
    ASSERT_TRUE(j->finish(*missed, Outcome::missed, 0, "", 6, 0, &error)) << error;
    const auto after = j->records();
    ASSERT_EQ(after.size(), 6u);
    EXPECT_EQ(after[0].outcome, Outcome::missed);
    EXPECT_EQ(after[0].attempts, 0);
    EXPECT_EQ(outcome_from_name("missed"), Outcome::missed);
    j.reset();

    // The plan SQLite picks for check's read (it always names the host): no row fetched.
    const std::string plan = pragma(
        "EXPLAIN QUERY PLAN SELECT DISTINCT fingerprint FROM attempts"
        " WHERE account = 'demo' AND outcome = 'accepted' AND host = 'h'",
        3);
    // Column 3 of EXPLAIN QUERY PLAN is the step's detail text, and it must name a covering index,
    // meaning the rows themselves are never fetched.
    EXPECT_NE(plan.find("COVERING INDEX"), std::string::npos) << plan;
}

// Reads the whole file as binary; it gives an empty string when the file cannot be opened.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes a database without the Journal: it creates the folder, then runs the given SQL on a fresh
// file. A failed ASSERT here only returns from this helper, so callers check HasFatalFailure.
void make_database(const fs::path& path, const std::string& sql) {
    fs::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// What is not a journal of ours, or not a file, is opened neither to read nor to write; it
// stays as it was, and the error says what is wrong with it.
TEST_F(JournalTest, WhatIsNotAJournalIsLeftAloneAndNamed) {
    const std::string ours = std::to_string(journal_application_id);
    const struct {
        const char* name;
        std::function<void()> arrange;
        std::string said;
    } cases[] = {
        {"newer schema",
         [&] {
             // The tables and application id are ours, but version 99 is above schema_version, and
             // the message must name that version.
             make_database(path, std::string(v1_schema) + "PRAGMA user_version = 99;" +
                                     "PRAGMA application_id = " + ours + ";");
         },
         "journal schema version 99 is newer than this program"},
        {"another program's database",
         [&] { make_database(path, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);"); },
         " is not a pushdesk journal; it is left untouched"},
        {"our table under another application id",
         [&] {
             // The tables are version 1's, but the application id is 7, so the file still counts
             // as another program's.
             make_database(path, std::string(v1_schema) +
                                     "PRAGMA user_version = 1; PRAGMA application_id = 7;");
         },
         " is not a pushdesk journal; it is left untouched"},
        {"not a database",
         [&] {
             fs::create_directories(path.parent_path());
             // 4096 'x' bytes, which SQLite does not take for a database.
             std::ofstream(path) << std::string(4096, 'x');
         },
         " is not a pushdesk journal: file is not a database"},
        {"a FIFO",
         [&] {
             fs::create_directories(path.parent_path());
             // The FIFO is made with mode 0600 and has no writer.
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         },
         " is a FIFO, not a journal"},
        {"a link to a journal",
         [&] {
             const fs::path real = dir / "real.sqlite3";
             ASSERT_NE(Journal::open(real, nullptr), nullptr);
             fs::create_directories(path.parent_path());
             // The link points at a sound journal, yet it is refused as a link: the link itself is
             // what gets judged.
             fs::create_symlink(real, path);
         },
         " is a symbolic link, not a journal"},
        {"a folder", [&] { fs::create_directories(path); }, " is a folder, not a journal"},
    };
    // For each case: wipe the folder, build the case, save the file's bytes, try a read-only and
    // then a writable open, and finally check nothing changed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        c.arrange();
        // An ASSERT that fails inside an arrange lambda only leaves the lambda, so the test stops
        // here.
        if (HasFatalFailure()) return;
        // Bytes are kept only for a plain file; the FIFO, link and folder cases keep an empty
        // string.
        const std::string before = fs::is_regular_file(path) ? file_bytes(path) : "";
        for (const bool read_only : {true, false}) {
            SCOPED_TRACE(read_only ? "read" : "write");
            std::string error;
            EXPECT_EQ(Journal::open(path, &error, read_only), nullptr);
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
        }
        // symlink_status keeps the link case from being followed to the real journal. Only a plain
        // file at the path is checked for unchanged bytes and for the absence of the -wal file
        // that a WAL-mode write would create.
        if (fs::is_regular_file(fs::symlink_status(path))) {
            EXPECT_EQ(file_bytes(path), before) << "never written into";
            EXPECT_FALSE(fs::exists(path.string() + "-wal"));
        }
    }
}

// A character device at the journal's path must be refused as a device.
TEST_F(JournalTest, ADeviceIsNoJournal) {
    fs::create_directories(path.parent_path());
    // /dev/null's numbers; making a device node needs the right to.
    if (::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "no device node can be made here";
    }
    std::string error;
    EXPECT_EQ(Journal::open(path, &error), nullptr);
    EXPECT_NE(error.find(" is a device, not a journal"), std::string::npos) << error;
}

// A file that cannot be read at all is named with the system's reason.
TEST_F(JournalTest, AnUnreadableJournalGivesTheSystemsReason) {
    // A plain file named "pushdesk" stands where the journal's folder should be, so reaching the
    // path fails with the system's "Not a directory" text.
    fs::create_directories(dir);
    std::ofstream(dir / "pushdesk") << "a file where the folder should be";
    std::string error;
    EXPECT_EQ(Journal::open(path, &error, true), nullptr);
    EXPECT_EQ(error, "cannot read " + path.string() + ": Not a directory");
}

// The recorder a run uses: a journal that cannot be written, or that has no place at all
// (no user folders), is reported once with why, and every call still returns so the run
// goes on.
TEST_F(JournalTest, UnwritableJournalIsReportedOnceAndNeverStopsTheCaller) {
    // The same file in place of the folder makes the first case unwritable.
    fs::create_directories(dir);
    std::ofstream(dir / "pushdesk") << "a file where the folder should be";
    const struct {
        const char* name;
        // A UserPath is either a path or a missing place that carries its reason, as the second
        // case builds it.
        UserPath where;
        std::string said;
    } cases[] = {
        {"folder is a file", path, path.string()},
        {"no user folders", UserPath::missing("no folder for the user's data: HOME is not set"),
         "send journal not written: no folder for the user's data: HOME is not set"},
        {"empty path", fs::path(), "send journal not written: no place for it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> reports;
        // Problems go to this callback instead of stopping the caller; it collects them so they
        // can be counted.
        Recorder recorder(c.where, [&](const std::string& m) { reports.push_back(m); });
        // Three rounds: each begin gives an empty id, each finish takes that empty id and still
        // returns, and across all three there is one report.
        for (int i = 0; i < 3; ++i) {
            const auto id = recorder.begin(sample());
            EXPECT_FALSE(id);
            recorder.finish(id, Outcome::accepted, 200, "");
        }
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_NE(reports[0].find(c.said), std::string::npos) << reports[0];
    }
}

// A writer killed between begin and finish must leave its record unknown and the file still sound.
TEST_F(JournalTest, KilledWriterLeavesUnknownAndASoundFile) {
    {
        auto j = Journal::open(path, nullptr);
        ASSERT_NE(j, nullptr);
        const auto id = j->begin(sample("earlier"));
        ASSERT_TRUE(j->finish(*id, Outcome::accepted, 200, "", 1));
    }
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child opens the journal, begins "in flight", writes one byte to the pipe and then waits
    // forever, as a request that never returns would.
    const pid_t child = ::fork();
    if (child == 0) {
        auto j = Journal::open(path, nullptr);
        // Exiting with 3 when open or begin fails means the parent's WIFSIGNALED check catches it.
        if (!j || !j->begin(sample("in flight"))) ::_exit(3);
        [[maybe_unused]] auto n = ::write(ready[1], "x", 1);
        ::pause();  // the request that never ends
        ::_exit(0);
    }
    char byte = 0;
    // The read blocks until the child has begun, so the kill always comes after the record is
    // written.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Being signaled shows the child died while waiting, not by exiting.
    ASSERT_TRUE(WIFSIGNALED(status));
    ::close(ready[0]);
    ::close(ready[1]);

    auto j = Journal::open(path, nullptr);
    ASSERT_NE(j, nullptr);
    // After the kill, a new open must still pass SQLite's integrity check.
    EXPECT_EQ(j->integrity_check(), "ok");
    auto records = j->records();
    ASSERT_EQ(records.size(), 2u);
    // The record that was in flight is the newest and stays unknown; the earlier one keeps
    // accepted.
    EXPECT_EQ(records[0].attempt.text1, "in flight");
    EXPECT_EQ(records[0].outcome, Outcome::unknown);
    EXPECT_EQ(records[1].outcome, Outcome::accepted);
}

}  // namespace
}  // namespace pushdesk::journal
