// The plain reader must tell the readers exactly what expat tells them: the same events
// for every document expat reads, in pieces of any size, and a refusal wherever expat
// refuses. Documents that leave plain XML are handed to expat mid-way, and those cases
// are here too, as are the parts of every workbook of the third-party corpus.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "posts/plain_xml.h"
#include "posts/zip_package.h"
#include "xml_events.h"

namespace {

using xmltest::events_of;
using xmltest::plain_events_of;
using xmltest::same_reading;

// Spliced into the cases shaped like workbook parts, so that those cases begin with a full
// declaration and a root in a default namespace.
const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const std::string kNs = R"( xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main")";

// One case: name labels it in test output, text is the bytes given to both readers, and refused
// says whether expat must reject it, defaulting to accepted.
struct Doc {
    const char* name;
    std::string text;
    bool refused = false;  // expat's verdict, checked too, so that each case tests what it says
};

// gtest calls this overload to print a parameter, so failures and test listings show the case name
// instead of the whole document text.
void PrintTo(const Doc& doc, std::ostream* os) {
    *os << doc.name;
}

// Built once, on the first call, as a function-local static; ValuesIn at the instantiation below
// copies each Doc out of it.
const std::vector<Doc>& documents() {
    static const std::vector<Doc> docs{
        // Plain, read by PlainXml alone.
        {"shared strings",
         kDecl + "<sst" + kNs + R"( count="2"><si><t>微博内容</t></si><si><r><rPr><b/></rPr>)" +
             R"(<t xml:space="preserve"> a </t></r><rPh sb="0"><t>ウ</t></rPh></si></sst>)"},
        {"sheet cells",
         kDecl + "<worksheet" + kNs +
             R"( xmlns:r="urn:r" xmlns:x14ac="urn:x"><sheetData><row r="1" x14ac:dyDescent="0.25">)" +
             R"(<c r="A1" t="s"><v>0</v></c><c r="B1"/><c r='C1' t="inlineStr"><is><t>x</t></is></c>)" +
             "</row></sheetData></worksheet>"},
        {"entities and references",
         "<a b=\"&lt;&gt;&amp;&quot;&apos;&#65;&#x5FAE;&#x1F600;\">&lt;&#24494;&#x41;&#0065;</a>"},
        {"runs of decimal references, as spreadsheet writers escape text",
         "<a><t>&#24494;&#21338;1&#00065;&#00233;&#128;&#2047;&#2048;&#55295;&#57344;&#65533;"
         "&#99999;&#1114111;&#24494;</t><t>&#24494;&#50;</t><t>x&#24494;</t></a>"},
        {"five-digit references two at a time, at the bounds of each place",
         "<a><t>&#00065;&#00233;&#02047;&#02048;&#10000;&#55295;&#57344;&#65533;&#65533;&#99999;"
         "&#24494;&#00010;&#00013;&#24494;x&#24494;&#21338;&#20869;&#23481;&#24494;&#2494;"
         "&#24494;&#x5FAE;&#24494;&#24494;&amp;</t></a>"},
        {"no declaration", "<a>x</a>"},
        {"declaration in single quotes, lower case", "<?xml version='1.0' encoding='utf-8'?><a/>"},
        {"byte order mark", "\xEF\xBB\xBF" + kDecl + "<a>\xEF\xBB\xBF</a>"},
        {"line ends in text and attributes",
         "<a b=\"1\r\n2\r3\n4\t5&#10;&#13;&#9;\">x\r\ny\rz\n\r\n</a>"},
        {"white space around the root", "\n <a/>\n\t \r\n"},
        {"spaces inside tags", "<a  b = \"1\"\n c='2' ><b\t/></a  >"},
        {"attributes in other namespaces",
         R"(<a xmlns:p="urn:p" xmlns:q="urn:q" p:x="1" q:y="2" x="3" xml:space="preserve"/>)"},
        {"prefixes rebound and undeclared",
         R"(<p:a xmlns:p="urn:1"><p:b xmlns:p="urn:2" p:c="1"/><d xmlns=""/></p:a>)"},
        {"right brackets in text", "<a>]] ] > ]]</a>"},
        {"every UTF-8 length",
         "<a>\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80"
         "\xEF\xBF\xBD\xF0\x90\x80\x80\xF4\x8F\xBF\xBF</a>"},
        {"C1 controls", "<a>\xC2\x85\xC2\x9F</a>"},
        {"deep nesting",
         [] {
             // Opens e0 through e99 each inside the last, then closes them in reverse, so the
             // string ends with </e1></e0> and every end tag matches its start tag.
             std::string s;
             for (int i = 0; i < 100; ++i) {
                 s += "<e" + std::to_string(i) + ">";
             }
             for (int i = 99; i >= 0; --i) {
                 s += "</e" + std::to_string(i) + ">";
             }
             return s;
         }()},

        // Leaving plain XML: expat takes over and must be told where it stands.
        {"comment inside",
         "<a" + kNs + R"( xmlns:p="urn:p"><p:b c="1"><!-- note --><d/></p:b>x</a>)"},
        {"comment before and after the root", "<!-- a --><a/><!-- b --><?pi x?>"},
        {"processing instruction inside", "<a><?pi data?><b/></a>"},
        {"CDATA", "<a><t><![CDATA[<&>]]>y</t></a>"},
        {"version 1.1", "<?xml version=\"1.1\"?><a/>"},
        {"Latin-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a b=\"\xE9\">\xE9</a>"},
        {"UTF-16", std::string("\xFF\xFE<\0a\0/\0>\0", 10)},
        {"non-ASCII names", "<名 属=\"1\"><b/></名>"},
        {"xml prefix declared", R"(<a xmlns:xml="http://www.w3.org/XML/1998/namespace"/>)"},
        {"prefixed element named xml", R"(<xml:a/>)"},

        // Not well formed: refused by both.
        {"a DTD", R"(<!DOCTYPE a [<!ENTITY e "x">]><a>&e;</a>)", true},
        {"mismatched end tag", "<a><b></a></b>", true},
        {"end tag with a space first", "<a></ a>", true},
        {"unknown entity", "<a>&nbsp;</a>", true},
        {"lone ampersand", "<a>a & b</a>", true},
        {"reference to NUL", "<a>&#0;</a>", true},
        {"upper-case X in a reference", "<a>&#X41;</a>", true},
        {"empty reference", "<a>&#x;</a>", true},
        {"reference past U+10FFFF", "<a>&#x110000;</a>", true},
        {"reference to a surrogate", "<a b=\"&#xD800;\"/>", true},
        {"five-digit reference to a surrogate", "<a>&#24494;&#55296;</a>", true},
        {"five-digit reference to U+FFFE", "<a>&#24494;&#65534;</a>", true},
        {"five-digit reference without its ';'", "<a>&#24494;&#24494</a>", true},
        {"surrogate first of two five-digit references", "<a>&#55296;&#24494;</a>", true},
        {"a colon among five digits", "<a>&#24494;&#2449:;</a>", true},
        {"a slash among five digits", "<a>&#2/494;&#24494;</a>", true},
        {"CDATA end in text", "<a>]]></a>", true},
        {"control character", "<a>\x01</a>", true},
        {"control character in an attribute", "<a b=\"\x08\"/>", true},
        {"overlong UTF-8", "<a>\xC0\x80</a>", true},
        {"UTF-8 surrogate", "<a>\xED\xA0\x80</a>", true},
        {"U+FFFE", "<a>\xEF\xBF\xBE</a>", true},
        {"past U+10FFFF in UTF-8", "<a>\xF4\x90\x80\x80</a>", true},
        {"cut inside a character", "<a>\xE5\xBE</a>", true},
        {"duplicate attribute", "<a b=\"1\" b=\"2\"/>", true},
        {"duplicate through two prefixes", R"(<a xmlns:p="u" xmlns:q="u" p:x="1" q:x="2"/>)", true},
        {"unbound attribute prefix", "<a p:x=\"1\"/>", true},
        {"unbound element prefix", "<p:a/>", true},
        {"prefix undeclared", R"(<a xmlns:p=""/>)", true},
        {"attributes run together", "<a b=\"1\"c=\"2\"/>", true},
        {"less-than in an attribute", "<a b=\"<\"/>", true},
        {"unquoted attribute", "<a b=1/>", true},
        {"text after the root", "<a/>x", true},
        {"second root", "<a/><b/>", true},
        {"no root", "  ", true},
        {"empty", "", true},
        {"cut short", kDecl + "<a><b>text", true},
        {"text before the root", "x<a/>", true},
        {"declaration after white space", "\t\n<?xml version=\"1.0\"?><a/>", true},
        {"declaration after a comment", "<!-- x --><?xml version=\"1.0\"?><a/>", true},
        {"declaration after the root", "<a/><?xml version=\"1.0\"?>", true},
        {"declaration inside", "<a><?xml version=\"1.0\"?></a>", true},
        {"name starting with a digit", "<1a/>", true},
        {"colon at the end of a name", "<a: b=\"1\"/>", true},
    };
    return docs;
}

class PlainXmlReads : public testing::TestWithParam<Doc> {};

TEST_P(PlainXmlReads, AsExpatDoesInPiecesOfAnySize) {
    const std::string& doc = GetParam().text;
    // A piece one byte longer than the document hands expat the whole text at once; its last event
    // is the verdict, checked against the case first so that a wrong refused flag fails here.
    const auto expat = events_of(doc, doc.size() + 1);
    ASSERT_EQ(expat.back(), GetParam().refused ? "refused" : "ok");
    // Piece sizes run from 1 to the whole document plus one, capped at 600: a 40-byte document is
    // tried in pieces of 1 to 41, a 5000-byte one only up to 600.
    const std::size_t most = std::min<std::size_t>(doc.size() + 1, 600);
    for (std::size_t slice = 1; slice <= most; ++slice) {
        // ASSERT stops at the first piece size that differs; the message reads the document a
        // second time with plain_events_of only to print its events.
        ASSERT_TRUE(same_reading(expat, plain_events_of(doc, slice)))
            << "pieces of " << slice << "\nexpat: " << testing::PrintToString(expat)
            << "\nplain: " << testing::PrintToString(plain_events_of(doc, slice));
    }
}

// Runs AsExpatDoesInPiecesOfAnySize once for each entry of documents(), in order.
INSTANTIATE_TEST_SUITE_P(Documents, PlainXmlReads, testing::ValuesIn(documents()));

// A handler may end the parse after any event; whatever came before must be the same.
class StopAfter : public xmltest::Recorder {
  public:
    // Only start and end callbacks count; on the events-th of them left_ reaches zero and done is
    // set, and it stays set because left_ keeps falling below zero.
    explicit StopAfter(int events) : left_(events) {}
    void start(std::string_view name, const char** attributes) override {
        // The base records the event first, so the event that sets done is itself recorded.
        Recorder::start(name, attributes);
        done = --left_ <= 0;
    }
    void end(std::string_view name) override {
        Recorder::end(name);
        done = --left_ <= 0;
    }

  private:
    int left_;
};

TEST(PlainXml, StopsWhereTheHandlerSaysAsExpatDoes) {
    // Five elements give ten start and end events, with a comment between c and e; counts 11 and
    // 12 exceed them, so those rounds read to the end without a stop.
    const std::string doc = kDecl + "<a><b/><c x=\"1\"><d/></c><!-- x --><e/></a>";
    for (int events = 1; events <= 12; ++events) {
        StopAfter expat(events);
        // Fresh recorders each round, so each parse starts with its own count.
        const bool expat_ok = pushdesk::zip::parse_xml_expat(doc, expat);
        StopAfter plain(events);
        const bool plain_ok = pushdesk::zip::parse_xml(doc, plain, 5);
        // finish is given each parse's result, and the two outcomes must match at every stopping
        // point.
        EXPECT_EQ(plain.finish(plain_ok), expat.finish(expat_ok)) << "stop after " << events;
    }
}

TEST(PlainXml, LongTextsAndLargeDocumentsReadAlike) {
    // A text longer than PlainXml holds back, and many rows across many pieces.
    std::string text(3 << 20, 'x');
    // 3 << 20 is 3145728 bytes; replacing three bytes at each multiple of 1000 with a three-byte
    // UTF-8 character keeps that length and places multi-byte characters where piece edges can cut
    // through them.
    for (std::size_t i = 0; i < text.size(); i += 1000) {
        text.replace(i, 3, "微");
    }
    const std::string long_text = "<a><t>" + text + "</t><u>&amp;</u></a>";
    std::string rows = kDecl + "<worksheet" + kNs + "><sheetData>";
    // Twenty thousand rows, each an inline string with its row number, non-ASCII text and an
    // escaped ampersand, so every piece size cuts through many rows.
    for (int r = 1; r <= 20000; ++r) {
        rows += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) +
                "\" t=\"inlineStr\"><is><t>第" + std::to_string(r) +
                "行 &amp; 微博</t></is></c></row>";
    }
    rows += "</sheetData></worksheet>";
    // long_text is const and rows is not; the cast gives both addresses one type so the braced
    // list can be iterated.
    for (const std::string* doc : {&long_text, static_cast<const std::string*>(&rows)}) {
        const auto expat = events_of(*doc, doc->size() + 1);
        // Both documents are well formed, so expat must accept them before the plain reader is
        // compared.
        ASSERT_EQ(expat.back(), "ok");
        for (const std::size_t slice :
             {std::size_t{4096}, std::size_t{65537}, std::size_t{1} << 20}) {
            // Equality here is exact, and 65537 is not a power of two like the other two sizes, so
            // its edges fall at other offsets.
            EXPECT_EQ(plain_events_of(*doc, slice), expat) << "pieces of " << slice;
        }
    }
}

