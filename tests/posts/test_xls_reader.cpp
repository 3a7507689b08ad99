// Record-level cases built by hand: layouts that real writers produce only in large or
// unusual workbooks, and broken ones that must neither crash nor lose the good cells.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "biff_writer.h"
#include "posts/cell_text.h"
#include "posts/xls_reader.h"
#include "text/codepage.h"
#include "text/text_rules.h"

namespace {

using biff::Body;
using biff::Stream;
using pushdesk::CellGrid;
using pushdesk::CellKind;

// Runs the record parser straight on a workbook stream with no compound-file container around it;
// an empty optional is a refusal.
std::optional<CellGrid> parse(const biff::Bytes& bytes) {
    return pushdesk::xls::parse_workbook_stream(bytes.data(), bytes.size());
}

std::string text_at(const CellGrid& sheet, int row, int col) {
    return pushdesk::cell_text(sheet.cell(row, col), sheet.date_1904());
}

// Sheet type 0 is used throughout these tests; the chart sheet in the chart-skipping test passes 2
// instead.
biff::Sheet worksheet(Stream records, std::u16string name = u"S") {
    return {std::move(name), 0, std::move(records)};
}

TEST(XlsReader, SharedStringsAcrossContinueRecordsSwitchWidth) {
    // One string starts 8-bit in the SST and goes on 16-bit in the CONTINUE record;
    // then a zero-length string; then one with formatting runs and phonetic data whose
    // tail lies in a second CONTINUE record.
    Body sst;
    // Both counts are 3. The first string declares 5 characters but holds only the 3 eight-bit
    // ones here, so 2 remain for the CONTINUE record.
    sst.u32(3).u32(3).u16(5).u8(0).chars(u"abc", false);
    Body cont1;
    // The leading 1 switches the rest of the first string to 16-bit for its last 2 characters.
    // Flags 0x0D on the third string mark it 16-bit with one formatting run and 6 bytes of
    // phonetic data; after "x", only 2 of the run's 4 bytes fit here.
    cont1.u8(1)
        .chars(u"微博", true)
        .u16(0)
        .u8(0)
        .u16(1)
        .u8(0x0D)
        .u16(1)
        .u32(6)
        .chars(u"x", true)
        .u16(0);
    Body cont2;
    cont2.u16(0).u32(0).u16(0);  // rest of the run, then the phonetic data
    Stream cells;
    biff::label_sst(cells, 1, 0, 0);
    biff::label_sst(cells, 1, 1, 1);
    biff::label_sst(cells, 1, 2, 2);
    biff::label_sst(cells, 1, 3, 7);  // past the table
    // Build the globals by hand so the SST layout is exactly as above.
    Stream s;
    s.rec(0x0809, biff::bof(5));
    // Points past the 4-byte record header at the BOUNDSHEET's first field, the sheet's stream
    // offset, which is written as 0 now and patched once the globals end.
    const std::size_t sheet_offset = s.pos() + 4;
    s.rec(0x0085, Body().u32(0).u8(0).u8(0).str8(u"S"));
    s.rec(0x00FC, sst);
    s.rec(0x003C, cont1);
    s.rec(0x003C, cont2);
    s.rec(0x000A, Body());
    // The worksheet's BOF comes right after the globals' EOF, so the current position is its
    // offset.
    s.patch_u32(sheet_offset, static_cast<std::uint32_t>(s.pos()));
    s.rec(0x0809, biff::bof(0x10));
    s.bytes.insert(s.bytes.end(), cells.bytes.begin(), cells.bytes.end());
    s.rec(0x000A, Body());

    const auto sheet = parse(s.bytes);
    ASSERT_TRUE(sheet);
    // Output is code page 936 text; the 8-bit "abc" and the 16-bit continuation join into one
    // string.
    EXPECT_EQ(text_at(*sheet, 1, 0), pushdesk::cp936("abc微博"));
    EXPECT_EQ(sheet->cell(1, 1).kind, CellKind::text);
    EXPECT_EQ(text_at(*sheet, 1, 1), "");
    EXPECT_EQ(text_at(*sheet, 1, 2), "x");
    // Index 7 in a three-string table still gives a text cell, only an empty one.
    EXPECT_EQ(sheet->cell(1, 3).kind, CellKind::text);
    EXPECT_EQ(text_at(*sheet, 1, 3), "");
}

TEST(XlsReader, LongStringsSplitByTheWriterReadBackWhole) {
    std::u16string long_text;
    // 12000 characters at 2 bytes each make 24000 bytes, more than a single record's 8224-byte
    // limit, so the string must cross CONTINUE records.
    for (int i = 0; i < 12000; ++i) {
        // i % 500 cycles through 500 consecutive code points starting at 一.
        long_text.push_back(static_cast<char16_t>(u'一' + i % 500));
    }
    Stream cells;
    // The long string sits after "head", not at the table's start, and "after" checks that reading
    // resumes correctly past the split.
    biff::label_sst(cells, 1, 0, 1);
    biff::label_sst(cells, 2, 0, 2);
    const auto bytes = biff::workbook({}, {u"head", long_text, u"after"}, {worksheet(cells)});
    const auto sheet = parse(bytes);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text_at(*sheet, 1, 0), pushdesk::utf16_to_cp936(long_text));
    EXPECT_EQ(text_at(*sheet, 2, 0), "after");
}

