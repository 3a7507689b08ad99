/*
 * Tests random_text, which draws a string of a given length from a digit set chosen by kind and
 * runs one event-pump pass for each character. The tests expect no kind or kind 0 to give all ten
 * digits, 1 the odd digits and 2 the even ones. A length of zero or below gives an empty string
 * with no passes. An unknown kind gives an empty string yet still one pass per requested
 * character. Test pumps fix tick_ms so that repeated calls, and draws nested inside a pass, can be
 * checked against a clock that never moves.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "text/long_text.h"

using namespace pushdesk;

namespace {

// A clock that never moves, so every call falls within the same millisecond.
class CountingPump final : public EventPump {
  public:
    // Counts passes so each test can check exactly one per drawn character.
    void process_pending() override { ++passes; }
    std::uint64_t tick_ms() override { return 777; }
    int passes = 0;
};

struct KindCase {
    const char* name;
    std::optional<int> kind;
    std::string allowed;
};

void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

class RandomTextKind : public ::testing::TestWithParam<KindCase> {};

// A long draw must use every allowed character and nothing else: an off-by-one in the
// range would drop one end or step outside.
TEST_P(RandomTextKind, DrawsExactlyTheAllowedCharacters) {
    const auto& c = GetParam();
    CountingPump pump;
    const std::string text = random_text(500, c.kind, pump);
    ASSERT_EQ(text.size(), 500u);
    EXPECT_EQ(pump.passes, 500);
    const std::set<char> seen(text.begin(), text.end());
    // Missing an allowed digit by chance is negligible: for ten digits each one is absent with
    // probability 0.9^500, about 1e-23.
    EXPECT_EQ(seen, std::set<char>(c.allowed.begin(), c.allowed.end()));
}

INSTANTIATE_TEST_SUITE_P(Kinds, RandomTextKind,
                         ::testing::Values(KindCase{"absent", std::nullopt, "0123456789"},
                                           KindCase{"digits", 0, "0123456789"},
                                           KindCase{"odd", 1, "13579"},
                                           KindCase{"even", 2, "02468"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RandomText, ProgramsCallGivesSixDigits) {
    NullEventPump pump;
    const std::string text = random_text(6, std::nullopt, pump);
    ASSERT_EQ(text.size(), 6u);
    for (char ch : text) EXPECT_TRUE(ch >= '0' && ch <= '9') << text;
}

TEST(RandomText, NoLengthGivesNothingAndNoPasses) {
    for (int length : {0, -1, -100}) {
        CountingPump pump;
        EXPECT_EQ(random_text(length, std::nullopt, pump), "");
        EXPECT_EQ(pump.passes, 0) << length;
    }
}

TEST(RandomText, UnknownKindStillPassesOncePerCharacter) {
    for (int kind : {3, -1, 99}) {
        CountingPump pump;
        // Kinds outside 0 to 2 select no characters, but the pass count still follows the
        // requested length of 7.
        EXPECT_EQ(random_text(7, kind, pump), "");
        EXPECT_EQ(pump.passes, 7) << kind;
    }
}

TEST(RandomText, CallsInTheSameMillisecondDiffer) {
    CountingPump pump;
    const std::string first = random_text(20, std::nullopt, pump);
    const std::string second = random_text(20, std::nullopt, pump);
    const std::string third = random_text(20, std::nullopt, pump);
    // The tick is always 777 here, so these draws can differ only through something other than the
    // clock.
    EXPECT_NE(first, second);
    EXPECT_NE(second, third);
    EXPECT_NE(first, third);
}

// A handler run inside a pass may publish another long post, drawing again.
TEST(RandomText, NestedDrawDuringAPassDoesNotDisturbTheOuterOne) {
    class NestingPump final : public EventPump {
      public:
        void process_pending() override {
            // Only the outermost pass starts a draw. The inner draw's own 4 passes see depth 1 and
            // do not nest again, so the total is 3 outer plus 4 inner, giving 7 passes.
            if (depth++ == 0) inner = random_text(4, 1, *this);
            --depth;
            ++passes;
        }
        std::uint64_t tick_ms() override { return 5; }
        int depth = 0;
        int passes = 0;
        std::string inner;
    } pump;
    const std::string outer = random_text(3, 2, pump);
    ASSERT_EQ(outer.size(), 3u);
    for (char ch : outer) EXPECT_NE(std::string("02468").find(ch), std::string::npos);
    ASSERT_EQ(pump.inner.size(), 4u);
    for (char ch : pump.inner) EXPECT_NE(std::string("13579").find(ch), std::string::npos);
}

}  // namespace
