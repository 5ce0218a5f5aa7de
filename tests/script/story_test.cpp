/*
 * Calls load_story on small files written into the fixture's directory and checks the globals it
 * fills: ScriptImage, LabelTable, ScriptLength and LoadedStory. These keep their contents between
 * loads, so a test can look for bytes left by an earlier story. Each test calls start() before its
 * first load. Failed loads go through fatal_code, which turns the exception into a number to
 * compare.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "hw.h"
#include "script/story.h"
#include "script/story_fixture.h"
#include "shell/fatal.h"

namespace story_test {
namespace {

class LoadStory : public StoryTest {};

// Gives -1 when load_story returns normally, so a load that wrongly succeeds fails the comparison.
// In each failing case below the code equals the story number.
int16_t fatal_code(int n) {
    try {
        load_story(uint8_t(n));
    } catch (const FatalExit& e) {
        EXPECT_EQ(e.message, "Can not read story files.");
        return e.code;
    }
    return -1;
}

TEST_F(LoadStory, NamesAndContents) {
    start();
    write_files(4, {1, 2, 3}, {9, 0});
    write_files(200, {7}, {});
    load_story(4);
    EXPECT_EQ(ScriptImage[0], 1);
    EXPECT_EQ(ScriptImage[2], 3);
    EXPECT_EQ(LabelTable[0], 9);
    EXPECT_EQ(ScriptLength, 3);
    EXPECT_EQ(LoadedStory, 4);
    load_story(200);  // STORY200.ADV
    EXPECT_EQ(ScriptImage[0], 7);
    EXPECT_EQ(ScriptImage[1], 2);   // the longer story's tail stays
    EXPECT_EQ(LabelTable[0], 9);    // and so do its labels
    EXPECT_EQ(ScriptLength, 1);
    // DOS finds a name whatever its case on disk.
    std::ofstream(dir / "story00.adv") << "ab";
    std::ofstream(dir / "Story00.Idx") << "";
    load_story(0);
    EXPECT_EQ(ScriptImage[0], 'a');
    EXPECT_EQ(ScriptLength, 2);
}

TEST_F(LoadStory, SizeLimits) {
    start();
    write_files(1, std::vector<uint8_t>(64000, 0x22), std::vector<uint8_t>(2048, 0x11));
    load_story(1);
    EXPECT_EQ(ScriptLength, 64000);
    EXPECT_EQ(LabelTable[2047], 0x11);
    // One byte over the size accepted above.
    write_files(2, std::vector<uint8_t>(64001, 0x22), {});
    EXPECT_EQ(fatal_code(2), 2);
    write_files(3, {1}, std::vector<uint8_t>(2049, 0));
    EXPECT_EQ(fatal_code(3), 3);
}

TEST_F(LoadStory, MissingFiles) {
    start();
    EXPECT_EQ(fatal_code(5), 5);
    write_files(6, {1, 2}, {});
    std::filesystem::remove(dir / "STORY06.IDX");
    EXPECT_EQ(fatal_code(6), 6);
    EXPECT_EQ(ScriptImage[1], 2);  // the script was loaded before the table failed
}

}  // namespace
}  // namespace story_test