TEST(XlsReader, FirstWorksheetSkipsChartSheetsAndEmbeddedCharts) {
    Stream chart_sheet;
    // The chart sheet's 99 at (1,0) must never appear; the expected "1" there comes from the
    // worksheet.
    biff::number(chart_sheet, 1, 0, 99);
    Stream cells;
    biff::number(cells, 1, 0, 1);
    // An embedded chart: its records are not cells of the sheet.
    cells.rec(0x0809, biff::bof(0x20));
    biff::number(cells, 1, 1, 42);
    cells.rec(0x000A, Body());
    biff::number(cells, 2, 0, 2);
    Stream second;
    biff::number(second, 1, 0, 3);
    auto bytes = biff::workbook(
        {}, {}, {{u"Chart", 2, chart_sheet}, worksheet(cells), worksheet(second, u"T")});
    bytes.insert(bytes.end(), 300, 0xAB);  // junk after the last EOF
    const auto sheet = parse(bytes);
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text_at(*sheet, 1, 0), "1");
    EXPECT_EQ(sheet->cell(1, 1).kind, CellKind::empty);
    EXPECT_EQ(text_at(*sheet, 2, 0), "2");
}

TEST(XlsReader, NumbersRkMulrkBooleansErrorsAndBlanks) {
    Stream c;
    c.rec(0x027E, biff::cell(1, 0).u32((12U << 2) | 2U));    // integer 12
    c.rec(0x027E, biff::cell(1, 1).u32((1250U << 2) | 3U));  // 1250 / 100
    c.rec(0x027E, biff::cell(1, 2).u32(0x3FF00000U));        // 1.0 as top bits of a double
    // The value is signed: -28 with flag 2 shifts back to -7.
    c.rec(0x027E, biff::cell(1, 3).u32(static_cast<std::uint32_t>(-7 * 4) | 2U));  // -7
    // One record carries three RK values for row 2 from column 0; the expected fourth column of
    // that row stays empty.
    c.rec(0x00BD, Body()
                      .u16(2)
                      .u16(0)
                      .u16(0)
                      .u32((5U << 2) | 2U)
                      .u16(0)
                      .u32((6U << 2) | 2U)
                      .u16(0)
                      .u32((7U << 2) | 2U)
                      .u16(9)
                      .u16(4));
    c.rec(0x0205, biff::cell(3, 0).u8(1).u8(0));
    // Flag 1 makes 0x2A an error code, which is expected to read #N/A.
    c.rec(0x0205, biff::cell(3, 1).u8(0x2A).u8(1));
    c.rec(0x0201, biff::cell(3, 2));
    c.rec(0x00BE, Body().u16(3).u16(3).u16(0).u16(0).u16(4));
    const auto sheet = parse(biff::workbook({}, {}, {worksheet(c)}));
    ASSERT_TRUE(sheet);
    const std::vector<std::vector<std::string>> want{
        {"12", "12.5", "1", "-7"}, {"5", "6", "7", ""}, {"TRUE", "#N/A", "", ""}};
    for (int r = 0; r < 3; ++r) {
        for (int col = 0; col < 4; ++col) {
            EXPECT_EQ(text_at(*sheet, r + 1, col),
                      want[static_cast<std::size_t>(r)][static_cast<std::size_t>(col)])
                << r + 1 << "," << col;
        }
    }
}

