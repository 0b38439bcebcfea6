/*
 * Copies a stream from one descriptor to the other, putting the transparency block right after the
 * global colour table, or at offset 13 when there is none. Only the head, at most 782 bytes, is
 * held in memory and edited; once it is written, io::copy_rest moves the remainder. A failed read
 * or write ends the pass at once.
 */
#include <array>
#include <cstring>

#include "gif/transparency.hpp"
#include "io/stream_io.hpp"

namespace sheerdot {

namespace {

constexpr std::size_t version_offset = 4;
constexpr std::size_t flags_offset = 10;
constexpr std::size_t table_offset = 13;
constexpr std::size_t largest_insert_offset = table_offset + std::size_t{3} * 256;

constexpr unsigned char table_flag = 0x80;
constexpr unsigned char table_size_bits = 0x07;

}  // namespace

std::size_t colour_table_length(unsigned char flags) {
    if ((flags & table_flag) == 0) return 0;
    // Flags 0x80 give 3 << 1 = 6 bytes; 0x87 gives 3 << 8 = 768, the largest table head has room
    // for.
    return std::size_t{3} << ((flags & table_size_bits) + 1);
}

std::size_t insert_offset_for(unsigned char screen_flags) { return table_offset + colour_table_length(screen_flags); }

rewrite_result rewrite_stream(int input, int output) {
    // Everything up to and including the byte at insert_offset: the only
    // part of the input that the rules look at or change.
    std::array<unsigned char, largest_insert_offset + 1> head{};
    std::size_t got = 0;
    if (const rewrite_result read = io::read_full(input, head.data(), flags_offset + 1, got); read.failed()) {
        return read;
    }

    std::size_t insert_offset = table_offset;
    if (got > flags_offset) {
        insert_offset = insert_offset_for(head[flags_offset]);
        std::size_t more = 0;
        // Here got is 11 and insert_offset at least 13, so the subtraction cannot wrap.
        const rewrite_result read = io::read_full(input, head.data() + got, insert_offset + 1 - got, more);
        if (read.failed()) return read;
        got += more;
    }
    // No signature is checked: any input longer than 4 bytes gets this change.
    if (got > version_offset) head[version_offset] = '9';

    // The block is written only in front of a byte that exists.
    if (got <= insert_offset) return io::write_all(output, head.data(), got);

    std::array<unsigned char, largest_insert_offset + 1 + transparency_block_size> out{};
    const transparency_block_bytes& block = transparency_block();
    std::memcpy(out.data(), head.data(), insert_offset);
    std::memcpy(out.data() + insert_offset, block.data(), block.size());
    // This byte was already consumed from the input, so copy_rest will not deliver it.
    out[insert_offset + block.size()] = head[insert_offset];
    const std::size_t head_out = insert_offset + 1 + block.size();
    const rewrite_result written = io::write_all(output, out.data(), head_out);
    if (written.failed()) return written;
    return io::copy_rest(input, output, {got, head_out});
}

}  // namespace sheerdot
