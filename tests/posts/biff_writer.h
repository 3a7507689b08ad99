// Writes small BIFF8 workbooks record by record, for cases no spreadsheet program
// writes on purpose (broken lengths, odd record orders) and for the import benchmark.
#pragma once

#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-output-stdio.h>
#include <gsf/gsf-utils.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace biff {

using Bytes = std::vector<std::uint8_t>;

// Appends bytes little-endian; every method returns *this, so the calls chain.
struct Body {
    Bytes b;
    Body& u8(unsigned v) {
        b.push_back(static_cast<std::uint8_t>(v));
        return *this;
    }
    // The low byte goes first: 0x1234 is written as 34 12.
    Body& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Body& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    // The double's IEEE bits are copied out and written low byte first, 8 bytes in all.
    Body& f64(double d) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, sizeof bits);
        for (int i = 0; i < 8; ++i) {
            u8(static_cast<unsigned>((bits >> (8 * i)) & 0xFF));
        }
        return *this;
    }
    Body& raw(const Bytes& bytes) {
        b.insert(b.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Body& chars(const std::u16string& s, bool wide) {
        for (char16_t c : s) {
            // In narrow mode only each character's low byte is kept, so strings with characters
            // above 0xFF need wide mode, which needs_wide detects.
            wide ? u16(c) : u8(c & 0xFF);
        }
        return *this;
    }
    // 16-bit count, option byte, characters.
    Body& str16(const std::u16string& s, bool wide = true) {
        return u16(static_cast<unsigned>(s.size())).u8(wide ? 1 : 0).chars(s, wide);
    }
    // 8-bit count, option byte, characters (sheet names).
    Body& str8(const std::u16string& s) {
        return u8(static_cast<unsigned>(s.size())).u8(1).chars(s, true);
    }
};

// A flat byte run of records, each written as a 16-bit id, a 16-bit body length, then the body.
class Stream {
  public:
    void rec(std::uint16_t id, const Body& body) { rec(id, body.b); }
    void rec(std::uint16_t id, const Bytes& body) {
        Body h;
        h.u16(id).u16(static_cast<unsigned>(body.size()));
        bytes.insert(bytes.end(), h.b.begin(), h.b.end());
        bytes.insert(bytes.end(), body.begin(), body.end());
    }
    // This is the offset where the next record's header will start, used with patch_u32 to fill in
    // offsets afterwards.
    std::size_t pos() const { return bytes.size(); }
    void patch_u32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>((v >> (8 * i)) & 0xFF);
        }
    }

    // SST with CONTINUE records of at most `limit` bytes; characters split at a record
    // boundary resume behind an option byte, as the format requires.
    void sst(const std::vector<std::u16string>& strings, std::size_t limit = 8224) {
        // parts[0] becomes the SST body, and each later part becomes one CONTINUE body.
        std::vector<Bytes> parts(1);
        Body head;
        // Both counts at the head of the SST are set to the number of strings.
        head.u32(static_cast<std::uint32_t>(strings.size()))
            .u32(static_cast<std::uint32_t>(strings.size()));
        parts[0] = head.b;
        for (const auto& s : strings) {
            const bool wide = needs_wide(s);
            const std::size_t unit = wide ? 2 : 1;
            // A string's 3-byte header and its first character never straddle parts. With the
            // default limit, a part already at 8221 bytes and a wide string gives 8221 + 3 + 2 =
            // 8226 > 8224, so a new part starts. An empty string needs only its 3 bytes.
            if (parts.back().size() + 3 + (s.empty() ? 0 : unit) > limit) {
                parts.emplace_back();
            }
            Body h;
            h.u16(static_cast<unsigned>(s.size())).u8(wide ? 1 : 0);
            parts.back().insert(parts.back().end(), h.b.begin(), h.b.end());
            std::size_t done = 0;
            while (done < s.size()) {
                // Room is counted in characters, so for wide strings an odd last byte in a part
                // stays unused.
                std::size_t room = (limit - parts.back().size()) / unit;
                if (room == 0) {
                    parts.emplace_back();
                    // A part that continues a string's characters starts with a width byte, which
                    // leaves (limit - 1) / unit characters of room.
                    parts.back().push_back(wide ? 1 : 0);
                    room = (limit - 1) / unit;
                }
                const std::size_t take = std::min(room, s.size() - done);
                Body c;
                c.chars(s.substr(done, take), wide);
                parts.back().insert(parts.back().end(), c.b.begin(), c.b.end());
                done += take;
            }
        }
        // The SST record comes first, followed by its CONTINUE records in order.
        rec(0x00FC, parts[0]);
        for (std::size_t i = 1; i < parts.size(); ++i) {
            rec(0x003C, parts[i]);
        }
    }

    static bool needs_wide(const std::u16string& s) {
        for (char16_t c : s) {
            if (c > 0xFF) {
                return true;
            }
        }
        return false;
    }

    Bytes bytes;
};

