// The picture decoder on an arbitrary file, then the driver's load and draw of the same file
// into page 0 of a machine kept for the whole process.
#include <memory>

#include "fuzz/fuzz_support.h"
#include "pc98/graphics_driver.h"

namespace {

// The host stands before the machine because the machine is built on it; members are destroyed in
// reverse order, so the host outlives the machine.
struct Rig {
    fuzz::FuzzHost host{INT64_MAX, INT64_MAX, INT64_MAX, INT64_MAX};
    std::unique_ptr<pc98::Machine> m;
    uint16_t block = 0;
    Rig() {
        pc98::MachineConfig cfg;
        cfg.music = false;
        m = std::make_unique<pc98::Machine>(host, fuzz::game_config(cfg));
        auto b = m->dos_alloc(4000);
        if (!b) fuzz::fail("no picture block");
        block = *b;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Rig rig;
    pc98::DecodedPicture pic;
    if (pc98::decode_mi3({data, size}, pic)) {
        fuzz::check(pic.x >= 0 && pic.y >= 0 && pic.width > 0 && pic.height > 0, "empty or negative picture");
        // An edge that just touches the screen's passes: x = kWidth - 8 with width 8 gives kWidth.
        fuzz::check(pic.x + pic.width <= pc98::kWidth && pic.y + pic.height <= pc98::kHeight,
                    "picture outside the screen");
        fuzz::check(pic.indices.size() == size_t(pic.width) * size_t(pic.height), "wrong number of pixels");
        fuzz::check(pic.colours >= 1 && pic.colours <= 16, "more than 16 colours");
        for (uint8_t i : pic.indices) fuzz::check(i < 16, "a colour index above 15");
        for (const auto& e : pic.palette) fuzz::check(e.r.v < 16 && e.g.v < 16 && e.b.v < 16, "a level above 15");
    }
    // Written whatever the decoder said, so that the driver also meets files that do not decode.
    fuzz::write_file("PIC000.MI3", {data, size});
    if (rig.m->graphics_driver().load_picture("PIC000.MI3", rig.block)) {
        bool drawn = rig.m->graphics_driver().draw(rig.block);
        // The draw must succeed exactly when the file is within kPictureMax and decodes, so a
        // loaded file may fail to draw without a finding. For a larger file the decoder is not
        // asked again and the draw has to fail.
        fuzz::check(drawn == (size <= pc98::GraphicsDriver::kPictureMax && pc98::decode_mi3({data, size}, pic)),
                    "the draw and the decoder disagree");
    }
    return 0;
}
