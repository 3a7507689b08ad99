// The .xlsx, .ods and .csv readers on small packages built here, the lookup of the post
// workbook beside the program and the import of a workbook given by its path.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "posts/cell_text.h"
#include "posts/csv_reader.h"
#include "posts/import.h"
#include "posts/ods_reader.h"
#include "posts/xlsx_reader.h"
#include "posts/zip_package.h"
#include "text/codepage.h"
#include "text/text_rules.h"
#include "xlsx_parts.h"

namespace {

namespace fs = std::filesystem;
using pushdesk::cp936;

using xlsxtest::kContentTypes;
using xlsxtest::kOffice;
using xlsxtest::read_xlsx;
using xlsxtest::rel;
using xlsxtest::rels;
using xlsxtest::text_at;

// Renamed parts, an absolute target, a chart sheet and a hidden worksheet before the
// posts' sheet order: the first worksheet in workbook order is read, hidden or not.
TEST(XlsxReader, FirstWorksheetThroughRelationshipsHiddenOrNot) {
    // Held as a std::string so relationship type names can be appended with +; rel takes C
    // strings, hence each .c_str() below.
    const std::string office = kOffice;
    // The root relationship gives an absolute target, and the workbook lists a chart sheet, then
    // the hidden sheet, then the visible one. The hidden sheet's target climbs out with .. and
    // differs in case from the stored part book/pages/hidden.xml. The cells asserted below come
    // from that part, so the reader must resolve the path, match the name regardless of case, and
    // skip the chart sheet.
    const auto sheet = read_xlsx({
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", rels(rel("r1", (office + "officeDocument").c_str(), "/book/main.xml"))},
        {"book/main.xml",
         R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><workbookPr date1904="true"/><sheets>)"
         R"(<sheet name="图" sheetId="3" r:id="c1"/><sheet name="隐藏" sheetId="1" state="hidden" r:id="s2"/><sheet name="可见" sheetId="2" r:id="s1"/></sheets></workbook>)"},
        {"book/_rels/main.xml.rels",
         rels(rel("c1", (office + "chartsheet").c_str(), "charts/c.xml") +
              rel("s1", (office + "worksheet").c_str(), "pages/visible.xml") +
              rel("s2", (office + "worksheet").c_str(), "../book/pages/HIDDEN.xml") +
              rel("ss", (office + "sharedStrings").c_str(), "text.xml"))},
        {"book/text.xml",
         R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>heading</t></si>)"
         R"(<si><r><t>富</t></r><r><t xml:space="preserve"> </t></r><r><t>文本</t></r><rPh><t>ふりがな</t></rPh></si>)"
         R"(<si><t>line_x000D_&#10;two _x005F_x0041_</t></si></sst>)"},
        {"book/pages/hidden.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
         R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)"
         R"(<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="s"><v>2</v></c><c r="C2"><v>0.5</v></c></row>)"
         R"(</sheetData></worksheet>)"},
        {"book/pages/visible.xml",
         R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="2"><c r="A2" t="inlineStr"><is><t>wrong sheet</t></is></c></row></sheetData></worksheet>)"},
    });
    // The hidden sheet is read and the visible one is not: "wrong sheet" is never asserted.
    ASSERT_TRUE(sheet);
    // workbookPr date1904="true" is carried onto the sheet.
    EXPECT_TRUE(sheet->date_1904());
    // text_at takes zero-based row and column, so (1, 0) is A2. That cell holds shared string 1:
    // its runs are joined, with the preserved space kept and the rPh phonetic run dropped.
    // Expected texts with Chinese characters go through cp936 before comparison.
    EXPECT_EQ(text_at(*sheet, 1, 0), cp936("富 文本"));
    // _x000D_ becomes a carriage return and &#10; a line feed. _x005F_ escapes the underscore, so
    // the following _x0041_ is left as literal text.
    EXPECT_EQ(text_at(*sheet, 1, 1), "line\r\ntwo _x0041_");
    // A number cell with no style keeps its plain decimal form.
    EXPECT_EQ(text_at(*sheet, 1, 2), "0.5");
}

