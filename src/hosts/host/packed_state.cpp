#include "host/packed_state.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace host {

namespace {

// Packed: the state's size (4 bytes), the reference's size (4 bytes, 0 for none), whether what
// follows is compressed (1 byte) and its length (4 bytes), then the state itself or its changed
// runs, each an offset and a length (4 bytes each) and the bytes, as they are or as zlib's stream
// of them. Runs are found in blocks of 32 bytes: a machine state changes in small patches
// (the text drawn, the flags, the counters) and a block compare finds them fast.
constexpr size_t kBlock = 32;
constexpr size_t kHead = 13;
constexpr size_t kMaxState = 64u << 20;

void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
uint32_t get32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

std::vector<uint8_t> runs_against(std::span<const uint8_t> s, std::span<const uint8_t> ref) {
    std::vector<uint8_t> out;
    size_t at = 0;
    while (at < s.size()) {
        auto same = [&](size_t o) {
            const size_t n = std::min(kBlock, s.size() - o);
            return o + n <= ref.size() && std::memcmp(s.data() + o, ref.data() + o, n) == 0;
        };
        if (same(at)) {
            at += kBlock;
            continue;
        }
        size_t end = at + kBlock;
        while (end < s.size() && !same(end)) end += kBlock;
        end = std::min(end, s.size());
        put32(out, uint32_t(at));
        put32(out, uint32_t(end - at));
        out.insert(out.end(), s.begin() + long(at), s.begin() + long(end));
        at = end;
    }
    return out;
}

}  // namespace

std::vector<uint8_t> pack_state(std::span<const uint8_t> state, std::span<const uint8_t> reference, int level) {
    std::vector<uint8_t> body = reference.empty() ? std::vector<uint8_t>(state.begin(), state.end())
                                                  : runs_against(state, reference);
    std::vector<uint8_t> out;
    put32(out, uint32_t(state.size()));
    put32(out, uint32_t(reference.size()));
    out.push_back(level > 0);
    if (level <= 0) {
        put32(out, uint32_t(body.size()));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    }
    uLongf len = compressBound(uLong(body.size()));
    out.resize(kHead + len);
    compress2(out.data() + kHead, &len, body.data(), uLong(body.size()), level);
    out.resize(kHead + len);
    for (int i = 0; i < 4; ++i) out[9 + size_t(i)] = uint8_t(len >> (8 * i));
    out.shrink_to_fit();
    return out;
}

std::vector<uint8_t> unpack_state(std::span<const uint8_t> packed, std::span<const uint8_t> reference) {
    if (packed.size() < kHead || packed[8] > 1 || get32(packed.data() + 9) != packed.size() - kHead) return {};
    const uint32_t size = get32(packed.data()), ref_size = get32(packed.data() + 4);
    if (size > kMaxState || ref_size != reference.size()) return {};
    const bool compressed = packed[8] == 1;
    const std::span<const uint8_t> data = packed.subspan(kHead);
    if (ref_size == 0) {
        if (!compressed) return data.size() == size ? std::vector<uint8_t>(data.begin(), data.end()) : std::vector<uint8_t>{};
        std::vector<uint8_t> s(size);
        uLongf len = size;
        if (uncompress(s.data(), &len, data.data(), uLong(data.size())) != Z_OK || len != size) return {};
        return s;
    }
    // The runs take at most the state and their headers; the stream says how much it holds.
    std::vector<uint8_t> inflated;
    std::span<const uint8_t> body = data;
    if (compressed) {
        inflated.resize(size + size / kBlock * 8 + 64);
        uLongf len = uLongf(inflated.size());
        if (uncompress(inflated.data(), &len, data.data(), uLong(data.size())) != Z_OK) return {};
        inflated.resize(len);
        body = inflated;
    }
    std::vector<uint8_t> s(reference.begin(), reference.begin() + std::min<size_t>(size, reference.size()));
    s.resize(size);
    for (size_t p = 0; p < body.size();) {
        if (p + 8 > body.size()) return {};
        const uint32_t at = get32(&body[p]), n = get32(&body[p + 4]);
        p += 8;
        if (n > body.size() - p || at > size || n > size - at) return {};
        std::memcpy(s.data() + at, &body[p], n);
        p += n;
    }
    return s;
}

}  // namespace host
