// States kept as their difference from a reference: back byte for byte, and damaged or mismatched
// bytes refused rather than read past their end.
#include <gtest/gtest.h>

#include <random>

#include "host/packed_state.h"

namespace {

std::vector<uint8_t> noise(size_t n, unsigned seed) {
    std::mt19937 r(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(r());
    return v;
}

TEST(PackedState, BackAsItWasWithAndWithoutAReference) {
    const std::vector<uint8_t> ref = noise(100000, 1);
    std::vector<uint8_t> near = ref;
    for (size_t i : {0ul, 31ul, 32ul, 5000ul, 99999ul}) near[i] ^= 0x5A;  // block edges, the ends
    std::vector<uint8_t> longer = ref;
    longer.resize(100100, 7);
    struct Case {
        const char* name;
        std::vector<uint8_t> state, reference;
    };
    const Case cases[] = {
        {"alone", ref, {}},
        {"same as its reference", ref, ref},
        {"a few bytes apart", near, ref},
        {"longer than its reference", longer, ref},
        {"shorter than its reference", std::vector<uint8_t>(ref.begin(), ref.begin() + 777), ref},
        {"nothing in common", noise(100000, 2), ref},
        {"empty", {}, ref},
    };
    for (const Case& c : cases)
        for (int level : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (level ? ", compressed" : ", stored"));
            const std::vector<uint8_t> packed = host::pack_state(c.state, c.reference, level);
            EXPECT_EQ(host::unpack_state(packed, c.reference), c.state);
        }
    // What sets it apart: a few bytes apart from its reference, it packs small.
    EXPECT_LT(host::pack_state(near, ref, 0).size(), 1000u);
}

TEST(PackedState, DamagedOrMismatchedBytesAreRefused) {
    const std::vector<uint8_t> ref = noise(4096, 3);
    std::vector<uint8_t> state = ref;
    state[100] ^= 1;
    for (int level : {0, 1}) {
        SCOPED_TRACE(level);
        const std::vector<uint8_t> packed = host::pack_state(state, ref, level);
        EXPECT_TRUE(host::unpack_state(packed, std::vector<uint8_t>(ref.begin(), ref.end() - 1)).empty())
            << "another reference";
        for (size_t cut : {size_t(0), size_t(5), size_t(13), packed.size() - 1})
            EXPECT_TRUE(host::unpack_state(std::span(packed).first(cut), ref).empty()) << "cut to " << cut;
        // A run said to lie past the state's end.
        std::vector<uint8_t> bad = packed;
        if (level == 0) {
            bad[13] = 0xFF, bad[14] = 0xFF, bad[15] = 0xFF;
            EXPECT_TRUE(host::unpack_state(bad, ref).empty());
        }
    }
}

}  // namespace