TEST(XlsReader, FormulaResultsIncludingTextAfterSharedFormula) {
    // After the 8-byte result come flags, a 4-byte field and a token length of 0, so each formula
    // carries no expression, only its cached result.
    const auto formula = [](unsigned row, unsigned col, Body result) {
        return biff::cell(row, col).raw(result.b).u16(0).u32(0).u16(0);
    };
    Stream c;
    // 0.1 + 0.2 is stored as 0.30000000000000004 and must print as 0.3.
    c.rec(0x0006, formula(1, 0, Body().f64(0.1 + 0.2)));
    // First byte 0 with 0xFFFF in the top bytes marks a text result whose string comes in a later
    // STRING record.
    c.rec(0x0006, formula(1, 1, Body().u8(0).u8(0).u32(0).u16(0xFFFF)));  // text follows
    // The pending text result must survive this record, so the STRING that follows still goes to
    // (1,1).
    c.rec(0x04BC, Body().u32(0).u16(0));                                  // shared formula part
    Body string_part;
    // Declares 6 characters but holds the 3 eight-bit ones; the CONTINUE switches to 16-bit for
    // the other 3, giving "abc微博内".
    string_part.u16(6).u8(0).chars(u"abc", false);
    c.rec(0x0207, string_part);
    Body string_rest;
    string_rest.u8(1).chars(u"微博内", true);
    c.rec(0x003C, string_rest);
    c.rec(0x0006, formula(1, 2, Body().u8(1).u8(0).u8(1).u8(0).u16(0).u16(0xFFFF)));  // TRUE
    c.rec(0x0006, formula(1, 3, Body().u8(2).u8(0).u8(7).u8(0).u16(0).u16(0xFFFF)));  // #DIV/0!
    // Type 3 is an empty-string result: the cell is text, not empty.
    c.rec(0x0006, formula(2, 0, Body().u8(3).u8(0).u32(0).u16(0xFFFF)));              // ""
    c.rec(0x0006, formula(2, 1, Body().u8(0).u8(0).u32(0).u16(0xFFFF)));              // text, but
    // A number record arrives where the STRING for (2,1) should be, so (2,1) stays empty text and
    // the number still lands at (2,2).
    biff::number(c, 2, 2, 5);  // no STRING record comes
    // This STRING follows no pending formula and must not overwrite any cell.
    c.rec(0x0207, Body().str16(u"stray"));
    const auto sheet = parse(biff::workbook({}, {}, {worksheet(c)}));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text_at(*sheet, 1, 0), "0.3");
    EXPECT_EQ(text_at(*sheet, 1, 1), pushdesk::cp936("abc微博内"));
    EXPECT_EQ(text_at(*sheet, 1, 2), "TRUE");
    EXPECT_EQ(text_at(*sheet, 1, 3), "#DIV/0!");
    EXPECT_EQ(sheet->cell(2, 0).kind, CellKind::text);
    EXPECT_EQ(text_at(*sheet, 2, 0), "");
    EXPECT_EQ(text_at(*sheet, 2, 1), "");
    EXPECT_EQ(text_at(*sheet, 2, 2), "5");
}

TEST(XlsReader, FormatsTellDatesFromNumbers) {
    Stream g;
    // Custom formats: 164 is a Chinese year-month-day date, 165 a number whose "d" is quoted
    // literal text, and 166 elapsed hours with a colour tag.
    g.rec(0x041E, Body().u16(164).str16(u"yyyy\"年\"m\"月\"d\"日\""));
    g.rec(0x041E, Body().u16(165).str16(u"0.00\"d\""));
    g.rec(0x041E, Body().u16(166).str16(u"[Red][h]:mm:ss"));
    // XF records are numbered in order, so xf i uses the i-th format here: General, built-in 14,
    // the three custom ones, then built-in 4.
    for (unsigned format : {0U, 14U, 164U, 165U, 166U, 4U}) {
        g.rec(0x00E0, Body().u16(0).u16(format).u16(0).u16(0).u32(0).u32(0).u32(0).u16(0));
    }
    Stream c;
    for (unsigned xf = 0; xf < 6; ++xf) {
        // Serial 45296.5 goes into row xf+1 under that xf; the .5 is noon.
        biff::number(c, 1 + xf, 0, 45296.5, xf);
    }
    const auto sheet = parse(biff::workbook(g, {}, {worksheet(c)}));
    ASSERT_TRUE(sheet);
    // Every date format gives the same fixed form whatever its own layout: 45296.5 reads 2024/1/5
    // 12:00:00, and a whole serial drops the time, as 45296 does in the next test.
    const char* want[] = {"45296.5", "2024/1/5 12:00:00", "2024/1/5 12:00:00",
                          "45296.5", "2024/1/5 12:00:00", "45296.5"};
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(text_at(*sheet, r + 1, 0), want[r]) << "xf " << r;
    }
}

