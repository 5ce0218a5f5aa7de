// DOS memory: the block allocator, the interrupt vectors it keeps in low memory, and the host's
// view of conventional memory.
#include "pc98/dos_memory.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "pc98/machine.h"

namespace pc98 {

// Segments count 16-byte paragraphs, so an end of A000h gives A0000h bytes (640 KB). The calloc
// reads size_, which therefore has to stay declared before bytes_.
DosMemory::DosMemory(uint16_t end, uint16_t first_seg, uint32_t arena_end)
    : size_(size_t(end) << 4), bytes_(static_cast<uint8_t*>(std::calloc(size_, 1))), first_seg_(first_seg),
      arena_end_(arena_end) {
    if (!bytes_) throw std::bad_alloc();
}

uint8_t* DosMemory::at(uint32_t lin, size_t len) {
    // Subtracting rather than adding lin and len keeps a huge len from wrapping past the check. A
    // len of 0 at lin == size_ passes and yields the one-past-the-end pointer.
    if (lin > size_ || len > size_ - lin) return nullptr;
    return bytes_.get() + lin;
}

// First fit: at is the start of the gap before block i, and the last pass tries the gap up to
// arena_end_. With blocks at 1000h (20h paragraphs) and 1050h, a request for 30h gets 1020h.
// Inserting at i keeps blocks_ sorted; a request for 0 is refused.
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

// Only a block's exact first segment matches. Gaps are worked out from the remaining blocks, so
// neighbouring free space needs no merging.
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
void Machine::dos_set_vector(uint8_t n, Vector v) {
    vectors_[n] = v;
    // Each distinct handler is listed once and stays listed after its vector is replaced.
    if (v.handler && std::find(handlers_.begin(), handlers_.end(), v.handler) == handlers_.end())
        handlers_.push_back(v.handler);
}

std::optional<uint16_t> Machine::dos_alloc(uint16_t paras) { return dos_mem_.alloc(paras); }
bool Machine::dos_free(uint16_t seg) { return dos_mem_.free(seg); }
uint32_t Machine::dos_block_bytes(uint16_t seg) const { return dos_mem_.block_bytes(seg); }

}  // namespace pc98

namespace pc98 {

void DosMemory::save(StateWriter& w) const {
    // load() reads in this same order: memory, block count, then the blocks.
    w.block(std::span<const uint8_t>(bytes_.get(), size_));
    w.put(uint32_t(blocks_.size()));
    for (const Block& b : blocks_) w.fields(b.seg, b.paras);
}

void DosMemory::load(StateReader& r) {
    std::span<const uint8_t> mem = r.block(size_);
    if (mem.size() != size_)
        throw StateError("the state holds " + std::to_string(mem.size()) + " bytes of conventional memory, this machine " +
                         std::to_string(size_));
    // Each block takes at least one paragraph, so arena_end_ bounds the count before the vector is
    // sized by it.
    uint32_t n = r.get_in<uint32_t>(0, arena_end_, "the count of memory blocks");
    std::vector<Block> blocks(n);
    uint32_t at = first_seg_;
    for (Block& b : blocks) {
        r.fields(b.seg, b.paras);
        // Blocks lie in the arena, in order, apart.
        if (b.seg < at || b.paras == 0 || uint32_t(b.seg) + b.paras > arena_end_)
            throw StateError("a memory block lies outside the arena or over another");
        at = uint32_t(b.seg) + b.paras;
    }
    // Only what differs is written, so that pages the program never used stay untouched.
    constexpr size_t kPage = 4096;
    for (size_t off = 0; off < size_; off += kPage) {
        const size_t n = std::min(kPage, size_ - off);
        if (std::memcmp(bytes_.get() + off, mem.data() + off, n) != 0) std::memcpy(bytes_.get() + off, mem.data() + off, n);
    }
    // Replaced last, after every check that can throw.
    blocks_ = std::move(blocks);
}

}  // namespace pc98
