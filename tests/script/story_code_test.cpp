// The table of story commands against the programs that use it: every command item is as long as
// the table says in the bytes the compiler writes, in what the decompiler reads back, and in how
// far the interpreter moves on or refuses to start a cut-off item.
#include <gtest/gtest.h>

#include "graphics/picture.h"
#include "graphics/picture_fixture.h"
#include "hw.h"
#include "pc98/graphics_driver.h"
#include "script/story.h"
#include "script/story_fixture.h"
#include "story/story_code.h"
#include "story_compiler.h"

namespace story_test {
namespace {

// The command with operands of its shape; a label operand and the one answer lead to label.
// Byte operands are 2: story 2 is the other story, picture 2 a picture that exists.
std::string source_line(const story::Command& c, const std::string& label) {
    std::string s = std::string("@") + c.name;
    for (const char* o = c.operands; *o; ++o) {
        switch (*o) {
        case 'n': s += " 2"; break;
        case 'a': s += " 1"; break;
        case 'b': s += " 0"; break;
        case 'o': s += " set"; break;
        case 'c': s += " eq"; break;  // flag 1 is 0: the branch is taken
        case 'w': s += " dark"; break;
        case 'L': s += " " + label; break;
        case 'r': s += "\n- あ -> " + label; break;
        default: ADD_FAILURE() << "operand shape '" << *o << "' of " << c.name; break;
        }
    }
    return s;
}

class StoryCode : public StoryTest {
protected:
    // The picture block and palette area as start-up leaves them, and PIC002.MI3.
    void start_with_picture(const std::string& input) {
        start(input);
        pc98::FarPtr wa = m->graphics_driver().work_area();
        PaletteArea = pc98::FarPtr{wa.seg, uint16_t(wa.off + pc98::GraphicsDriver::kPaletteOffset)};
        PictureBuffer = *m->dos_alloc(4000);
        picture_fixture::write_file(
            "PIC002.MI3", picture_fixture::png_of(picture_fixture::pattern_picture(64, 32, 4, 1)));
    }
};

TEST_F(StoryCode, EveryCommandIsAsLongAsTheTableSays) {
    ASSERT_EQ(story::command_by_number(0), nullptr);
    ASSERT_EQ(story::command_by_number(story::kCommandCount + 1), nullptr);
    for (const story::Command& c : story::kCommands) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(story::command_by_number(uint8_t(c.op)), &c);
        ASSERT_EQ(story::command_by_name(c.name), &c);
        const size_t fixed = story::fixed_bytes(c);

        // The compiler writes the fixed bytes (the choice its record after them).
        auto r = story::compile("@story_number 1\n" + source_line(c, "next") + "\n*next\n",
                                "table.story");
        ASSERT_TRUE(r.ok()) << story::format(r.diagnostics[0]);
        const std::vector<uint8_t>& adv = r.story.adv;
        ASSERT_GE(adv.size(), fixed);
        EXPECT_EQ(adv[0], story::kCommandMark);
        EXPECT_EQ(adv[1], uint8_t(c.op));
        if (!story::has_record(c)) {
            EXPECT_EQ(adv.size(), fixed);
        }
        // The decompiler reads the same item back (the label by its number).
        EXPECT_NE(story::decompile(adv, r.story.idx, 1).find(source_line(c, "L0") + "\n"),
                  std::string::npos);

        // The interpreter goes on after the item, to the label after it or the next item, and
        // finds the mark there; end stops before it, story finds it in the other story.
        start_with_picture("key RETURN\n");  // takes the choice's answer
        write_story(1, source_line(c, "next") + "\n*next\n@flag 200 set 1\n@end\n");
        write_story(2, "@flag 200 set 1\n@end\n");
        ASSERT_TRUE(play(1));
        EXPECT_EQ(FlagBank[200], c.op == story::Op::end ? 0 : 1);
        if (c.op != story::Op::end) {
            EXPECT_EQ(ScriptPos, ScriptLength) << "ended at the last @end";
        }

        // One byte short at the end of the script, the item ends the story where it stands.
        start_with_picture("");
        write_files(1, std::vector<uint8_t>(adv.begin(), adv.begin() + long(fixed) - 1),
                    r.story.idx);
        ASSERT_TRUE(play(1));
        EXPECT_EQ(ScriptPos, 0);
    }
}

}  // namespace
}  // namespace story_test
