// Pieces of small .xlsx packages written by the reader tests, and a look at their cells.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "posts/cell_text.h"
#include "posts/xlsx_reader.h"
#include "zip_writer.h"

namespace xlsxtest {

inline std::string text_at(const pushdesk::CellGrid& grid, int row, int column) {
    return pushdesk::cell_text(grid.cell(row, column), grid.date_1904());
}

inline const char* kContentTypes =
    R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)";

inline std::string rels(
    const std::string& body,
    const char* ns = "http://schemas.openxmlformats.org/package/2006/relationships") {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns=")") + ns +
           "\">" + body + "</Relationships>";
}

inline std::string rel(const char* id, const char* type, const char* target) {
    return std::string("<Relationship Id=\"") + id + "\" Type=\"" + type + "\" Target=\"" + target +
           "\"/>";
}

inline constexpr const char* kOffice =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// The parts zipped into a package in memory, then read as a workbook file would be.
inline std::optional<pushdesk::CellGrid> read_xlsx(
    const std::vector<std::pair<std::string, std::string>>& parts) {
    const auto bytes = ziptest::package(parts);
    return pushdesk::xlsx::read_workbook_memory(bytes.data(), bytes.size());
}

}  // namespace xlsxtest
