// Writes in place and the undoing of a cut one, over the states a cut can leave.
#include "base/in_place.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>

#include "cut_write.h"
#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace pushdesk;
using pushdesk::testing::cut_write_in_place;

namespace {

struct InPlaceFiles {
    InPlaceFiles() {
        fs::create_directories(dir / "program");
        put(path, old_text);
    }
    static void put(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }
    static std::string text(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // The cut leaves the first bytes of `content`, a little more than the old file.
    bool cut(const std::string& file, const std::string& content) const {
        return cut_write_in_place(file, content, keep, old_text.size() + 2);
    }
    in_place::KeptFiles kept() const { return *in_place::kept_files(path, keep); }
    std::string state() const {
        const std::string now = text(path);
        return now == old_text ? "old" : now == new_text ? "new" : "torn";
    }

    // Larger than the marker, so the marker is down before the file is touched.
    const std::string old_text = "[s]\r\nk=old\r\n;" + std::string(4096, 'o') + "\r\n";
    const std::string new_text = "[s]\r\nk=new value\r\n;" + std::string(8192, 'n') + "\r\n";
    pushdesk::testing::TempFolder temp{"pushdesk-inplace"};
    fs::path dir = temp.path();
    std::string path = (dir / "program" / "post.ini").string();
    std::string keep = (dir / "keep").string();
};

struct RecoveryCase {
    const char* name;
    std::function<void(InPlaceFiles&)> arrange;  // the state a cut left
    in_place::Recovery expected;
    const char* leaves;  // "old", "new" or "torn"
};

void PrintTo(const RecoveryCase& c, std::ostream* os) {
    *os << c.name;
}

class InPlaceRecovery : public ::testing::TestWithParam<RecoveryCase> {};

TEST_P(InPlaceRecovery, UndoesOnlyWhatACutLeftUndone) {
    const RecoveryCase& c = GetParam();
    InPlaceFiles files;
    c.arrange(files);
    EXPECT_EQ(in_place::recover(files.path, files.keep), c.expected);
    EXPECT_EQ(files.state(), c.leaves);
    // Done with, the kept files go; a cut write that could not be undone keeps its marker,
    // so nothing later takes the torn file for the old one.
    const bool waiting = c.expected == in_place::Recovery::failed;
    EXPECT_EQ(fs::exists(files.kept().marker), waiting);
    if (!waiting) {
        EXPECT_FALSE(fs::exists(files.kept().copy));
    }
}

INSTANTIATE_TEST_SUITE_P(
    States, InPlaceRecovery,
    ::testing::Values(
        RecoveryCase{"no_write_was_cut", [](InPlaceFiles&) {}, in_place::Recovery::nothing, "old"},
        RecoveryCase{"cut_mid_write",
                     [](InPlaceFiles& f) { ASSERT_TRUE(f.cut(f.path, f.new_text)); },
                     in_place::Recovery::restored, "old"},
        RecoveryCase{"cut_after_the_new_content_was_flushed",
                     [](InPlaceFiles& f) {
                         ASSERT_TRUE(f.cut(f.path, f.new_text));
                         f.put(f.path, f.new_text);
                     },
                     in_place::Recovery::completed, "new"},
        RecoveryCase{"cut_before_the_file_was_touched",
                     [](InPlaceFiles& f) {
                         ASSERT_TRUE(f.cut(f.path, f.new_text));
                         f.put(f.path, f.old_text);
                     },
                     in_place::Recovery::restored, "old"},
        RecoveryCase{"copy_damaged",
                     [](InPlaceFiles& f) {
                         ASSERT_TRUE(f.cut(f.path, f.new_text));
                         f.put(f.kept().copy, "not the old file");
                     },
                     in_place::Recovery::failed, "torn"},
        RecoveryCase{"copy_missing",
                     [](InPlaceFiles& f) {
                         ASSERT_TRUE(f.cut(f.path, f.new_text));
                         fs::remove(f.kept().copy);
                     },
                     in_place::Recovery::failed, "torn"},
        RecoveryCase{"cut_write_of_another_file_of_the_same_name",
                     [](InPlaceFiles& f) {
                         fs::create_directories(f.dir / "other");
                         const std::string other = (f.dir / "other" / "post.ini").string();
                         f.put(other, f.old_text);
                         ASSERT_TRUE(f.cut(other, f.new_text));
                     },
                     in_place::Recovery::nothing, "old"},
        // The second write must undo the first before it takes its copy of "the old file".
        RecoveryCase{"two_cut_writes",
                     [](InPlaceFiles& f) {
                         ASSERT_TRUE(f.cut(f.path, f.new_text));
                         ASSERT_TRUE(f.cut(f.path, f.new_text + "more"));
                     },
                     in_place::Recovery::restored, "old"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InPlace, WriteKeepsTheFileAndLeavesNoCopy) {
    InPlaceFiles files;
    struct stat before {};
    ASSERT_EQ(::stat(files.path.c_str(), &before), 0);
    ASSERT_TRUE(in_place::write(files.path, files.new_text, files.keep));
    EXPECT_EQ(files.state(), "new");
    struct stat after {};
    ASSERT_EQ(::stat(files.path.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_TRUE(fs::is_empty(files.keep));
    ASSERT_TRUE(in_place::write(files.path, "short", files.keep));  // cut to size
    EXPECT_EQ(InPlaceFiles::text(files.path), "short");
}

TEST(InPlace, NoPlaceForTheCopyMeansNoWrite) {
    InPlaceFiles files;
    InPlaceFiles::put(files.dir / "a-file", "x");
    EXPECT_FALSE(in_place::write(files.path, files.new_text, (files.dir / "a-file").string()));
    EXPECT_EQ(files.state(), "old");
}

TEST(InPlace, KeptFilesAreNamedForTheFileTheLinksLeadTo) {
    InPlaceFiles files;
    const auto kept = files.kept();
    EXPECT_EQ(fs::path(kept.copy).parent_path(), files.keep);
    EXPECT_EQ(fs::path(kept.copy).filename().string().rfind("post.ini.", 0), 0u);
    EXPECT_NE(kept.copy, kept.marker);

    fs::create_symlink(files.path, files.dir / "link.ini");
    const auto through_link = in_place::kept_files((files.dir / "link.ini").string(), files.keep);
    ASSERT_TRUE(through_link);
    EXPECT_EQ(through_link->marker, kept.marker);

    fs::create_directories(files.dir / "other");
    InPlaceFiles::put(files.dir / "other" / "post.ini", "x");
    const auto other =
        in_place::kept_files((files.dir / "other" / "post.ini").string(), files.keep);
    ASSERT_TRUE(other);
    EXPECT_NE(other->marker, kept.marker);
    EXPECT_FALSE(in_place::kept_files((files.dir / "missing.ini").string(), files.keep));
}

}  // namespace
