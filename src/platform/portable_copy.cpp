// Systems without a kernel copy worth taking: the buffered loop does it
// all.
#include <cstdint>

#include "platform/platform.hpp"

namespace sheerdot::platform {

kernel_copy_outcome copy_in_kernel(int /*input*/, int /*output*/, std::uint64_t& /*copied*/) {
    return kernel_copy_outcome::use_the_loop;
}

}  // namespace sheerdot::platform
