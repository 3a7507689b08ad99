// libgsf set-up shared by the workbook readers.
#pragma once

#include <gsf/gsf-infile.h>
#include <gsf/gsf-input.h>

#include <memory>

namespace pushdesk {

// Starts libgsf once per process and routes the log of libgsf and of the GLib layers
// under it through a quiet handler: a damaged workbook is an ordinary input, and the
// import reports nothing, so nothing may land on the terminal either.
void init_gsf();

struct GObjectUnref {
    void operator()(void* object) const;
};
using GsfInputPtr = std::unique_ptr<GsfInput, GObjectUnref>;
using GsfInfilePtr = std::unique_ptr<GsfInfile, GObjectUnref>;

}  // namespace pushdesk
