/*
 * Packs a SymState into a short run of bytes and back, leaving out the flags that still hold their
 * own start value; for_each_changed is the one decoder of that format, and read checks received
 * bytes so that it can walk them without bounds tests.
 */
#include "sym.h"

namespace explore {

PackedSym::PackedSym(const SymState& s) {
    for (int i = 0; i < 256; ++i) {
        const Sym& x = s.f[size_t(i)];
        if (x == SymState::identity(i)) continue;
        bytes_.push_back(uint8_t(i));
        if (x.masked) {
            bytes_.insert(bytes_.end(), {0, x.src, x.keep, x.bits});
            continue;
        }
        bytes_.push_back(1);
        for (int b = 0; b < 256; b += 8) {
            uint8_t v = 0;
            // Bit k of byte b / 8 stands for start flag b + k: flag 10 sets bit 2 of the second
            // byte.
            for (int k = 0; k < 8; ++k) v = uint8_t(v | (x.deps.test(size_t(b + k)) << k));
            bytes_.push_back(v);
        }
    }
    // size() reports the capacity, so spare room would be counted as well.
    bytes_.shrink_to_fit();
}

void PackedSym::for_each_changed(const std::function<void(int, const Sym&)>& f) const {
    for (size_t p = 0; p < bytes_.size();) {
        const int flag = bytes_[p];
        Sym s;
        if (bytes_[p + 1] == 0) {
            s = Sym{true, bytes_[p + 2], bytes_[p + 3], bytes_[p + 4], {}};
            p += 5;
        } else {
            s.masked = false;
            for (int b = 0; b < 32; ++b)
                for (int k = 0; k < 8; ++k)
                    if (bytes_[p + 2 + size_t(b)] >> k & 1) s.deps.set(size_t(8 * b + k));
            p += 34;
        }
        f(flag, s);
    }
}

SymState PackedSym::unpack() const {
    // A new SymState is all identities, so flags not in the bytes are already right.
    SymState s;
    for_each_changed([&](int flag, const Sym& x) { s.f[size_t(flag)] = x; });
    return s;
}

PackedSym PackedSym::read(pc98::StateReader& r) {
    PackedSym p;
    // At most 256 entries of the longer form, 1 + 1 + 32 bytes each.
    auto b = r.block(256 * 34);
    p.bytes_.assign(b.begin(), b.end());
    // Every entry whole, so that for_each_changed never reads past the end.
    for (size_t at = 0; at < p.bytes_.size();) {
        if (at + 2 > p.bytes_.size() || p.bytes_[at + 1] > 1) throw pc98::StateError("a damaged flag function");
        at += p.bytes_[at + 1] == 0 ? 5 : 34;
        if (at > p.bytes_.size()) throw pc98::StateError("a damaged flag function");
    }
    return p;
}

}  // namespace explore
