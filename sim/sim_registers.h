// Sparse camera register space: address -> bytes, stored as a few contiguous regions.
//
// A region is one std::vector of bytes; writes that touch or adjoin a region grow it, so a 1 MB
// description written in one call is one allocation and every read of it is a lookup plus a copy.
// Bytes outside every region are "unmapped" and read as zero. Addresses are unsigned 64-bit; a
// range that would run past 2^64 - 1 is cut at the top of the space.
#ifndef ZSIM_SIM_REGISTERS_H
#define ZSIM_SIM_REGISTERS_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

namespace zelvar::sim {

class RegisterSpace {
public:
    // Stores size bytes at address, mapping them.
    void Write(uint64_t address, const uint8_t* data, size_t size);
    // Maps size bytes at address and sets them to value.
    void Fill(uint64_t address, size_t size, uint8_t value);
    // Copies size bytes into out; unmapped bytes read as 0.
    void Read(uint64_t address, uint8_t* out, size_t size) const;
    std::vector<uint8_t> Read(uint64_t address, size_t size) const;
    // True when every byte of the range is mapped (an empty range is mapped).
    bool IsMapped(uint64_t address, size_t size) const;
    // Removes the range from the map; it reads as zero afterwards.
    void Unmap(uint64_t address, size_t size);
    void Clear() { regions_.clear(); }
    size_t RegionCount() const { return regions_.size(); }

private:
    // Start address -> bytes. Regions neither overlap nor adjoin.
    std::map<uint64_t, std::vector<uint8_t>> regions_;
};

}  // namespace zelvar::sim

#endif  // ZSIM_SIM_REGISTERS_H
