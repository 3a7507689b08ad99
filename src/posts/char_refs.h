// Numeric character references outside ASCII (&#24494; or &#x5FAE;) written out as UTF-8
// before the XML parser sees them. Some writers store every Chinese character that way,
// eight bytes each; expat then reports each as a piece of character data of its own, and
// a large sheet spends most of its parse there. The folding keeps the document's
// meaning: only references in text and attribute values are folded, only to characters
// XML allows, never inside CDATA, comments, processing instructions or declarations, and
// only in documents in UTF-8. Everything else passes through for the parser to judge.
#pragma once

#include <string>
#include <string_view>

namespace pushdesk::zip {

class CharRefFolder {
  public:
    // Appends the folded form of `in` to `out`. The bytes at the end of `in` that may
    // still be part of a reference or a marker are held back for the next call; `last`
    // says that no more input follows, and then everything is given out.
    void fold(std::string_view in, bool last, std::string& out);

    struct Cursor;

  private:
    enum class State { content, tag, attr_double, attr_single, cdata, comment, pi, decl };

    void decide(std::string_view head);
    // Handles the '&' at `at`; gives the position after what it consumed, or npos when
    // the rest is held back for the next call.
    std::size_t reference(std::string_view w, std::size_t at, bool last, Cursor& out);

    State state_ = State::content;
    bool decided_ = false;
    bool enabled_ = true;
    std::string held_;
    std::string work_;
};

}  // namespace pushdesk::zip