// Strict namespace with a prefix, rows and cells without r, every cell type, styles
// with a custom date, a CJK built-in date and a currency format; the gap ends the posts.
TEST(XlsxReader, StrictPrefixedCellTypesStylesAndGaps) {
    // The strict namespace's relationship types replace the transitional ones, and this package
    // has no [Content_Types].xml at all.
    const std::string strict = "http://purl.oclc.org/ooxml/officeDocument/relationships/";
    // cellXfs index 0 is general, 1 the custom year-month format 164, 2 the built-in 31 and 3 the
    // currency format 165. The cellStyleXfs entry with format 14 is not what any cell's s refers
    // to. The first three rows carry no r, so they count as rows 1 to 3.
    const auto sheet = read_xlsx({
        {"_rels/.rels", rels(rel("r1", (strict + "officeDocument").c_str(), "xl/workbook.xml"))},
        {"xl/workbook.xml",
         R"(<x:workbook xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main" xmlns:r="http://purl.oclc.org/ooxml/officeDocument/relationships"><x:sheets><x:sheet name="S" sheetId="1" r:id="a"/></x:sheets></x:workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         rels(rel("a", (strict + "worksheet").c_str(), "worksheets/sheet1.xml") +
              rel("b", (strict + "styles").c_str(), "styles.xml"))},
        {"xl/styles.xml",
         R"(<x:styleSheet xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main"><x:numFmts><x:numFmt numFmtId="164" formatCode="yyyy&quot;年&quot;m&quot;月&quot;"/><x:numFmt numFmtId="165" formatCode="[$¥-804]#,##0.00"/></x:numFmts>)"
         R"(<x:cellStyleXfs><x:xf numFmtId="14"/></x:cellStyleXfs><x:cellXfs><x:xf numFmtId="0"/><x:xf numFmtId="164"/><x:xf numFmtId="31"/><x:xf numFmtId="165"/></x:cellXfs></x:styleSheet>)"},
        {"xl/worksheets/sheet1.xml",
         R"(<x:worksheet xmlns:x="http://purl.oclc.org/ooxml/spreadsheetml/main"><x:sheetData>)"
         R"(<x:row><x:c t="str"><x:v>heading</x:v></x:c></x:row>)"
         R"(<x:row><x:c s="1"><x:v>45296</x:v></x:c><x:c s="2"><x:v>45296</x:v></x:c><x:c s="3"><x:v>1234567.891234</x:v></x:c><x:c t="b"><x:v>1</x:v></x:c></x:row>)"
         R"(<x:row><x:c t="e"><x:v>#N/A</x:v></x:c><x:c t="d"><x:v>2024-01-05T12:00:00</x:v></x:c><x:c t="str"><x:v>  trimmed  </x:v></x:c><x:c t="str"><x:v xml:space="preserve"> kept </x:v></x:c></x:row>)"
         R"(<x:row r="4"><x:c r="B4"><x:v>1e20</x:v></x:c><x:c><x:f>A1</x:f></x:c></x:row>)"
         R"(<x:row r="6"><x:c r="A6" t="inlineStr"><x:is><x:t>after the gap</x:t></x:is></x:c></x:row>)"
         R"(</x:sheetData></x:worksheet>)"},
    });
    ASSERT_TRUE(sheet);
    // Format 164 shows only year and month, yet the cell comes out in the fixed full date form, as
    // does the built-in CJK format 31 in the next column.
    EXPECT_EQ(text_at(*sheet, 1, 0), "2024/1/5");
    EXPECT_EQ(text_at(*sheet, 1, 1), "2024/1/5");
    // Under the currency format the value is cut to four decimals: 1234567.891234 gives
    // 1234567.8912.
    EXPECT_EQ(text_at(*sheet, 1, 2), "1234567.8912");
    // t="b" with 1 gives TRUE.
    EXPECT_EQ(text_at(*sheet, 1, 3), "TRUE");
    // An error cell keeps its text.
    EXPECT_EQ(text_at(*sheet, 2, 0), "#N/A");
    // A t="d" ISO timestamp takes the same date-and-time form as a serial number would.
    EXPECT_EQ(text_at(*sheet, 2, 1), "2024/1/5 12:00:00");
    // Plain str values are trimmed; xml:space="preserve" on the next cell keeps its spaces.
    EXPECT_EQ(text_at(*sheet, 2, 2), "trimmed");
    EXPECT_EQ(text_at(*sheet, 2, 3), " kept ");
    // B4 is placed by its r, and 1e20 is shown in exponent form.
    EXPECT_EQ(text_at(*sheet, 3, 1), "1E+20");
    // The cell without r after B4 takes the next column, C4.
    EXPECT_EQ(text_at(*sheet, 3, 2), "");  // a formula without a cached value
    EXPECT_EQ(sheet->row_limit(), 4);      // row 5 is missing: row 6 is never read
}

