// Small zip packages written in memory with libgsf, for package layouts that no
// spreadsheet program writes on purpose.
#pragma once

#include <gsf/gsf-outfile-zip.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ziptest {

// Parts in the given order; names with "/" become folders, as writers store them.
inline std::vector<std::uint8_t> package(
    const std::vector<std::pair<std::string, std::string>>& parts) {
    // libgsf is set up before any of its objects are made.
    gsf_init();
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* root = gsf_outfile_zip_new(sink, nullptr);
    // dirs maps each folder prefix, such as "xl/worksheets", to the outfile made for it, so parts
    // sharing a folder reuse one entry; opened keeps the folders in the order they were made.
    std::map<std::string, GsfOutfile*> dirs;
    std::vector<GsfOutfile*> opened;
    for (const auto& [name, content] : parts) {
        GsfOutfile* dir = root;
        std::string prefix;
        std::size_t start = 0;
        // For "xl/worksheets/sheet1.xml" the prefixes "xl" and then "xl/worksheets" are looked up
        // or made, each under the one before, and start ends on the leaf name "sheet1.xml".
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', start)) {
            prefix = name.substr(0, slash);
            auto it = dirs.find(prefix);
            if (it == dirs.end()) {
                auto* made = GSF_OUTFILE(
                    gsf_outfile_new_child(dir, name.substr(start, slash - start).c_str(), TRUE));
                it = dirs.emplace(prefix, made).first;
                opened.push_back(made);
            }
            dir = it->second;
            start = slash + 1;
        }
        // The leaf is a plain file (FALSE), stored deflated, and is closed and released before the
        // next part.
        GsfOutput* child = gsf_outfile_new_child_full(
            dir, name.substr(start).c_str(), FALSE, "compression-level", GSF_ZIP_DEFLATED, nullptr);
        gsf_output_write(child, content.size(), reinterpret_cast<const guint8*>(content.data()));
        gsf_output_close(child);
        g_object_unref(child);
    }
    // Folders close in reverse order, so a folder is closed before its parent and every folder
    // before the root.
    for (auto it = opened.rbegin(); it != opened.rend(); ++it) {
        gsf_output_close(GSF_OUTPUT(*it));
        g_object_unref(*it);
    }
    gsf_output_close(GSF_OUTPUT(root));
    g_object_unref(root);
    // The bytes belong to the sink, so they are copied out before it is released.
    const auto* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
    std::vector<std::uint8_t> out(data, data + gsf_output_size(sink));
    g_object_unref(sink);
    return out;
}

}  // namespace ziptest