// workbook passes 0x0005 for the globals and 0x0010 or 0x0020 for sheets of type 0 or 2; the other
// fields are the same for every BOF.
inline Body bof(unsigned type) {
    Body b;
    b.u16(0x0600).u16(type).u16(0x0DBB).u16(0x07CC).u32(0).u32(0x0206);
    return b;
}

struct Sheet {
    std::u16string name;
    unsigned type = 0;  // 0 worksheet, 2 chart
    Stream records;     // between the sheet's BOF and EOF
};

// Globals (BOF, `globals` records, sheet list, shared strings, EOF), then the sheets.
inline Bytes workbook(const Stream& globals, const std::vector<std::u16string>& shared,
                      const std::vector<Sheet>& sheets) {
    // Every workbook begins with the globals BOF and record 0x0042, then the caller's globals
    // records.
    Stream s;
    s.rec(0x0809, bof(0x0005));
    s.rec(0x0042, Body().u16(1200));
    s.bytes.insert(s.bytes.end(), globals.bytes.begin(), globals.bytes.end());
    std::vector<std::size_t> offsets;
    for (const auto& sheet : sheets) {
        // The +4 skips the record header, so the offset points at the sheet record's first u32.
        // That is written as 0 now and patched once the sheet's position is known.
        offsets.push_back(s.pos() + 4);
        // The sheet record holds the placeholder offset, a zero byte, the sheet type and the name.
        s.rec(0x0085, Body().u32(0).u8(0).u8(sheet.type).str8(sheet.name));
    }
    s.sst(shared);
    s.rec(0x000A, Bytes{});
    for (std::size_t i = 0; i < sheets.size(); ++i) {
        // The patch comes before the sheet's BOF is written, so pos() is exactly where that BOF
        // starts.
        s.patch_u32(offsets[i], static_cast<std::uint32_t>(s.pos()));
        s.rec(0x0809, bof(sheets[i].type == 2 ? 0x0020 : 0x0010));
        s.bytes.insert(s.bytes.end(), sheets[i].records.bytes.begin(),
                       sheets[i].records.bytes.end());
        s.rec(0x000A, Bytes{});
    }
    return s.bytes;
}

// Cell records.
inline Body cell(unsigned row, unsigned col, unsigned xf = 0) {
    // Every cell record starts with row, column and an XF index, which is 0 unless given.
    return Body().u16(row).u16(col).u16(xf);
}
inline void label_sst(Stream& s, unsigned row, unsigned col, std::uint32_t index) {
    // Writes the cell header plus a 32-bit index into the shared strings written by sst.
    s.rec(0x00FD, cell(row, col).u32(index));
}
// The used range (BIFF8 DIMENSIONS): first row, one past the last, first column, one past.
inline void dimensions(Stream& s, std::uint32_t rows, unsigned columns) {
    // Rows take 32 bits and columns 16, followed by a zero u16.
    s.rec(0x0200, Body().u32(0).u32(rows).u16(0).u16(columns).u16(0));
}
inline void number(Stream& s, unsigned row, unsigned col, double v, unsigned xf = 0) {
    // Writes the cell header followed by the 8-byte double.
    s.rec(0x0203, cell(row, col, xf).f64(v));
}

// The stream inside a compound file, as a spreadsheet program stores it.
inline Bytes compound_file(const Bytes& stream, const char* name = "Workbook") {
    // gsf_init runs before any other gsf call, and the memory sink collects the whole compound
    // file.
    gsf_init();
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* container = gsf_outfile_msole_new(sink);
    GsfOutput* child = gsf_outfile_new_child(container, name, FALSE);
    gsf_output_write(child, stream.size(), stream.data());
    gsf_output_close(child);
    g_object_unref(child);
    // The bytes are read only after both the child and the container are closed, so the compound
    // file in the sink is complete.
    gsf_output_close(GSF_OUTPUT(container));
    g_object_unref(container);
    const auto* data = gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink));
    // The bytes are copied out before the sink is released.
    Bytes out(data, data + gsf_output_size(sink));
    g_object_unref(sink);
    return out;
}

}  // namespace biff