struct FormattedCell {
    const char16_t* format;
    double value;
    const char* text;
};

// Chinese weekday, date and time formats make the fixed date forms like any date format;
// a Chinese unit after a number does not.
TEST(XlsReader, ChineseDateFormatsGiveDates) {
    // Worked times: 0.4157986111111111 × 86400 is 35925 seconds, or 9:58:45. The fraction of
    // 39392.6861111111 is 59280 seconds, or 16:28:00.
    const FormattedCell cases[] = {
        {u"aaaa", 45296.5, "2024/1/5 12:00:00"},
        {u"[$-804]aaa", 45296, "2024/1/5"},
        {u"yyyy\"年\"m\"月\"d\"日\"", 45296, "2024/1/5"},
        {u"yyyy年m月d日", 39392.6861111111, "2007/11/6 16:28:00"},
        {u"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", 45296, "2024/1/5"},
        {u"上午/下午h\"时\"mm\"分\"", 0.4157986111111111, "9:58:45"},
        {u"0\"年\"", 45296.5, "45296.5"},
    };
    Stream g;
    Stream c;
    unsigned row = 1;
    for (const auto& fc : cases) {
        // Format ids start at 164; the XF for row refers to format 163+row and is index row-1, so
        // each row gets its own case's format.
        g.rec(0x041E, Body().u16(163 + row).str16(fc.format));
        g.rec(0x00E0, Body().u16(0).u16(163 + row).u16(0).u16(0).u32(0).u32(0).u32(0).u16(0));
        biff::number(c, row, 0, fc.value, row - 1);
        ++row;
    }
    const auto sheet = parse(biff::workbook(g, {}, {worksheet(c)}));
    ASSERT_TRUE(sheet);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(text_at(*sheet, static_cast<int>(i) + 1, 0), cases[i].text)
            << pushdesk::utf16_to_utf8(cases[i].format);
    }
}

// Date letters inside quotes or after a backslash, and colour tags such as [Red], don't make a
// date; [h] and a locale tag before date letters do.
TEST(XlsReader, DateFormatRecognition) {
    const std::pair<const char16_t*, bool> cases[] = {
        {u"General", false},
        {u"0.00", false},
        {u"#,##0", false},
        {u"@", false},
        {u"0.00E+00", false},
        {u"[Red]0.0", false},
        {u"\"day\" 0", false},
        {u"m/d/yy", true},
        {u"yyyy-mm-dd", true},
        {u"h:mm AM/PM", true},
        {u"[h]:mm:ss", true},
        {u"mmm-yy", true},
        {u"[$-804]yyyy\"年\"m\"月\"", true},
        {u"\\d0", false},
    };
    for (const auto& [format, is_date] : cases) {
        EXPECT_EQ(pushdesk::xls::is_date_format(format), is_date)
            << pushdesk::utf16_to_utf8(format);
    }
}

