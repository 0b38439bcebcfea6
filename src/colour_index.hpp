// The third operand, read as a palette index.
#pragma once

#include <string_view>

#include "gif/transparency.hpp"

namespace sheerdot {

// Decimal text to a palette index, modulo 256; never fails.
colour_index parse_colour_index(std::string_view text);

}  // namespace sheerdot
