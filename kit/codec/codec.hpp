// Strip loading and the strip decoders: uncompressed copy, PackBits, LZW,
// CCITT Modified Huffman, Group 3 and Group 4, Deflate and JPEG.
//
// Every decoder reads its input only through next_input_byte and writes only
// through put_output_byte (or their span forms); it sets up its output sink
// at its start. The byte operations are inline, in kit/codec/byte_io.hpp.
#pragma once

#include <cstdint>

#include "kit/codec/byte_io.hpp"
#include "kit/tiff.hpp"

// Reads and decodes strip s into the strip image (memory and direct mode) or
// into the temporary strip file (strip_image null). 0 or -1.
int16_t load_strip(TiffFile& file, uint16_t s, uint8_t* strip_image);

// Seeks to the entry's stored bytes, reads them (whole, or the first chunk),
// decodes them into the strip image or the temporary strip file, and
// flushes what waits in the output buffer. The steps of load_strip for one
// strip, shared by the bands of tiles and planes. 0 or -1.
int16_t decode_stored(TiffFile& file, const StripEntry& entry, uint8_t* strip_image);
// Decodes every unit of band s of a tiled or separate-planes image
// (kit/codec/tiles_load.cpp). 0 or -1.
int16_t load_tile_band(TiffFile& file, uint16_t s, uint8_t* strip_image);

// Sets up the sink: the memory sink at the strip image, or the temporary-file
// sink at the start of the output buffer when strip_image is null.
void set_output_sink(uint8_t* strip_image);

void copy_strip(uint8_t* strip_image, uint32_t byte_count);
void decode_packbits(uint8_t* strip_image, uint32_t byte_count);

// LZW: 8-bit roots, Clear 256, EOI 257, MSB-first codes of 9..12 bits.
int16_t lzw_alloc_table();
int16_t lzw_decode_strip(uint8_t* strip_image);

// CCITT: the tables are built once per file.
int16_t build_huffman_tables(TiffFile& file);
int16_t decode_mh_strip(uint8_t* strip_image, uint32_t byte_count);
int16_t decode_g3_strip(uint8_t* strip_image, uint32_t byte_count);
// CCITT two-dimensional: Group 4, and Group 3 with T4Options bit 0.
int16_t decode_g4_strip(uint8_t* strip_image, uint32_t byte_count);
int16_t decode_g3_2d_strip(uint8_t* strip_image, uint32_t byte_count);

// Deflate (zlib streams, one per strip) and JPEG (one stream per strip, the
// tables possibly in JPEGTables): decoded rows of the strip being loaded
// (strip_rows of the strip layer); a damaged stream is reported and gives -1.
int16_t decode_deflate_strip(uint8_t* strip_image);
int16_t decode_jpeg_strip(TiffFile& file, uint8_t* strip_image);
