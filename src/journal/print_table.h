// A table keyed by prints, for looking at a whole sheet against the journal. A print is a
// hash already, so its first eight bytes serve as its key and place it, and an entry lies
// in its slot: a probe costs one cache miss, where an index into a list of entries cost
// two (a sheet's rows look up in no order the table knows). Two prints that differ only
// after their first eight bytes count as one; for a sheet and a journal of 65,000 prints
// each that chance is about 2^-32 x 65,000², one in four billion.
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
    explicit PrintTable(std::size_t expected = 0) : slots_(slots_for(expected)) {}

    // The print's value, value-initialised when the print is new.
    Value& operator[](const Print& print) {
        const std::uint64_t key = key_of(print);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = key & mask;; i = (i + 1) & mask) {
            Slot& slot = slots_[i];
            if (slot.key == key) return slot.value;
            if (slot.key == 0) {
                if (2 * (used_ + 1) > slots_.size()) {
                    grow();
                    return (*this)[print];
                }
                ++used_;
                slot.key = key;
                return slot.value;
            }
        }
    }

    // nullptr when the print is not in the table.
    const Value* find(const Print& print) const {
        const std::uint64_t key = key_of(print);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = key & mask;; i = (i + 1) & mask) {
            if (slots_[i].key == key) return &slots_[i].value;
            if (slots_[i].key == 0) return nullptr;
        }
    }

    std::size_t size() const { return used_; }

  private:
    struct Slot {
        std::uint64_t key = 0;  // 0 for a free slot
        Value value{};
    };

    // A print whose first eight bytes are zero takes the key 1, as if they were 1.
    static std::uint64_t key_of(const Print& print) {
        std::uint64_t key = 0;
        std::memcpy(&key, print.data(), sizeof key);
        return key != 0 ? key : 1;
    }

    static std::size_t slots_for(std::size_t prints) {
        std::size_t slots = 16;
        while (slots < 2 * prints) slots *= 2;
        return slots;
    }

    // At most half the slots are taken, so a probe ends soon at a free one.
    void grow() {
        std::vector<Slot> old(2 * slots_.size());
        old.swap(slots_);
        const std::size_t mask = slots_.size() - 1;
        for (const Slot& slot : old) {
            if (slot.key == 0) continue;
            std::size_t i = slot.key & mask;
            while (slots_[i].key != 0) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

}  // namespace pushdesk::journal
