#include <array>
#include <cstring>

#include "gif/layout.hpp"
#include "gif/transparency.hpp"
#include "io/stream_io.hpp"

namespace sheerdot {

namespace {

using layout::global_table_offset;
using layout::screen_flags_offset;
using layout::version_offset;

constexpr std::size_t largest_insert_offset = global_table_offset + std::size_t{3} * 256;

// The first read asks for this much: a small file comes whole, in one
// request to a network file system, and goes out in one write with the
// block. It holds the largest head.
constexpr std::size_t first_read_size = std::size_t{64} << 10;
static_assert(first_read_size > largest_insert_offset);

}  // namespace

std::size_t colour_table_length(unsigned char flags) {
    if ((flags & layout::table_flag) == 0) return 0;
    return std::size_t{3} << ((flags & layout::table_size_bits) + 1);
}

std::size_t insert_offset_for(unsigned char screen_flags) {
    return global_table_offset + colour_table_length(screen_flags);
}

rewrite_result rewrite_stream(int input, int output) {
    // The first bytes, read at once: at least everything up to and
    // including the byte at insert_offset, the only part of the input that
    // the rules look at or change, and as much more as one read gives.
    // They land past room for the block, which goes in front of that byte.
    // One buffer for the run keeps the memory the same whatever the input.
    static std::array<unsigned char, transparency_block_size + first_read_size> buffer;
    unsigned char* const in = buffer.data() + transparency_block_size;
    std::size_t got = 0;
    const rewrite_result read = io::read_at_least(input, in, screen_flags_offset + 1, first_read_size, got);
    if (read.failed()) return read;

    std::size_t insert_offset = global_table_offset;
    if (got > screen_flags_offset) {
        insert_offset = insert_offset_for(in[screen_flags_offset]);
        std::size_t more = 0;
        if (got <= insert_offset) {
            const rewrite_result rest_of_head =
                io::read_at_least(input, in + got, insert_offset + 1 - got, first_read_size - got, more);
            if (rest_of_head.failed()) return rest_of_head;
        }
        got += more;
    }
    if (got > version_offset) in[version_offset] = '9';

    // The block is written only in front of a byte that exists.
    if (got <= insert_offset) return io::write_all(output, in, got);

    // What stands before the insert offset moves back by the block's size,
    // and the block fills the gap: the head, the block and the rest read so
    // far go out in one write.
    unsigned char* const out = buffer.data();
    const transparency_block_bytes& block = transparency_block();
    std::memmove(out, in, insert_offset);
    std::memcpy(out + insert_offset, block.data(), block.size());
    return io::write_then_copy_rest(input, output, out, got + block.size(), got);
}

}  // namespace sheerdot