TEST(XlsReader, BrokenAndEncryptedStreams) {
    Stream c;
    biff::number(c, 1, 0, 1);
    biff::number(c, 2, 0, 2);
    auto good = biff::workbook({}, {}, {worksheet(c)});
    // A record whose length runs past the end keeps the cells before it.
    auto cut = good;
    // Drops the 4-byte EOF and 11 of the 14 body bytes of the last number record, so that record's
    // header promises bytes that aren't there.
    cut.resize(cut.size() - 4 - 14 + 3);
    const auto partial = parse(cut);
    ASSERT_TRUE(partial);
    EXPECT_EQ(text_at(*partial, 1, 0), "1");
    EXPECT_EQ(text_at(*partial, 2, 0), "");

    Stream encrypted;
    // With this record in the globals the whole stream is refused, even though good cells follow.
    encrypted.rec(0x002F, Body().u16(0).u16(0x0305).u16(0x0409));
    EXPECT_FALSE(parse(biff::workbook(encrypted, {}, {worksheet(c)})));

    // A sheet list pointing anywhere but at a worksheet BOF.
    auto wrong_offset = good;
    const std::size_t list = 4 + 16 + 4 + 2 + 4;  // BOF, CODEPAGE, header of BOUNDSHEET
    // The low three bytes become 0xFF, so the offset is at least 0xFFFFFF and cannot point at a
    // BOF.
    wrong_offset[list] = 0xFF;
    wrong_offset[list + 1] = 0xFF;
    wrong_offset[list + 2] = 0xFF;
    EXPECT_FALSE(parse(wrong_offset));

    EXPECT_FALSE(parse(biff::Bytes{}));
    // Three bytes: a record header cut short before its length.
    EXPECT_FALSE(parse(biff::Bytes{0x09, 0x08, 0x02}));
    EXPECT_FALSE(parse(biff::workbook({}, {}, {})));  // no sheet at all
}

TEST(XlsReader, Biff5TextInTheWorkbookCodePage) {
    const auto biff5 = [](unsigned code_page, const std::string& bytes) {
        Stream s;
        // BIFF5 text has no per-string width flag, so the CODEPAGE record on the next line decides
        // how the label's bytes decode.
        s.rec(0x0809, Body().u16(0x0500).u16(5).u16(0).u16(0));
        s.rec(0x0042, Body().u16(code_page));
        const std::size_t at = s.pos() + 4;
        s.rec(0x0085, Body().u32(0).u8(0).u8(0).u8(1).u8('S'));
        s.rec(0x000A, Body());
        s.patch_u32(at, static_cast<std::uint32_t>(s.pos()));
        s.rec(0x0809, Body().u16(0x0500).u16(0x10).u16(0).u16(0));
        Body label = biff::cell(1, 0);
        // A byte count, then the raw bytes in the workbook's code page.
        label.u16(static_cast<unsigned>(bytes.size()));
        for (char ch : bytes) {
            label.u8(static_cast<unsigned char>(ch));
        }
        s.rec(0x0204, label);
        s.rec(0x000A, Body());
        return s.bytes;
    };
    const auto gbk = parse(biff5(936, pushdesk::cp936("微博")));
    ASSERT_TRUE(gbk);
    EXPECT_EQ(text_at(*gbk, 1, 0), pushdesk::cp936("微博"));
    const auto cyrillic = parse(biff5(1251, "\xcf\xf0\xe8"));  // "При" in code page 1251
    ASSERT_TRUE(cyrillic);
    // Bytes in code page 1251 are decoded, then re-encoded into code page 936, which can hold
    // these letters.
    EXPECT_EQ(text_at(*cyrillic, 1, 0), pushdesk::cp936("При"));
    const auto latin = parse(biff5(1252, "caf\xe9"));  // é has no code page 936 form
    ASSERT_TRUE(latin);
    // The expected text comes from the same converter, so whatever it puts in place of é is what
    // the reader must give.
    EXPECT_EQ(text_at(*latin, 1, 0), pushdesk::utf16_to_cp936(u"café"));
}