// Every case below must return an empty result rather than a partial sheet.
TEST(XlsxReader, BrokenAndHostilePackagesGiveNothing) {
    const std::string office = kOffice;
    // One byte past the per-part bound.
    const std::string bomb(pushdesk::zip::kMaxPartSize + 1, ' ');
    // Builds a package with no _rels/.rels; the used-range test below reads the same layout
    // successfully. So the reader finds xl/workbook.xml without root relationships, and these
    // cases fail only through the sheet part given.
    const auto base = [&](const std::string& sheet_xml) {
        return std::vector<std::pair<std::string, std::string>>{
            {"xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels", rels(rel("a", (office + "worksheet").c_str(), "s.xml"))},
            {"xl/s.xml", sheet_xml}};
    };
    // Nested entities that would expand to a hundred characters; the message says the DTD itself
    // is refused.
    const std::string entities =
        R"(<!DOCTYPE w [<!ENTITY a "aaaaaaaaaa"><!ENTITY b "&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;">]>)"
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="2"><c t="inlineStr"><is><t>&b;</t></is></c></row></sheetData></worksheet>)";
    EXPECT_FALSE(read_xlsx(base(bomb))) << "a part past the size bound";
    EXPECT_FALSE(read_xlsx(base(entities))) << "a DTD";
    EXPECT_FALSE(read_xlsx(base("<worksheet><sheetData><row>"))) << "malformed XML";
    // The row number is refused outright, not clamped.
    EXPECT_FALSE(read_xlsx(base(
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData><row r="99999999"/></sheetData></worksheet>)")))
        << "a row past the sheet's end";
    // A workbook part with no sheets and no relationships.
    EXPECT_FALSE(read_xlsx({{"xl/workbook.xml", "<workbook/>"}})) << "no worksheet";
    // This begins like a zip local file header but holds nothing more, and it is handed to
    // read_workbook_memory as raw bytes.
    const std::string not_zip = "PK\x03\x04 not really";
    EXPECT_FALSE(pushdesk::xlsx::read_workbook_memory(
        reinterpret_cast<const std::uint8_t*>(not_zip.data()), not_zip.size()));
}

// The used range only sizes the grid: a true, a huge, a single-cell or a broken claim
// reads the same cells and ends at the same row.
TEST(XlsxReader, UsedRangeClaimsDoNotChangeTheCells) {
    // Each claim is written into the sheet's dimension element; the sheet data is the same every
    // time.
    const std::string office = kOffice;
    const std::vector<std::pair<const char*, const char*>> claims{
        {"true", "A1:B2"},      {"huge", "A1:XFD1048576"},
        {"single cell", "A1"},  {"broken", "A1:B99999999999"},
        {"negative", "A1:B-5"}, {"no digits", "A:B"}};
    // The loop covers a true range, the whole sheet, a single cell, an overflowing row, a negative
    // row and a range without row numbers.
    for (const auto& [name, ref] : claims) {
        const auto sheet = read_xlsx({
            {"xl/workbook.xml",
             R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
            {"xl/_rels/workbook.xml.rels", rels(rel("a", (office + "worksheet").c_str(), "s.xml"))},
            {"xl/s.xml",
             std::string(
                 R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><dimension ref=")") +
                 ref +
                 R"("/><sheetData><row r="2"><c r="B2" t="inlineStr"><is><t>正文</t></is></c></row></sheetData></worksheet>)"},
        });
        ASSERT_TRUE(sheet) << name;
        // row_limit follows the rows actually read, here row 2, whatever the dimension says.
        EXPECT_EQ(sheet->row_limit(), 2) << name;
        EXPECT_EQ(sheet->cell(1, 1).text, pushdesk::cp936("正文")) << name;
        // A2 has no cell element, so it reads as empty.
        EXPECT_EQ(sheet->cell(1, 0).kind, pushdesk::CellKind::empty) << name;
    }
}

// Covers row and column repeats, paragraph joining, space and tab elements, and value types under
// a 1904 null date. Only the first table is read: table "二" is never reached.
TEST(OdsReader, RepeatsParagraphsSpacesAndTypes) {
    const auto bytes = ziptest::package({
        {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml",
         R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:calcext="urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0">)"
         R"(<office:body><office:spreadsheet><table:calculation-settings><table:null-date table:date-value="1904-01-01"/></table:calculation-settings><table:table table:name="一">)"
         R"(<table:table-row><table:table-cell table:number-columns-repeated="4"/></table:table-row>)"
         R"(<table:table-row table:number-rows-repeated="2"><table:table-cell office:value-type="string"><text:p>a<text:s text:c="3"/>b<text:tab/>c</text:p><text:p>第二段</text:p><office:annotation><text:p>note</text:p></office:annotation></table:table-cell><table:table-cell table:number-columns-repeated="999999999" office:value-type="percentage" office:value="0.5"/></table:table-row>)"
         R"(<table:table-row><table:table-cell office:value-type="date" office:date-value="2024-01-05T12:00:00"/><table:table-cell office:value-type="time" office:time-value="PT09H58M45S"/><table:table-cell office:value-type="boolean" office:boolean-value="false"/><table:table-cell office:value-type="string" calcext:value-type="error"><text:p>#DIV/0!</text:p></table:table-cell></table:table-row>)"
         R"(<table:table-row><table:table-cell office:value-type="currency" office:value="1234567.891234"/></table:table-row>)"
         R"(<table:table-row table:number-rows-repeated="1048000"><table:table-cell/></table:table-row>)"
         R"(<table:table-row><table:table-cell office:value-type="string"><text:p>never</text:p></table:table-cell></table:table-row>)"
         R"(</table:table><table:table table:name="二"/></office:spreadsheet></office:body></office:document-content>)"},
    });
    // Filled by the reader when it refuses, so a failure shows the reason.
    pushdesk::Refusal why;
    const auto sheet = pushdesk::ods::read_workbook_memory(bytes.data(), bytes.size(), 4, &why);
    ASSERT_TRUE(sheet) << why.message();
    EXPECT_TRUE(sheet->date_1904());
    // The row repeated twice fills sheet rows 2 and 3 with the same cells.
    for (int row : {1, 2}) {
        // text:s with c="3" gives three spaces and text:tab a tab. Paragraphs join with a line
        // feed, and the annotation's paragraph is left out.
        EXPECT_EQ(text_at(*sheet, row, 0), cp936("a   b\tc\n第二段"));
        // The percentage value is kept as 0.5, not scaled. Its huge column repeat still leaves
        // column index 3 filled.
        EXPECT_EQ(text_at(*sheet, row, 3), "0.5");
    }
    // date-value keeps its time part in the output.
    EXPECT_EQ(text_at(*sheet, 3, 0), "2024/1/5 12:00:00");
    EXPECT_EQ(text_at(*sheet, 3, 1), "1904/1/1 9:58:45");  // the 1904 system's day 0
    // The boolean value gives FALSE.
    EXPECT_EQ(text_at(*sheet, 3, 2), "FALSE");
    // calcext's error type keeps the cell's text.
    EXPECT_EQ(text_at(*sheet, 3, 3), "#DIV/0!");
    // Currency takes the same four-decimal cut as the .xlsx currency cell.
    EXPECT_EQ(text_at(*sheet, 4, 0), "1234567.8912");
    // The 1048000 blank rows are not refused, unlike repeated rows with content.
    EXPECT_EQ(sheet->row_limit(), 5);  // the first blank row ends it; nothing below is kept
}

// Rows with content repeated past the sheet's end make the file damaged, however the count
// is written; repeated columns only cost their arithmetic.
TEST(OdsReader, RepeatsPastTheSheetAreRefused) {
    // Counts run from just past the sheet's end up to one too large for a 64-bit integer; each
    // must be refused.
    for (const char* count : {"1048577", "999999999", "99999999999999999999"}) {
        const auto bytes = ziptest::package({
            {"content.xml",
             std::string(
                 R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table>)"
                 R"(<table:table-row table:number-rows-repeated=")") +
                 count +
                 R"("><table:table-cell table:number-columns-repeated="99999999999999999999" office:value-type="string"><text:p>X</text:p></table:table-cell></table:table-row>)"
                 R"(</table:table></office:spreadsheet></office:body></office:document-content>)"},
        });
        // The default arguments of read_workbook_memory are used here.
        EXPECT_FALSE(pushdesk::ods::read_workbook_memory(bytes.data(), bytes.size())) << count;
    }
}

