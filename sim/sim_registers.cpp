/*
 * Implements a sparse 64-bit address space as an ordered map from start address to byte vector.
 * Writes merge every region they overlap or adjoin into one, and an unmap splits regions again, so
 * two neighbours are always separated by at least one unmapped byte. The mapping test relies on
 * that gap when it looks at a single region. The operations find their starting region with an
 * upper_bound lookup, stepping back one where an earlier region may reach into the range.
 */
#include "sim_registers.h"

#include <string.h>

#include <iterator>

namespace zelvar::sim {

namespace {

// Number of bytes of [address, address + size) that lie inside the 64-bit space.
size_t ClampSize(uint64_t address, size_t size) {
    // Returning early keeps size - 1 below from wrapping.
    if (size == 0) return 0;
    const uint64_t room = UINT64_MAX - address;  // bytes after the first one
    // Four bytes below the top, room is 3, so a request for 16 bytes is cut to 4. The sum cannot
    // overflow: at address 0 room is the largest 64-bit value and this branch is not taken.
    if (static_cast<uint64_t>(size - 1) > room) return static_cast<size_t>(room) + 1;
    return size;
}

// Last address of a non-empty region.
uint64_t LastOf(uint64_t start, const std::vector<uint8_t>& bytes) { return start + (bytes.size() - 1); }

}  // namespace

void RegisterSpace::Write(uint64_t address, const uint8_t* data, size_t size) {
    size = ClampSize(address, size);
    if (size == 0) return;
    const uint64_t last = address + (size - 1);

    // Fast path: the range lies inside one region.
    auto it = regions_.upper_bound(address);
    // Only the last region starting at or before address can contain it, since regions do not
    // overlap.
    if (it != regions_.begin()) {
        auto prev = std::prev(it);
        if (last <= LastOf(prev->first, prev->second)) {
            memcpy(prev->second.data() + (address - prev->first), data, size);
            return;
        }
    }

    // General case: merge every region that overlaps or adjoins [address, last].
    uint64_t newStart = address;
    uint64_t newLast = last;
    auto first = regions_.upper_bound(address);
    if (first != regions_.begin()) {
        auto prev = std::prev(first);
        const uint64_t prevLast = LastOf(prev->first, prev->second);
        // A region ending exactly one byte before the write counts too: with 0x100 to 0x10F
        // mapped, a 16-byte write at 0x110 yields one region of 32 bytes at 0x100.
        if (prevLast >= address || prevLast + 1 == address) first = prev;
    }
    auto end = first;
    // The test for the top address comes first because last + 1 would wrap to 0 there and miss the
    // regions to be merged.
    while (end != regions_.end() && (last == UINT64_MAX || end->first <= last + 1)) {
        const uint64_t regionLast = LastOf(end->first, end->second);
        if (end->first < newStart) newStart = end->first;
        if (regionLast > newLast) newLast = regionLast;
        ++end;
    }

    if (first != end && first->first == newStart) {
        // Grow the first region in place (the common case: appending).
        std::vector<uint8_t> bytes = std::move(first->second);
        bytes.resize(static_cast<size_t>(newLast - newStart) + 1, 0);
        for (auto m = std::next(first); m != end; ++m) {
            memcpy(bytes.data() + (m->first - newStart), m->second.data(), m->second.size());
        }
        // The new data goes in after the old regions, so it wins wherever they overlap.
        memcpy(bytes.data() + (address - newStart), data, size);
        auto after = regions_.erase(first, end);
        regions_.emplace_hint(after, newStart, std::move(bytes));
        return;
    }

    std::vector<uint8_t> bytes(static_cast<size_t>(newLast - newStart) + 1, 0);
    for (auto m = first; m != end; ++m) {
        memcpy(bytes.data() + (m->first - newStart), m->second.data(), m->second.size());
    }
    memcpy(bytes.data() + (address - newStart), data, size);
    auto after = regions_.erase(first, end);
    regions_.emplace_hint(after, newStart, std::move(bytes));
}

void RegisterSpace::Fill(uint64_t address, size_t size, uint8_t value) {
    size = ClampSize(address, size);
    if (size == 0) return;
    std::vector<uint8_t> bytes(size, value);
    Write(address, bytes.data(), size);
}

void RegisterSpace::Read(uint64_t address, uint8_t* out, size_t size) const {
    if (size == 0) return;
    // The whole buffer is cleared before the size is cut, so bytes past the top of the space also
    // come back as zero.
    memset(out, 0, size);
    size = ClampSize(address, size);
    const uint64_t last = address + (size - 1);
    auto it = regions_.upper_bound(address);
    if (it != regions_.begin()) --it;
    for (; it != regions_.end() && it->first <= last; ++it) {
        const uint64_t regionLast = LastOf(it->first, it->second);
        // Only the region stepped back to can end before the range.
        if (regionLast < address) continue;
        const uint64_t from = it->first > address ? it->first : address;
        const uint64_t to = regionLast < last ? regionLast : last;
        memcpy(out + (from - address), it->second.data() + (from - it->first),
               static_cast<size_t>(to - from) + 1);
    }
}

std::vector<uint8_t> RegisterSpace::Read(uint64_t address, size_t size) const {
    std::vector<uint8_t> bytes(size, 0);
    Read(address, bytes.data(), size);
    return bytes;
}

bool RegisterSpace::IsMapped(uint64_t address, size_t size) const {
    if (size == 0) return true;
    // A range that runs past the top is never fully mapped.
    if (ClampSize(address, size) != size) return false;
    const uint64_t last = address + (size - 1);
    auto it = regions_.upper_bound(address);
    if (it == regions_.begin()) return false;
    --it;
    // Regions never adjoin, so the whole range must lie in this one.
    return last <= LastOf(it->first, it->second) && address >= it->first;
}

void RegisterSpace::Unmap(uint64_t address, size_t size) {
    size = ClampSize(address, size);
    if (size == 0) return;
    const uint64_t last = address + (size - 1);
    auto it = regions_.upper_bound(address);
    if (it != regions_.begin()) --it;
    while (it != regions_.end() && it->first <= last) {
        const uint64_t start = it->first;
        const uint64_t regionLast = LastOf(start, it->second);
        if (regionLast < address) {
            ++it;
            continue;
        }
        // The bytes are taken out before the node is erased, as up to two pieces of them may go
        // back in. Unmapping 0x40 bytes at 0x140 from a region 0x100 to 0x1FF leaves 0x100 to
        // 0x13F and 0x180 to 0x1FF.
        std::vector<uint8_t> bytes = std::move(it->second);
        it = regions_.erase(it);
        if (regionLast > last) {
            // Keep the tail behind the range.
            std::vector<uint8_t> tail(bytes.begin() + static_cast<ptrdiff_t>(last + 1 - start), bytes.end());
            // The iterator now stands on the tail, which starts beyond last, so the loop ends.
            it = regions_.emplace_hint(it, last + 1, std::move(tail));
        }
        if (start < address) {
            bytes.resize(static_cast<size_t>(address - start));
            regions_.emplace(start, std::move(bytes));
        }
    }
}

}  // namespace zelvar::sim
