#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets into the given directory:
# rewrite_stream/ holds a colour index byte followed by a GIF head for each
# kind of table (none, none with size bits, the smallest, the largest),
# colour_index/ a few texts that reach each rule of the conversion.
set -euo pipefail
out=${1:?usage: make_corpus.sh directory}
mkdir -p "$out/rewrite_stream" "$out/colour_index"

octal() { printf '\\%03o' "$1"; }

# name, colour index, flags byte, number of table bytes, bytes after them
gif_seed() {
  {
    printf "$(octal "$2")GIF87a\\001\\000\\001\\000$(octal "$3")\\000\\000"
    head -c "$4" /dev/zero | tr '\0' '\252'
    printf '%b' "$5"
  } >"$out/rewrite_stream/$1"
}

image='\054\000\000\000\000\001\000\001\000\000\002\002\104\001\000\073'
extension='\041\371\004\000\012\000\000\000'
gif_seed flags-00 1 0 0 "$image"
gif_seed flags-07 0 7 0 "$image"
gif_seed flags-80 255 128 6 "$extension$image"
gif_seed flags-87 2 135 768 "$image"
gif_seed flags-f7 200 247 768 "$extension$image"
gif_seed flags-80-cut 1 128 3 ''
gif_seed flags-00-exact 1 0 0 ''

text_seed() { printf '%b' "$2" >"$out/colour_index/$1"; }
text_seed plain '255'
text_seed wraps '300'
text_seed negative '-1'
text_seed blanks '\t\n\v\f\r 12'
text_seed plus '+5'
text_seed trailing '12abc'
text_seed letters 'abc'
text_seed empty ''
text_seed sign-then-blank '- 5'
text_seed two-signs '+-5'
text_seed long '-18446744073709551617'