// One case for the date-format tests: a format, a value and the text the reader must give.
struct FormattedCell {
    // For .xlsx this is the formatCode; for .ods it is a whole number:*-style element.
    const char* format;  // the number format (.xlsx) or the data style's pieces (.ods)
    // A serial number for .xlsx, or the cell's value attributes for .ods.
    const char* value;
    const char* text;
};

// Only the double quote and ampersand are replaced, enough for the quoted format codes below to
// sit inside a double-quoted attribute.
std::string xml_attribute(std::string_view value) {
    std::string out;
    for (const char c : value) {
        if (c == '"') {
            out += "&quot;";
        } else if (c == '&') {
            out += "&amp;";
        } else {
            out += c;
        }
    }
    return out;
}

// Chinese weekday, date and time formats make the fixed date forms like any date format;
// a Chinese unit after a number does not.
TEST(XlsxReader, ChineseDateFormatsGiveDates) {
    // Each case's value is a serial number in the 1900 system. The weekday-only format still gives
    // the full date, with the time because 45296.5 has a half day. The last case, a number with a
    // year unit, stays a number.
    const FormattedCell cases[] = {
        {"aaaa", "45296.5", "2024/1/5 12:00:00"},
        {"[$-804]aaa;@", "45296", "2024/1/5"},
        {"yyyy\"年\"m\"月\"d\"日\"", "45296", "2024/1/5"},
        {"yyyy年m月d日", "39392.6861111111", "2007/11/6 16:28:00"},
        {"[DBNum1][$-804]yyyy\"年\"m\"月\"d\"日\"", "45296", "2024/1/5"},
        {"上午/下午h\"时\"mm\"分\"", "0.4157986111111111", "9:58:45"},
        {"0\"年\"", "45296.5", "45296.5"},
    };
    // Collects the numFmt elements, the cellXfs list and the rows that use them.
    std::string formats;
    // cellXfs index 0 stays general, so case i is style i + 1.
    std::string xfs = R"(<xf numFmtId="0"/>)";
    // Sheet row 1 holds a heading; the cases start in row 2.
    std::string rows = R"(<row r="1"><c r="A1" t="inlineStr"><is><t>heading</t></is></c></row>)";
    // Case i gets format 164 + i, style i + 1 and row i + 2. For example, case 0 is format 164,
    // cell A2 with s="1".
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string id = std::to_string(164 + i);
        const std::string row = std::to_string(i + 2);
        // The format code holds quotes, so it is escaped to fit inside formatCode="...".
        formats += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" +
                   xml_attribute(cases[i].format) + "\"/>";
        xfs += "<xf numFmtId=\"" + id + "\"/>";
        rows += "<row r=\"" + row + "\"><c r=\"A" + row + "\" s=\"" + std::to_string(i + 1) +
                "\"><v>" + cases[i].value + "</v></c></row>";
    }
    const std::string main = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string office = kOffice;
    const auto sheet = read_xlsx({
        {"[Content_Types].xml", kContentTypes},
        {"_rels/.rels", rels(rel("r1", (office + "officeDocument").c_str(), "xl/workbook.xml"))},
        {"xl/workbook.xml",
         "<workbook xmlns=\"" + main +
             R"(" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="a"/></sheets></workbook>)"},
        {"xl/_rels/workbook.xml.rels",
         rels(rel("a", (office + "worksheet").c_str(), "worksheets/sheet1.xml") +
              rel("b", (office + "styles").c_str(), "styles.xml"))},
        {"xl/styles.xml", "<styleSheet xmlns=\"" + main + "\"><numFmts>" + formats +
                              "</numFmts><cellXfs>" + xfs + "</cellXfs></styleSheet>"},
        {"xl/worksheets/sheet1.xml",
         "<worksheet xmlns=\"" + main + "\"><sheetData>" + rows + "</sheetData></worksheet>"},
    });
    ASSERT_TRUE(sheet);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Zero-based row i + 1 is sheet row i + 2, where case i was written.
        EXPECT_EQ(text_at(*sheet, static_cast<int>(i) + 1, 0), cases[i].text) << cases[i].format;
    }
}

