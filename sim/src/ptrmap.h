// A map from pointers to small values with open addressing: lookups,
// insertions and removals allocate nothing once the table has grown, so the
// host's accounting of memory blocks costs little beside the block itself.
#pragma once

#include <cstdint>
#include <vector>

namespace sim::detail {

// Finds a slot by hashing the pointer and stepping onward until the key or an empty slot turns up,
// so a removal leaves a tombstone to keep the keys beyond it reachable. put rebuilds the table
// through grow before more than three quarters of the slots are used, which leaves each walk an
// empty slot to stop at. Even a put that replaces a value may move the table, so a pointer from
// find must not be kept across one.
template <class V>
class PtrMap {
public:
    V *find(const void *key)
    {
        // Null and the tombstone mark the table's own slots: never keys.
        if (slots_.empty() || is_mark(key)) [[unlikely]]
            return nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            Slot &s = slots_[i];
            if (s.key == key)
                return &s.value;
            if (s.key == nullptr)
                return nullptr;
        }
    }

    // Inserts or replaces.
    void put(const void *key, const V &value)
    {
        if ((used_ + 1) * 4 > slots_.size() * 3)
            grow();
        Slot *tomb = nullptr;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            Slot &s = slots_[i];
            if (s.key == key) {
                s.value = value;
                return;
            }
            // The walk goes on past a tombstone, since the key may still sit further along;
            // filling the tombstone at once could store the key twice.
            if (s.key == tombstone() && !tomb)
                tomb = &s;
            if (s.key == nullptr) {
                Slot &target = tomb ? *tomb : s;
                // A reused tombstone is already counted in used_.
                if (!tomb)
                    ++used_;
                target.key = key;
                target.value = value;
                ++size_;
                return;
            }
        }
    }

    bool erase(const void *key)
    {
        if (slots_.empty() || is_mark(key)) [[unlikely]]
            return false;
        for (size_t i = home(key);; i = (i + 1) & mask()) {
            Slot &s = slots_[i];
            if (s.key == key) {
                s.key = tombstone();
                --size_;
                return true;
            }
            if (s.key == nullptr)
                return false;
        }
    }

    template <class F>
    void for_each(F &&f) const
    {
        for (const Slot &s : slots_) {
            if (s.key && s.key != tombstone())
                f(const_cast<void *>(s.key), s.value);
        }
    }

    size_t size() const { return size_; }

    void clear()
    {
        slots_.clear();
        size_ = used_ = 0;
    }

private:
    struct Slot {
        const void *key = nullptr;
        V value{};
    };

    static const void *tombstone() { return reinterpret_cast<const void *>(uintptr_t{1}); }
    static bool is_mark(const void *key) { return reinterpret_cast<uintptr_t>(key) <= uintptr_t{1}; }
    size_t mask() const { return slots_.size() - 1; }
    size_t home(const void *key) const
    {
        // The low bits of a product depend only on the low bits of the key, so the index is taken
        // from the upper half.
        uint64_t h = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 32) & mask();
    }

    void grow()
    {
        std::vector<Slot> old = std::move(slots_);
        size_t cap = old.empty() ? 64 : old.size();
        // With 64 slots, the 49th used one brings the table here: 16 or more live entries double
        // it to 128, fewer keep 64 and only shed the tombstones.
        if (size_ * 2 >= cap / 2)
            cap *= 2;
        slots_.assign(cap, Slot{});
        size_ = used_ = 0;
        for (const Slot &s : old) {
            if (s.key && s.key != tombstone())
                put(s.key, s.value);
        }
    }

    std::vector<Slot> slots_;
    size_t size_ = 0;  // live entries
    size_t used_ = 0;  // live entries and tombstones
};

}  // namespace sim::detail