TEST(XlsReader, ContainerFromMemoryAndNonWorkbooks) {
    Stream c;
    biff::number(c, 1, 0, 8);
    // The stream is wrapped in a compound-file container, which read_workbook_memory opens and
    // searches for the workbook stream.
    const auto file = biff::compound_file(biff::workbook({}, {}, {worksheet(c)}));
    const auto sheet = pushdesk::xls::read_workbook_memory(file.data(), file.size());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(text_at(*sheet, 1, 0), "8");
    // The same stream stored under the name "WordDocument" leaves no workbook stream to find.
    const auto other = biff::compound_file(biff::workbook({}, {}, {worksheet(c)}), "WordDocument");
    EXPECT_FALSE(pushdesk::xls::read_workbook_memory(other.data(), other.size()));
    const std::string text = "not a workbook at all";
    EXPECT_FALSE(pushdesk::xls::read_workbook_memory(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace

namespace {

TEST(XlsReader, SharedStringsBeyondTheDeclaredCountAreAllRead) {
    // The header declares two strings; the table holds four. Every row is a post.
    Body sst;
    // Total 4, unique 2; the reader must read entries until the record ends, not stop at the
    // unique count.
    sst.u32(4).u32(2);
    for (const char16_t* text : {u"一", u"二", u"三", u"四"}) {
        sst.u16(1).u8(1).chars(text, true);
    }
    Stream cells;
    for (unsigned i = 0; i < 4; ++i) {
        biff::label_sst(cells, 1 + i, 0, i);
    }
    Stream s;
    s.rec(0x0809, biff::bof(5));
    const std::size_t sheet_offset = s.pos() + 4;
    s.rec(0x0085, Body().u32(0).u8(0).u8(0).str8(u"S"));
    s.rec(0x00FC, sst);
    s.rec(0x000A, Body());
    s.patch_u32(sheet_offset, static_cast<std::uint32_t>(s.pos()));
    s.rec(0x0809, biff::bof(0x10));
    s.bytes.insert(s.bytes.end(), cells.bytes.begin(), cells.bytes.end());
    s.rec(0x000A, Body());

    const auto sheet = parse(s.bytes);
    ASSERT_TRUE(sheet);
    const char* want[] = {"一", "二", "三", "四"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(text_at(*sheet, r + 1, 0), pushdesk::cp936(want[r])) << "row " << r + 2;
    }
}

TEST(XlsReader, CurrencyFormatsGiveFourDecimalPlaces) {
    Stream g;
    g.rec(0x041E, Body().u16(164).str16(u"¥#,##0.00;¥-#,##0.00"));
    g.rec(0x041E, Body().u16(165).str16(u"[$-804]0.00"));
    for (unsigned format : {0U, 7U, 164U, 165U}) {
        g.rec(0x00E0, Body().u16(0).u16(format).u16(0).u16(0).u32(0).u32(0).u32(0).u16(0));
    }
    Stream c;
    for (unsigned xf = 0; xf < 4; ++xf) {
        biff::number(c, 1 + xf, 0, 1234567.891234, xf);
    }
    const auto sheet = parse(biff::workbook(g, {}, {worksheet(c)}));
    ASSERT_TRUE(sheet);
    // Built-in 7 and the yuan format round to four places, giving 1234567.8912 because the fifth
    // decimal, 3, rounds down. General and the locale-tagged plain 0.00 keep every digit.
    const char* want[] = {"1234567.891234", "1234567.8912", "1234567.8912", "1234567.891234"};
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(text_at(*sheet, r + 1, 0), want[r]) << "xf " << r;
    }
}

TEST(XlsReader, DamagedContainerPrintsNothing) {
    std::ifstream in(std::string(CORPUS_DIR) + "/files/testbool.xls", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 3000U);
    bytes.resize(3000);  // cut inside the sector chain: libgsf complains about the blocks
    // The container library's warnings must not reach stderr; everything printed during the read
    // is captured and must be empty.
    testing::internal::CaptureStderr();
    const auto sheet = pushdesk::xls::read_workbook_memory(
        reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(sheet);
    EXPECT_EQ(printed, "");
}

}  // namespace

namespace {

TEST(XlsReader, UsedRangeIsOnlyAHint) {
    // Too small, absurdly large and absent: every cell is read, and nothing else.
    for (const std::uint32_t claimed : {0U, 2U, 0xFFFFFFFFU}) {
        Stream c;
        biff::dimensions(c, claimed, 4);
        for (unsigned r = 1; r <= 5; ++r) {
            biff::number(c, r, 0, r);
        }
        const auto sheet = parse(biff::workbook({}, {}, {worksheet(c)}));
        ASSERT_TRUE(sheet) << claimed;
        // Rows 1 to 5 are filled, so the limit is 6, one past the last row, whatever range the
        // record declared.
        EXPECT_EQ(sheet->row_limit(), 6) << claimed;
        for (int r = 1; r <= 5; ++r) {
            EXPECT_EQ(text_at(*sheet, r, 0), std::to_string(r)) << claimed;
        }
    }
}

}  // namespace
