// One import of a workbook of any supported format into the post list, as a whole
// process: what a user's click costs from a cold start. Prints posts and characters.
#include <cstdio>
#include <string>

#include "posts/import.h"
#include "text/codepage.h"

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
            chars += static_cast<long long>(pushdesk::cp936_to_utf16(list.get_cell(r, c)).size());
        }
    }
    std::printf("%d %lld\n", list.rows(), chars);
    return 0;
}
