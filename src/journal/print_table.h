// A table keyed by prints, for looking at a whole sheet against the journal: a print is a
// hash already, so its first bytes place it, and an entry costs no allocation of its own.
// A set or map of strings costs an allocation per print and a chain of cache misses per
// probe.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "journal/journal.h"

namespace pushdesk::journal {

template <class Value>
class PrintTable {
  public:
    // Room for `expected` prints without growing.
    explicit PrintTable(std::size_t expected = 0) {
        entries_.reserve(expected);  // room only: a page is touched when an entry lands on it
        resize(slots_for(expected));
    }

    // The print's value, value-initialised when the print is new.
    Value& operator[](const Print& print) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = place(print) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) {
                if (2 * (entries_.size() + 1) > slots_.size()) {
                    resize(2 * slots_.size());
                    return (*this)[print];
                }
                entries_.push_back({print, Value{}});
                slots_[i] = static_cast<std::uint32_t>(entries_.size());
                return entries_.back().value;
            }
            Entry& e = entries_[slots_[i] - 1];
            if (e.print == print) return e.value;
        }
    }

    // nullptr when the print is not in the table.
    const Value* find(const Print& print) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = place(print) & mask;; i = (i + 1) & mask) {
            if (slots_[i] == 0) return nullptr;
            const Entry& e = entries_[slots_[i] - 1];
            if (e.print == print) return &e.value;
        }
    }

    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        Print print;
        Value value;
    };

    static std::size_t slots_for(std::size_t prints) {
        std::size_t slots = 16;
        while (slots < 2 * prints) slots *= 2;
        return slots;
    }

    static std::uint64_t place(const Print& print) {
        std::uint64_t place = 0;
        std::memcpy(&place, print.data(), sizeof place);
        return place;
    }

    // At most half the slots are taken, so a probe ends soon at a free one.
    void resize(std::size_t slots) {
        slots_.assign(slots, 0);
        const std::size_t mask = slots - 1;
        for (std::size_t k = 0; k < entries_.size(); ++k) {
            std::size_t i = place(entries_[k].print) & mask;
            while (slots_[i] != 0) i = (i + 1) & mask;
            slots_[i] = static_cast<std::uint32_t>(k + 1);
        }
    }

    std::vector<std::uint32_t> slots_;  // an entry's index + 1, 0 for a free slot
    std::vector<Entry> entries_;
};

}  // namespace pushdesk::journal
