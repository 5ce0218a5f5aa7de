// Each flag's value followed as a function of the flags at the story's start.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <vector>

#include "pc98/state_io.h"

namespace explore {

// A flag's value: (start[src] AND keep) OR bits when masked, else computed from the start flags
// in deps (deps empty: a constant, the flag's present value).
struct Sym {
    bool masked = true;
    uint8_t src = 0, keep = 0xFF, bits = 0;
    std::bitset<256> deps;
    bool operator==(const Sym&) const = default;
};

struct SymState {
    std::array<Sym, 256> f;
    SymState() { reset(); }
    void reset() {
        for (int i = 0; i < 256; ++i) f[size_t(i)] = identity(i);
    }
    static Sym identity(int i) { return Sym{true, uint8_t(i), 0xFF, 0, {}}; }
    std::bitset<256> deps_of(int a) const {
        std::bitset<256> d;
        const Sym& s = f[size_t(a)];
        if (s.masked) {
            if (s.keep) d.set(s.src);
        } else {
            d = s.deps;
        }
        return d;
    }
    bool constant(int a) const { return deps_of(a).none(); }
    void make_constant(int a, uint8_t v) { f[size_t(a)] = Sym{true, 0, 0, v, {}}; }
    void make_computed(int a, std::bitset<256> d) {
        Sym s;
        s.masked = false;
        s.deps = d;
        f[size_t(a)] = s;
    }
    uint64_t hash(const std::bitset<256>& which) const {
        uint64_t h = 1469598103934665603ull;
        for (int i = 0; i < 256; ++i) {
            if (!which.test(size_t(i))) continue;
            const Sym& s = f[size_t(i)];
            uint64_t v = s.masked ? (uint64_t(s.src) << 16 | uint64_t(s.keep) << 8 | s.bits) | (1ull << 40)
                                  : std::hash<std::bitset<256>>()(s.deps);
            h = (h ^ v) * 1099511628211ull;
        }
        return h;
    }
};

// A SymState kept or sent: only the flags that are not their own start value, a few bytes each,
// so that the many outcomes and choices of a large game cost bytes, not kilobytes, each.
class PackedSym {
public:
    PackedSym() = default;
    explicit PackedSym(const SymState& s);
    SymState unpack() const;
    // f(flag, sym) for every flag that is not its own start value, in the order of the flags.
    void for_each_changed(const std::function<void(int, const Sym&)>& f) const;
    void write(pc98::StateWriter& w) const { w.block(bytes_); }
    static PackedSym read(pc98::StateReader& r);
    size_t size() const { return bytes_.capacity(); }
    bool operator==(const PackedSym&) const = default;

private:
    // Per flag: its number, then 0 and src, keep, bits (masked) or 1 and the 32 bytes of deps.
    std::vector<uint8_t> bytes_;
};

}  // namespace explore
