// The MI3 picture format: a PNG file in indexed colour (placeholder decoder; refuses everything
// until the PNG decoder lands).
#include "pc98/graphics_driver.h"

namespace pc98 {

bool decode_mi3(std::span<const uint8_t>, DecodedPicture&) { return false; }

}  // namespace pc98
