/*
 * Writes a JSON value recursively: scalars and keys go through the library's own dump, while
 * arrays and objects are written here. Down to the layout's open depth, each member sits on its
 * own line, indented two spaces per level. Deeper containers stay on one line. write_json starts
 * at depth 0 and ends with a line end. Each member of an open container is followed by a row_done
 * call on the output.
 */
#include "cli/json_layout.h"

namespace pushdesk::cli {

namespace {

class Writer {
  public:
    Writer(Output& out, const JsonLayout& layout) : out_(out), layout_(layout) {}

    void value(const JsonDocument& v, int depth, bool blank_when_empty = false) {
        if (!v.is_object() && !v.is_array()) {
            // Indent -1 gives a single line, and the replace handler turns bytes that are not
            // UTF-8 into U+FFFD instead of throwing.
            out_ << v.dump(-1, ' ', false, JsonDocument::error_handler_t::replace);
            return;
        }
        const bool object = v.is_object();
        out_ << (object ? '{' : '[');
        const bool open = depth < layout_.open_depth;
        // For the member the layout names, an empty open array at depth 1 comes out as "[", a line
        // end, then close's line end, indent and "]".
        if (v.empty() && open && blank_when_empty) {
            out_ << '\n';
            close(object, depth);
            return;
        }
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (open) {
                out_ << (first ? "\n" : ",\n");
                indent(depth + 1);
            } else if (!first) {
                out_ << ", ";
            }
            first = false;
            bool blank = false;
            if (object) {
                value(JsonDocument(it.key()), depth + 1);
                out_ << ": ";
                blank = !layout_.blank_when_empty.empty() && it.key() == layout_.blank_when_empty;
            }
            value(it.value(), depth + 1, blank);
            if (open) out_.row_done();
        }
        // An empty container that is not the blank case closes at once, as "[]" or "{}".
        if (open && !v.empty()) {
            close(object, depth);
        } else {
            out_ << (object ? '}' : ']');
        }
    }

  private:
    void indent(int depth) {
        for (int i = 0; i < depth; ++i) out_ << "  ";
    }
    void close(bool object, int depth) {
        out_ << '\n';
        indent(depth);
        out_ << (object ? '}' : ']');
    }

    Output& out_;
    const JsonLayout& layout_;
};

}  // namespace

void write_json(Output& out, const JsonDocument& document, const JsonLayout& layout) {
    Writer(out, layout).value(document, 0);
    out << '\n';
}

}  // namespace pushdesk::cli
