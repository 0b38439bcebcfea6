// Systems that set no space aside ahead of the writes: the output grows
// with the bytes written.
#include <cstdint>

#include "platform/platform.hpp"

namespace sheerdot::platform {

bool reserve_output_space(int /*input*/, std::uint64_t /*input_position*/, int /*output*/,
                          std::uint64_t /*output_position*/, std::uint64_t& reserved_end) {
    reserved_end = 0;
    return true;
}

bool release_output_space(int /*output*/, std::uint64_t /*length*/) { return true; }

}  // namespace sheerdot::platform
