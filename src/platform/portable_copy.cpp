// Systems without a kernel copy worth taking or space reserved ahead: the
// buffered loop does it all.
#include "platform/platform.hpp"

namespace sheerdot::platform {

kernel_copy_outcome copy_in_kernel(int /*input*/, int /*output*/, std::uint64_t& /*copied*/) {
    return kernel_copy_outcome::use_the_loop;
}

std::uint64_t reserve_output_space(int /*input*/, std::uint64_t /*input_position*/, int /*output*/,
                                   std::uint64_t /*output_position*/) {
    return 0;
}

void release_output_space(int /*output*/, std::uint64_t /*length*/) {}

}  // namespace sheerdot::platform