// An .ods cell is a date or a time by its value type, whatever pieces its data style has:
// the weekday alone, Chinese texts, the morning/afternoon marker. A float stays a number
// under a style with a Chinese unit.
TEST(OdsReader, DateAndTimeCellsWhateverTheirDataStyles) {
    // Each style is named N1 and reached through cell style ce1. The date and time cases come out
    // as dates or times whatever their pieces, while the float under a year unit stays 45296.5.
    const FormattedCell cases[] = {
        {R"(<number:date-style style:name="N1"><number:day-of-week number:style="long"/></number:date-style>)",
         R"(office:value-type="date" office:date-value="2024-01-05T12:00:00")",
         "2024/1/5 12:00:00"},
        {R"(<number:date-style style:name="N1"><number:text>星期</number:text><number:day-of-week/></number:date-style>)",
         R"(office:value-type="date" office:date-value="2024-01-05")", "2024/1/5"},
        {R"(<number:date-style style:name="N1"><number:year number:style="long"/><number:text>年</number:text><number:month/><number:text>月</number:text><number:day/><number:text>日</number:text></number:date-style>)",
         R"(office:value-type="date" office:date-value="2007-11-06T16:28:00")",
         "2007/11/6 16:28:00"},
        {R"(<number:time-style style:name="N1"><number:am-pm/><number:hours/><number:text>时</number:text><number:minutes number:style="long"/><number:text>分</number:text></number:time-style>)",
         R"(office:value-type="time" office:time-value="PT09H58M45S")", "9:58:45"},
        {R"(<number:number-style style:name="N1"><number:number number:min-integer-digits="1"/><number:text>年</number:text></number:number-style>)",
         R"(office:value-type="float" office:value="45296.5")", "45296.5"},
    };
    // Each case is a separate package, so only one N1 style exists at a time.
    for (const auto& c : cases) {
        const auto bytes = ziptest::package({
            {"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
            {"content.xml",
             std::string(
                 R"(<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:number="urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0"><office:automatic-styles>)") +
                 c.format +
                 R"(<style:style style:name="ce1" style:family="table-cell" style:data-style-name="N1"/></office:automatic-styles>)"
                 R"(<office:body><office:spreadsheet><table:table table:name="一">)"
                 R"(<table:table-row><table:table-cell office:value-type="string"><text:p>heading</text:p></table:table-cell></table:table-row>)"
                 R"(<table:table-row><table:table-cell table:style-name="ce1" )" +
                 c.value +
                 R"(/></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>)"},
        });
        // Unlike the test above, this one gives no refusal and uses the default arguments.
        const auto sheet = pushdesk::ods::read_workbook_memory(bytes.data(), bytes.size());
        ASSERT_TRUE(sheet) << c.format;
        EXPECT_EQ(text_at(*sheet, 1, 0), c.text) << c.format;
    }
}

// One CSV input with the rows it must import to.
struct CsvCase {
    const char* name;
    // Raw file bytes; the UTF-16 cases include NUL bytes, so their lengths are given explicitly.
    std::string bytes;
    // Each case's first line is a header and is not among these rows.
    std::vector<std::vector<const char*>> rows;  // UTF-8, from sheet row 2
};

TEST(CsvReader, EncodingsQuotingAndTheEnd) {
    // Covers byte order marks, a fallback when the bytes are not UTF-8, quoting with doubled
    // quotes and embedded breaks, and how a blank line or missing final break ends the data.
    const std::vector<CsvCase> cases = {
        {"utf-8 with BOM", "\xEF\xBB\xBFh\r\n中文,b\r\n", {{"中文", "b"}}},
        {"utf-16le with BOM", std::string("\xFF\xFEh\0\n\0-N\x87\x65\n\0", 12), {{"中文"}}},
        {"utf-16be with BOM", std::string("\xFE\xFF\0h\0\nN-e\x87\0\n", 12), {{"中文"}}},
        {"utf-8 without BOM", "h\n\xE4\xB8\xAD\n", {{"中"}}},
        {"gb18030 when not utf-8", "h\n\xD6\xD0\xCE\xC4\n", {{"中文"}}},
        {"quotes, doubled quotes, separators and line breaks",
         "h\n\"a,b\",\"say \"\"hi\"\"\",\"x\r\ny\", \"q\" \n",
         {{"a,b", "say \"hi\"", "x\r\ny", " \"q\" "}}},
        {"text after a closing quote", "h\n\"a\"b,c\n", {{"ab", "c"}}},
        {"the first blank row ends it", "h\n1\n \xE3\x80\x80,\n3\n", {{"1"}}},
        {"a tab is content", "h\n\t\n2\n", {{"\t"}, {"2"}}},
        {"bare CR lines and no final break", "h\r1\r2", {{"1"}, {"2"}}},
    };
    // Each case is read from memory and then imported like a workbook, so the checks see the
    // PostList rather than the raw sheet.
    for (const auto& c : cases) {
        const auto sheet = pushdesk::csv::read_memory(
            reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size());
        ASSERT_TRUE(sheet) << c.name;
        pushdesk::PostList list;
        pushdesk::NullEventPump pump;
        pushdesk::import_sheet(list, pump, sheet);
        // The row count shows where reading stopped: in the blank-row case the row holding 3 is
        // never imported.
        ASSERT_EQ(list.rows(), static_cast<int>(c.rows.size())) << c.name;
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
            // All four post columns are checked; columns past a row's given fields must be empty.
            for (std::size_t col = 0; col < 4; ++col) {
                const std::string want = col < c.rows[r].size() ? cp936(c.rows[r][col]) : "";
                EXPECT_EQ(list.get_cell(static_cast<int>(r), static_cast<int>(col)), want)
                    << c.name << ", row " << r << ", column " << col;
            }
        }
    }
}

