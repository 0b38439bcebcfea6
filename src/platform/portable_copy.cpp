// Systems without a kernel copy worth taking or space reserved ahead: the
// buffered loop does it all.
#include "platform/platform.hpp"

namespace sheerdot::platform {

kernel_copy_outcome copy_in_kernel(int /*input*/, int /*output*/, std::uint64_t& /*copied*/) {
    return kernel_copy_outcome::use_the_loop;
}

bool reserve_output_space(int /*input*/, std::uint64_t /*input_position*/, int /*output*/,
                          std::uint64_t /*output_position*/, std::uint64_t& reserved_end) {
    reserved_end = 0;
    return true;
}

bool release_output_space(int /*output*/, std::uint64_t /*length*/) { return true; }

}  // namespace sheerdot::platform
