// One import of a workbook of any supported format into the post list, as a whole
// process: what a user's click costs from a cold start. Prints posts and characters.
#include <cstdio>
#include <string>
#include <string_view>

#include "posts/import.h"
#include "text/text_rules.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WORKBOOK\n", argv[0]);
        return 2;
    }
    pushdesk::PostList list;
    pushdesk::NullEventPump pump;
    pushdesk::import_posts_from(list, pump, argv[1]);
    long long chars = 0;
    for (int r = 0; r < list.rows(); ++r) {
        for (int c = 0; c < 4; ++c) {
            // Characters, as the Python readers count them, without copying the cell.
            const std::string_view text = list.cell_view(r, c);
            for (std::size_t pos = 0; pos < text.size(); ++chars) {
                pos += pushdesk::char_length_at(text, pos);
            }
        }
    }
    std::printf("%d %lld\n", list.rows(), chars);
    return 0;
}
