#include "gif/layout.hpp"
#include "gif/transparency.hpp"

namespace sheerdot {

namespace {

transparency_block_bytes block = {
    0x21,  // extension introducer
    0xF9,  // graphic control label
    0x04,  // block size
    0x01,  // packed fields: transparent colour flag only
    0x00,  // delay time, low byte
    0x00,  // delay time, high byte
    0x01,  // transparent colour index
    0x00,  // block terminator
};

}  // namespace

const transparency_block_bytes& transparency_block() { return block; }

void set_colour_index(colour_index index) { block[layout::control_index_offset] = index; }

}  // namespace sheerdot