// A program folder in a temporary directory, removed at the end.
struct ProgramDir {
    // The process id in the name keeps concurrent test processes apart. remove_all first clears
    // anything left under the same name.
    fs::path path;
    ProgramDir() {
        path = fs::temp_directory_path() / ("pushdesk-readers-" + std::to_string(::getpid()));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    // Removes the folder with every file and subfolder the test put there.
    ~ProgramDir() { fs::remove_all(path); }
    // Copies a fixture under a UTF-8 file name. u8path makes the Chinese name decode as UTF-8
    // whatever the platform's narrow encoding is, and overwrite_existing lets a test replace a
    // file it put earlier.
    void put(const char* fixture, const char* name) const {
        fs::copy_file(fs::path(FIXTURE_DIR) / fixture, path / fs::u8path(name),
                      fs::copy_options::overwrite_existing);
    }
};

// Imports from the program folder into a new list. It returns "(empty)" when no rows came back, so
// an empty import differs from an empty first cell.
std::string first_cell_after_import(const ProgramDir& dir) {
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::CommonDialog dialog;
    pushdesk::import_posts(list, pump, dialog, dir.path.string());
    return list.rows() > 0 ? list.get_cell(0, 0) : "(empty)";
}

// Each step adds a file with a name that is looked up earlier, so the next import must switch to
// it.
TEST(PostWorkbook, LookupOrderXlsThenXlsxThenOdsThenCsv) {
    ProgramDir dir;
    // An empty folder gives no workbook, and import yields no rows.
    EXPECT_FALSE(pushdesk::find_post_workbook(dir.path));
    EXPECT_EQ(first_cell_after_import(dir), "(empty)");

    // The stream is a temporary, so the file is closed and flushed before the import on the next
    // line.
    std::ofstream(dir.path / fs::u8path("讯桥发帖.csv")) << "h\ncsv post\n";
    EXPECT_EQ(first_cell_after_import(dir), "csv post");
    dir.put("repeated.ods", "讯桥发帖.ods");
    EXPECT_EQ(first_cell_after_import(dir), cp936("重复的帖子"));
    dir.put("lo_posts.xlsx", "讯桥发帖.xlsx");
    EXPECT_EQ(first_cell_after_import(dir), cp936("第一条微博，你好"));
    // A folder by the first name is no workbook: the next name is taken.
    fs::create_directory(dir.path / fs::u8path("讯桥发帖.xls"));
    // find_post_workbook returns something that is dereferenced here, since the .xlsx is present.
    EXPECT_EQ(*pushdesk::find_post_workbook(dir.path), dir.path / fs::u8path("讯桥发帖.xlsx"));
    fs::remove(dir.path / fs::u8path("讯桥发帖.xls"));
    // The real .xls now takes precedence over every other file in the folder.
    dir.put("posts.xls", "讯桥发帖.xls");
    EXPECT_EQ(first_cell_after_import(dir), cp936("第一条微博"));
}

// Workbooks saved by LibreOffice, imported from where they lie under any name.
TEST(PostWorkbook, LibreOfficeWorkbooksImportByPath) {
    // Imports straight from a path, with no lookup by name and no dialog.
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::import_posts_from(list, pump, fs::path(FIXTURE_DIR) / "lo_posts.xlsx");
    ASSERT_EQ(list.rows(), 3);
    // Row 2 shows a date, a date with time and a fraction kept to fifteen significant digits. Row
    // 3 shows the four-decimal cut and an integer with no decimals.
    const std::vector<std::vector<std::string>> want = {
        {cp936("第一条微博，你好"), cp936("第二部分"), "http://img.example.com/a.jpg", ""},
        {"2024/1/5", "2007/11/6 16:28:00", "0.142857142857143", ""},
        {cp936("拼接"), "1234567.8912", "12", cp936("已发布")},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            EXPECT_EQ(list.get_cell(r, c),
                      want[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)])
                << "row " << r << " column " << c;
        }
    }

    // The same list is reused: its 4 rows, not 7, show that an import replaces the previous rows.
    pushdesk::import_posts_from(list, pump, fs::path(FIXTURE_DIR) / "repeated.ods");
    ASSERT_EQ(list.rows(), 4);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(list.get_cell(r, 0), cp936("重复的帖子"));
    }
    // Two spaces inside one paragraph are kept.
    EXPECT_EQ(list.get_cell(3, 0), cp936("两段  空格"));
    // The second column's two paragraphs are joined by a line feed.
    EXPECT_EQ(list.get_cell(3, 1), cp936("第一段\n第二段"));

    // Not a workbook at all: the quiet empty list.
    pushdesk::import_posts_from(list, pump, fs::path(FIXTURE_DIR) / "..");
    // A directory path gives no rows and no failure.
    EXPECT_EQ(list.rows(), 0);
    // The four post columns stay in place even when nothing was imported.
    EXPECT_EQ(list.columns().size(), 4U);
}

}  // namespace
