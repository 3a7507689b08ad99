// Threading rule of the .xlsx read. This is the one place it starts a thread of its own
// (a large part's inflating thread belongs to zip_package.cpp, see chunk_pipe.h):
// - The strings are parsed through a package opened anew: one opened package's parts
//   share one source and cannot be read side by side.
// - Until the join, the strings' thread writes only its handler and the grid's text store
//   (with the store's limit); the sheet's thread writes only the grid's cells (with their
//   limits) and lists of its own, and reads neither the store nor a shared string. The
//   grid keeps those two halves apart (cell.h).
// - The thread is joined however the call ends, and it throws nothing: running out of
//   memory there fails the strings' parse, not the process.
#include "posts/xlsx_strings_beside.h"

#include <string>
#include <thread>

namespace pushdesk::xlsx {

std::optional<bool> parse_strings_beside(const zip::Package& package, std::string_view part,
                                         zip::XmlHandler& strings,
                                         const std::function<void()>& read_sheet) {
    const std::string name(part);
    std::optional<bool> parsed;
    std::thread reader([&] {
        try {
            parsed = package.parse(name, strings);
        } catch (...) {
            parsed = false;
        }
    });
    struct Joiner {
        std::thread& thread;
        ~Joiner() {
            if (thread.joinable()) {
                thread.join();
            }
        }
    } joiner{reader};
    read_sheet();
    reader.join();
    return parsed;
}

}  // namespace pushdesk::xlsx
