// DOS memory: the block allocator, the interrupt vectors it keeps in low memory, and the host's
// view of conventional memory.
#include "pc98/dos_memory.h"

#include <algorithm>

#include "pc98/machine.h"

namespace pc98 {

uint8_t* DosMemory::at(uint32_t lin, size_t len) {
    if (lin > bytes_.size() || len > bytes_.size() - lin) return nullptr;
    return bytes_.data() + lin;
}

std::optional<uint16_t> DosMemory::alloc(uint16_t paras) {
    uint32_t at = first_seg_;
    for (size_t i = 0; i <= blocks_.size(); ++i) {
        uint32_t limit = i < blocks_.size() ? blocks_[i].seg : arena_end_;
        if (limit >= at && limit - at >= paras && paras > 0) {
            blocks_.insert(blocks_.begin() + long(i), Block{uint16_t(at), paras});
            return uint16_t(at);
        }
        if (i < blocks_.size()) at = uint32_t(blocks_[i].seg) + blocks_[i].paras;
    }
    return std::nullopt;
}

bool DosMemory::free(uint16_t seg) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) { return b.seg == seg; });
    if (it == blocks_.end()) return false;
    blocks_.erase(it);
    return true;
}

uint32_t DosMemory::block_bytes(uint16_t seg) const {
    for (const Block& b : blocks_)
        if (b.seg == seg) return uint32_t(b.paras) << 4;
    return 0;
}

uint8_t* Machine::conventional(FarPtr p, size_t len) { return dos_mem_.at(p.linear(), len); }

Vector Machine::dos_get_vector(uint8_t n) const { return vectors_[n]; }
void Machine::dos_set_vector(uint8_t n, Vector v) { vectors_[n] = v; }

std::optional<uint16_t> Machine::dos_alloc(uint16_t paras) { return dos_mem_.alloc(paras); }
bool Machine::dos_free(uint16_t seg) { return dos_mem_.free(seg); }
uint32_t Machine::dos_block_bytes(uint16_t seg) const { return dos_mem_.block_bytes(seg); }

}  // namespace pc98
