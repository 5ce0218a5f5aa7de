// A fixture for the player's picture tests: a headless machine set up the way start-up leaves
// it (palette area, picture block), on a fresh game folder. The pictures themselves are made by
// support/picture_files.h.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "graphics/picture.h"
#include "support/picture_files.h"
#include "hw.h"
#include "pc98/graphics_driver.h"
#include "support/player_fixture.h"

namespace picture_fixture {

// A host that lets a test look at the machine at every bit of processor work.
class WatchHost : public testing_support::TestHost {
public:
    using TestHost::TestHost;
    std::function<void()> on_spend;
    void spend(pc98::Nanos d) override {
        TestHost::spend(d);
        if (on_spend) on_spend();
    }
};

class PictureTest : public ::testing::Test {
protected:
    void SetUp() override { boot(); }
    void TearDown() override {
        attach_machine(nullptr);
        m.reset();
        host.reset();
        testing_support::reset_player_globals();
    }
    // A fresh machine with the palette area and picture block that start-up sets.
    void boot() {
        attach_machine(nullptr);
        m.reset();
        host = std::make_unique<WatchHost>(nullptr, dir_.string());
        m = std::make_unique<pc98::Machine>(*host, game_.config());
        attach_machine(m.get());
        testing_support::reset_player_globals();
        pc98::FarPtr wa = m->graphics_driver().work_area();
        PaletteArea = pc98::FarPtr{wa.seg, uint16_t(wa.off + pc98::GraphicsDriver::kPaletteOffset)};
        PictureBuffer = *m->dos_alloc(4000);
    }
    // Writes a file of the game folder.
    void write_file(const std::string& name, const Bytes& b) { picture_fixture::write_file(dir_ / name, b); }
    uint8_t* palette_area() { return m->conventional(PaletteArea, 48); }
    // Fills page p with a pattern of every colour.
    void fill_page(int page, int seed) {
        for (int pl = 0; pl < 4; ++pl)
            for (int i = 0; i < 32000; ++i) m->plane(page, pl)[i] = uint8_t(i * (pl + 3) + seed);
    }
    bool pages_equal() {
        for (int pl = 0; pl < 4; ++pl)
            if (std::memcmp(m->plane(0, pl), m->plane(1, pl), 32000) != 0) return false;
        return true;
    }
    testing_support::GameFolder game_{"pictures-" + testing_support::test_folder_tag(), ::testing::TempDir()};
    std::filesystem::path dir_ = game_.path();
    std::unique_ptr<WatchHost> host;
    std::unique_ptr<pc98::Machine> m;
};

}  // namespace picture_fixture
