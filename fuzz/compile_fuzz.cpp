// quen-story's compiler on arbitrary source text. Whatever it accepts must decompile, and the
// decompiled source must compile back to the very same bytes.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "story_compiler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view source(reinterpret_cast<const char*>(data), size);
    story::CompileResult r = story::compile(source, "fuzz.story", true);
    for (const auto& d : r.diagnostics) (void)story::format(d);
    if (!r.ok()) return 0;
    const auto& s = r.story;
    fuzz::check(s.adv.size() <= story::kMaxScriptBytes, "a script over 64,000 bytes");
    fuzz::check(s.idx.size() <= story::kMaxTableBytes, "a label table over 2,048 bytes");
    std::string back;
    try {
        back = story::decompile(s.adv, s.idx, s.number);
    } catch (const std::exception&) {
        fuzz::fail("the decompiler refused what the compiler made");
    }
    story::CompileResult again = story::compile(back, "decompiled.story");
    fuzz::check(again.ok(), "the decompiled source does not compile");
    fuzz::check(again.story.adv == s.adv && again.story.idx == s.idx,
                "the decompiled source compiles to other bytes");
    return 0;
}