TEST(PlainXml, EveryPartOfTheCorpusReadsAsExpatReadsIt) {
    // Counts the parts actually compared, so the final check can tell an empty corpus from a
    // passing one.
    int parts = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(XLSX_CORPUS_DIR) / "files")) {
        // XLSX_CORPUS_DIR comes from the build; every file in its files folder is opened as a zip
        // package.
        const auto package = pushdesk::zip::Package::open_file(entry.path().string());
        if (!package) {
            continue;  // encrypted, broken or a bomb: no parts to read
        }
        for (const std::string& name : package->names()) {
            const auto part = package->read(name);
            // Only parts whose names end in .xml or .rels are read as XML; the rest, and parts
            // that fail to read, are skipped and not counted.
            if (!part || !(name.ends_with(".xml") || name.ends_with(".rels"))) {
                continue;
            }
            ++parts;
            // Unlike the listed cases, a corpus part's verdict is not asserted; whatever expat
            // decides, accept or refuse, the plain reader must match.
            const auto expat = events_of(*part, part->size() + 1);
            // Pieces of 7 bytes, of 4096, and the whole part at once.
            for (const std::size_t slice : {std::size_t{7}, std::size_t{4096}, part->size() + 1}) {
                ASSERT_TRUE(same_reading(expat, plain_events_of(*part, slice)))
                    << entry.path().filename() << " " << name << ", pieces of " << slice;
            }
        }
    }
    // Without this floor, a missing or emptied corpus would leave the loops nothing to check and
    // the test would still pass.
    EXPECT_GT(parts, 300);
}

}  // namespace
