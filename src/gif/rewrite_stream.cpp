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

}  // namespace

std::size_t colour_table_length(unsigned char flags) {
    if ((flags & layout::table_flag) == 0) return 0;
    return std::size_t{3} << ((flags & layout::table_size_bits) + 1);
}

std::size_t insert_offset_for(unsigned char screen_flags) {
    return global_table_offset + colour_table_length(screen_flags);
}

rewrite_result rewrite_stream(int input, int output) {
    // Everything up to and including the byte at insert_offset: the only
    // part of the input that the rules look at or change.
    std::array<unsigned char, largest_insert_offset + 1> head{};
    std::size_t got = 0;
    if (const rewrite_result read = io::read_full(input, head.data(), screen_flags_offset + 1, got); read.failed()) {
        return read;
    }

    std::size_t insert_offset = global_table_offset;
    if (got > screen_flags_offset) {
        insert_offset = insert_offset_for(head[screen_flags_offset]);
        std::size_t more = 0;
        const rewrite_result read = io::read_full(input, head.data() + got, insert_offset + 1 - got, more);
        if (read.failed()) return read;
        got += more;
    }
    if (got > version_offset) head[version_offset] = '9';

    // The block is written only in front of a byte that exists.
    if (got <= insert_offset) return io::write_all(output, head.data(), got);

    std::array<unsigned char, largest_insert_offset + 1 + transparency_block_size> out{};
    const transparency_block_bytes& block = transparency_block();
    std::memcpy(out.data(), head.data(), insert_offset);
    std::memcpy(out.data() + insert_offset, block.data(), block.size());
    out[insert_offset + block.size()] = head[insert_offset];
    const std::size_t head_out = insert_offset + 1 + block.size();
    const rewrite_result written = io::write_all(output, out.data(), head_out);
    if (written.failed()) return written;
    return io::copy_rest(input, output, {got, head_out});
}

}  // namespace sheerdot
