// Atomic replacement and creation of a file beside its temporaries.
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_folder.h"

namespace fs = std::filesystem;
using namespace pushdesk;

namespace {

class AtomicFile : public ::testing::Test {
  protected:
    std::string text() const {
        std::ifstream in(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    unsigned mode() const {
        struct stat info {};
        return ::stat(path_.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
    }
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    pushdesk::testing::TempFolder temp_{"pushdesk-atomic"};
    fs::path dir_ = temp_.path();
    std::string path_ = (dir_ / "file").string();
};

TEST_F(AtomicFile, ReplaceSwapsInANewFileWithItsMode) {
    std::ofstream(path_) << "old";
    struct stat before {};
    ASSERT_EQ(::stat(path_.c_str(), &before), 0);
    ASSERT_TRUE(atomic_file::replace(path_, std::string("new\0bytes", 9), 0640));
    EXPECT_EQ(text(), std::string("new\0bytes", 9));
    EXPECT_EQ(mode(), 0640u);
    struct stat after {};
    ASSERT_EQ(::stat(path_.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);  // a reader holding the old file keeps it whole
    EXPECT_EQ(entries(), 1u);                // no temporary left beside it

    EXPECT_FALSE(atomic_file::replace((dir_ / "missing" / "file").string(), "x", 0600));
    EXPECT_EQ(entries(), 1u);
}

// The key file: a new file never replaces one another process made first.
TEST_F(AtomicFile, CreateNewMakesAFileOnlyWhereNoneIs) {
    EXPECT_EQ(atomic_file::create_new(path_, "first", 0600), atomic_file::Created::made);
    EXPECT_EQ(text(), "first");
    EXPECT_EQ(mode(), 0600u);
    EXPECT_EQ(atomic_file::create_new(path_, "second", 0600), atomic_file::Created::already_there);
    EXPECT_EQ(text(), "first");
    EXPECT_EQ(atomic_file::create_new((dir_ / "missing" / "file").string(), "x", 0600),
              atomic_file::Created::failed);
    EXPECT_EQ(entries(), 1u);
}

}  // namespace
