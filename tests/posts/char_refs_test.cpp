// Folding numeric character references before the parse must not change what the
// readers are told: every event of the parse, for documents whose references sit in
// every place XML allows them and some it does not, cut into pieces of every size.
#include "posts/char_refs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "posts/zip_package.h"
#include "xml_events.h"

namespace {

using xmltest::events_of;

// Feeds `doc` to one CharRefFolder in consecutive pieces of `slice` bytes and flags the piece that
// reaches the end as the last one. A reference cut across two pieces therefore has to be carried
// over by the folder's own state. For example, a 10-byte document in pieces of 4 is fed as bytes
// 0–3, 4–7 and 8–9, and only the last call passes true.
std::string folded(const std::string& doc, std::size_t slice) {
    pushdesk::zip::CharRefFolder folder;
    std::string out;
    for (std::size_t at = 0; at < doc.size(); at += slice) {
        folder.fold(std::string_view(doc).substr(at, slice), at + slice >= doc.size(), out);
    }
    // An empty document runs the loop zero times, so the end-of-input call is made here
    // explicitly; without it the folder would never be told that input ended.
    if (doc.empty()) {
        folder.fold({}, true, out);
    }
    return out;
}

const std::string kDecl = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

TEST(CharRefFolder, ParsesAlikeWithAndWithoutFoldingInPiecesOfAnySize) {
    // Beside the usual places, the list holds references that are not characters, that lack a
    // semicolon or that sit in names or unquoted tag text. It also has documents under a non-UTF-8
    // declaration or a DTD, and truncated or empty input; for each one the events with and without
    // folding must match.
    const std::vector<std::pair<const char*, std::string>> docs{
        {"text and attributes",
         kDecl +
             R"(<s a="&#24494;&#x535A;x" b='&#20869;'><t>&#24494;&#21338; &#x5185;&#23481;1</t></s>)"},
        {"ASCII and markup references stay",
         kDecl + R"(<s a="&#34;&#60;&#38;"><t>&#60;b&#62; &#38;amp; &#65;&#9;&#10;&#13;</t></s>)"},
        {"CDATA keeps its text", kDecl + R"(<s><t><![CDATA[&#24494; ]] ]> ]]>&#24494;</t></s>)"},
        {"comments and processing instructions",
         kDecl + R"(<s><!-- &#24494; <![CDATA[ --><?pi &#24494; ?><t>&#24494;</t></s>)"},
        {"emoji, the last character, leading zeros",
         kDecl + R"(<s><t>&#x1F600;&#1114111;&#00024494;&#x0000fffd;</t></s>)"},
        {"no declaration", R"(<s><t>&#24494;</t></s>)"},
        {"entities and a lone ampersand sign", kDecl + R"(<s><t>&amp;#24494; &lt;</t></s>)"},
        {"surrogate reference (not a character)", kDecl + R"(<s><t>&#xD800;</t></s>)"},
        {"U+FFFE (not a character)", kDecl + R"(<s><t>&#xFFFE;</t></s>)"},
        {"past U+10FFFF", kDecl + R"(<s><t>&#x110000;</t></s>)"},
        {"reference without its semicolon", kDecl + R"(<s><t>&#24494</t></s>)"},
        {"upper-case X", kDecl + R"(<s><t>&#X5FAE;</t></s>)"},
        {"reference in a name", kDecl + R"(<s><&#24494;/></s>)"},
        {"reference in a tag outside quotes", kDecl + R"(<s a="1" &#24494;="2"/>)"},
        {"Latin-1 declared (not folded)",
         R"(<?xml version="1.0" encoding="ISO-8859-1"?><s><t>&#233;</t></s>)"},
        {"a DTD", R"(<!DOCTYPE s [<!ENTITY a "&#24494;">]><s>&a;</s>)"},
        {"cut short", kDecl + R"(<s><t>&#24494;)"},
        {"empty", ""},
    };
    for (const auto& [name, doc] : docs) {
        // The reference events come from a single unfolded pass in one piece, since the slice is
        // larger than the document.
        const auto want = events_of(doc, false, doc.size() + 1);
        // Every piece size from one byte to the whole document plus one is tried, so a cut falls
        // at every position inside each reference, quoted value, comment and CDATA section.
        for (std::size_t slice = 1; slice <= doc.size() + 1; ++slice) {
            ASSERT_EQ(events_of(doc, true, slice), want) << name << ", pieces of " << slice;
        }
    }
}

TEST(CharRefFolder, FoldsOnlyWhereItIsSound) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    // Text and quoted attribute values get the referenced character as UTF-8. The input is
    // expected back unchanged for ASCII references, CDATA, comments, unquoted tag text and a
    // UTF-16 declaration.
    const Case cases[] = {
        {"text", kDecl + "<t>&#24494;&#x535A;</t>", kDecl + "<t>微博</t>"},
        {"attribute", kDecl + "<t a=\"&#24494;\" b='&#x1F600;'/>",
         kDecl + "<t a=\"微\" b='\U0001F600'/>"},
        {"ASCII kept", kDecl + "<t>&#60;&#65;</t>", kDecl + "<t>&#60;&#65;</t>"},
        {"CDATA kept", kDecl + "<t><![CDATA[&#24494;]]>&#24494;</t>",
         kDecl + "<t><![CDATA[&#24494;]]>微</t>"},
        {"comment kept", kDecl + "<!--&#24494;--><t/>", kDecl + "<!--&#24494;--><t/>"},
        {"outside quotes kept", kDecl + "<t &#24494;/>", kDecl + "<t &#24494;/>"},
        {"UTF-16 declared", R"(<?xml version="1.0" encoding="UTF-16"?><t>&#24494;</t>)",
         R"(<?xml version="1.0" encoding="UTF-16"?><t>&#24494;</t>)"},
    };
    for (const auto& c : cases) {
        for (std::size_t slice = 1; slice <= c.in.size() + 1; ++slice) {
            // The same output is required at every piece size, so no folding decision may depend
            // on where a cut fell.
            ASSERT_EQ(folded(c.in, slice), c.out) << c.name << ", pieces of " << slice;
        }
    }
}

}  // namespace
