// DOS memory: conventional memory, and the blocks of paragraphs that DOS hands out of its arena
// (interrupt 21h functions 48h and 49h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "pc98/state_io.h"

namespace pc98 {

class DosMemory {
public:
    // Conventional memory up to segment end, with an arena of paragraphs first_seg to arena_end.
    DosMemory(uint16_t end, uint16_t first_seg, uint32_t arena_end);

    size_t size() const { return size_; }
    uint8_t& operator[](uint32_t linear) { return bytes_[linear]; }
    // A host pointer to len bytes at a linear address, or nullptr if they do not fit.
    uint8_t* at(uint32_t linear, size_t len);

    std::optional<uint16_t> alloc(uint16_t paragraphs);  // the block's segment, or refused
    bool free(uint16_t seg);
    uint32_t block_bytes(uint16_t seg) const;            // 0 if no block starts at seg

    void save(StateWriter& w) const;
    void load(StateReader& r);   // all or nothing

private:
    struct Block { uint16_t seg; uint16_t paras; };
    struct Free {
        void operator()(uint8_t* p) const { std::free(p); }
    };
    // Zeroed pages from the system: the parts the program never writes take no memory.
    size_t size_;
    std::unique_ptr<uint8_t[], Free> bytes_;
    std::vector<Block> blocks_;  // allocated blocks, sorted by segment
    uint16_t first_seg_;
    uint32_t arena_end_;
};

}  // namespace pc98
