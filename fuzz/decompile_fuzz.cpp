// quen-story's decompiler on an arbitrary .ADV/.IDX pair (see fuzz::split_pair). A pair it
// turns into source must compile back to exactly the same two files.
#include <stdexcept>
#include <string>

#include "fuzz/fuzz_support.h"
#include "story_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Pair pair = fuzz::split_pair(data, size);
    std::string source;
    try {
        source = story::decompile(pair.adv, pair.idx, 1);
    } catch (const std::runtime_error&) {
        return 0;  // a pair the player cannot load
    }
    story::CompileResult r = story::compile(source, "decompiled.story");
    fuzz::check(r.ok(), "the decompiled source does not compile");
    fuzz::check(std::equal(r.story.adv.begin(), r.story.adv.end(), pair.adv.begin(), pair.adv.end()) &&
                    std::equal(r.story.idx.begin(), r.story.idx.end(), pair.idx.begin(), pair.idx.end()),
                "the decompiled source compiles to other bytes");
    return 0;
}
