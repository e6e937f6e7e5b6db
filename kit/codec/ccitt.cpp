// CCITT one-dimensional decoding (Compression 2 and 3): placeholder entry
// points while the decoder is written.
#include "kit/codec/codec.hpp"

int16_t build_huffman_tables(TiffFile&) { return -1; }
int16_t decode_mh_strip(uint8_t*, uint32_t) { return -1; }
int16_t decode_g3_strip(uint8_t*, uint32_t) { return -1; }
