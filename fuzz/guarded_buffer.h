// A buffer whose bytes past its size are poisoned for AddressSanitizer, so
// that a read or write one byte past the end is reported for every size, 0
// included (ASan itself hands out one addressable byte for a 0-byte
// allocation). The content starts as kUntouched bytes.
#ifndef ZELVAR_FUZZ_GUARDED_BUFFER_H
#define ZELVAR_FUZZ_GUARDED_BUFFER_H

#include <sanitizer/asan_interface.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

namespace zfuzz {

const uint8_t kUntouched = 0xCC;

class GuardedBuffer {
public:
    explicit GuardedBuffer(size_t size) : size_(size), block_(new uint8_t[size + kGuard]) {
        memset(block_, kUntouched, size);
        ASAN_POISON_MEMORY_REGION(block_ + size, kGuard);
    }
    ~GuardedBuffer() {
        ASAN_UNPOISON_MEMORY_REGION(block_ + size_, kGuard);
        delete[] block_;
    }
    GuardedBuffer(const GuardedBuffer&) = delete;
    GuardedBuffer& operator=(const GuardedBuffer&) = delete;

    uint8_t* bytes() { return block_; }
    const uint8_t* bytes() const { return block_; }
    char* text() { return reinterpret_cast<char*>(block_); }
    size_t size() const { return size_; }

    bool Untouched() const {
        for (size_t i = 0; i < size_; ++i) {
            if (block_[i] != kUntouched) return false;
        }
        return true;
    }
    // Length of the NUL-terminated text, or size() when no NUL is inside.
    size_t TextLength() const { return strnlen(reinterpret_cast<const char*>(block_), size_); }

private:
    static const size_t kGuard = 64;
    size_t size_;
    uint8_t* block_;
};

}  // namespace zfuzz

#endif
