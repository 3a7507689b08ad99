// The large parts of a workbook (the shared strings, the sheet, the .ods content) are
// plain XML: elements, attributes, text and the five entities, in UTF-8, with no DTD,
// comments, CDATA or processing instructions in the body. PlainXml reads that plain form
// straight into an XmlHandler, several times faster than expat, and tells the handler
// exactly what expat would. Wherever a document leaves that form, or might be malformed,
// it stops at a clean place and hands the rest to expat, with the start tags of the
// elements still open, so that expat judges everything PlainXml does not.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "posts/xml_driver.h"

namespace pushdesk::zip {

class PlainXml {
  public:
    explicit PlainXml(XmlHandler& handler) : handler_(handler) {}

    enum class Step {
        more,         // give the next piece
        finished,     // the document ended well, or the handler is done
        handed_over,  // expat must go on: give it frame(), then rest(), then the pieces left
    };
    // Takes the document piece by piece, `last` on the final one.
    Step feed(std::string_view piece, bool last);

    // After handed_over: start tags that put expat where PlainXml stopped (the open
    // elements as written, or a stand-in root once the root has closed), whose own events
    // are not to be reported; and the bytes PlainXml had not read.
    const std::string& frame() const { return frame_; }
    std::string_view rest() const { return rest_; }

  private:
    struct Binding {
        std::string prefix;  // "" for the default namespace
        std::string uri;
        std::size_t shadows;  // the binding of the same prefix it hides, or npos
    };
    // Names of one start tag, to find one given twice in time linear in their number:
    // compared one by one while few, then through an open-addressing table of indices
    // (no allocation per name).
    struct NameSet {
        std::vector<std::string_view> names;
        std::vector<std::uint32_t> slots;  // index + 1 into names; 0 is free
        void clear() {
            names.clear();
            slots.clear();
        }
    };
    struct Attribute {
        std::size_t value_at;  // offset in values_
        std::string_view raw_name;
        std::string_view prefix;
        std::string_view local;
    };

    // Reads what can be read of `doc` (whose bytes up to `end` are whole); gives where it
    // stopped, and sets handed_over_ or finished_.
    std::size_t scan(std::string_view doc, std::size_t end, bool last);
    bool declaration(std::string_view doc, std::size_t& at);
    // The text from `at` up to `end` (no '<' inside): false when it is not plain.
    bool text(std::string_view doc, std::size_t at, std::size_t end);
    // A start tag at `at`; gives the position after it, or npos when it is not plain.
    std::size_t start_tag(std::string_view doc, std::size_t at, std::size_t end);
    std::size_t end_tag(std::string_view doc, std::size_t at, std::size_t end);
    // Appends the attribute value `raw` decoded and normalised; false when not plain.
    bool attribute_value(std::string_view raw, std::string& out);
    const std::string* uri_of(std::string_view prefix) const;
    void bind(std::string_view prefix, std::string_view uri);
    void pop_bindings(std::size_t keep);
    static bool new_name(std::string_view name, NameSet& seen);
    // Where a text with no tag after it yet can be cut and reported.
    static std::size_t text_end(std::string_view doc);
    void hand_over(std::string_view doc, std::size_t at);

    XmlHandler& handler_;
    std::string carry_;     // bytes held back until the next piece makes them whole
    bool started_ = false;  // past the declaration's place
    bool root_seen_ = false;
    bool finished_ = false;
    bool handed_over_ = false;

    // The open elements: their start tags end to end in open_tags_, where each begins
    // and how many namespace bindings each made.
    std::string open_tags_;
    std::vector<std::size_t> tag_starts_;
    std::vector<int> bindings_made_;
    std::vector<Binding> bindings_;
    struct PrefixHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const {
            return std::hash<std::string_view>{}(s);
        }
    };
    // Each prefix in scope and the binding that holds for it.
    std::unordered_map<std::string, std::size_t, PrefixHash, std::equal_to<>> in_scope_;

    // Per start tag, kept to reuse their memory.
    std::vector<Attribute> attributes_;
    std::string names_;
    std::vector<std::size_t> name_offsets_;
    std::string values_;
    std::vector<const char*> pointers_;
    NameSet raw_seen_;
    NameSet expanded_seen_;
    std::string text_;

    std::string prolog_;  // what was read before the root: byte order mark, declaration, space
    std::string frame_;
    std::string rest_;
};

}  // namespace pushdesk::zip
