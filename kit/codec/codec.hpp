// Strip loading and the strip decoders: uncompressed copy, PackBits, LZW,
// CCITT Modified Huffman, Group 3 and Group 4, Deflate and JPEG.
//
// Every decoder works on the StripIo it is given, which load_strip fills with
// the strip's input source, output sink and shape (the unit's width, samples,
// bits, rows and bit order, for a strip or a tile alike): it reads its input
// only through next_input_byte and writes only through put_output_byte (or
// their span forms), inline in kit/strip_io.hpp. No decoder reads the strip
// layer or the handle; every one takes (StripIo&, byte count), the unit's
// stored bytes.
#pragma once

#include <cstdint>

#include "kit/kit_state.hpp"
#include "kit/strip_io.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"

// Reads and decodes strip s into the strip image (memory and direct mode) or
// into the temporary strip file (strip_image null). 0 or -1.
int16_t load_strip(TiffFile& file, uint16_t s, uint8_t* strip_image);

// Seeks to the entry's stored bytes, reads them (whole, or the first chunk),
// decodes them as strip s into the strip image or the temporary strip file,
// and flushes what waits in the output blocks. The steps of load_strip for
// one strip, shared by the bands of tiles and planes. 0 or -1.
// A strip that gives fewer rows than it has is damaged (it is reported
// and gives -1), but for the quiet ends of the CCITT codings, whose missing
// rows are white. `unit` is the number messages give it: the strip's, or,
// for a unit of tiles or planes, the tile's or the plane's strip's.
// `shape` is the unit's (strip_shape, or tile_unit_shape for a band's unit),
// `rows` the image rows it holds.
int16_t decode_stored(TiffFile& file, uint32_t unit, const StripEntry& entry, const UnitShape& shape,
                      uint32_t rows, uint8_t* strip_image);
// Decodes every unit of band s of a tiled or separate-planes image into the
// band's units (strip_image, the row the units are put together in, given)
// or the temporary strip file (kit/codec/tiles_load.cpp). 0 or -1.
int16_t load_tile_band(TiffFile& file, TileBand& band, uint16_t s, uint8_t* strip_image);

// Uncompressed (every Compression without a decoder) and PackBits: at most
// byte_count stored bytes.
void copy_strip(StripIo& io, uint32_t byte_count);
void decode_packbits(StripIo& io, uint32_t byte_count);

// The small run-length codings of grey: NeXT's 2-bit and ThunderScan's
// 4-bit, rows of the shape's width. 0, or -1 for a damaged strip (reported).
int16_t decode_next_strip(StripIo& io, uint32_t byte_count);
int16_t decode_thunderscan_strip(StripIo& io, uint32_t byte_count);

// SGILog: rows of the shape's width of LogL (2 bytes) or LogLuv (4 bytes)
// pixels by its photometric interpretation, each pixel's bytes sent out
// most significant first, the shape's pixel bytes apart. The plane buffer
// is made once per image. 0, or -1 (reported).
int16_t sgilog_alloc_planes();
int16_t decode_sgilog_strip(StripIo& io, uint32_t byte_count);

// PixarLog: the samples of each code, for 8- or 16-bit samples, made once
// per image; then the strip, the shape's samples of 8 or 16 bits (16 in
// the shape's byte order). 0, or -1 (reported).
int16_t pixarlog_build_levels(uint16_t bits);
int16_t decode_pixarlog_strip(StripIo& io, uint32_t byte_count);

// LZW: 8-bit roots, Clear 256, EOI 257, MSB-first codes of 9..12 bits, read
// until EOI or the end of the input source.
int16_t lzw_alloc_table();
int16_t lzw_decode_strip(StripIo& io, uint32_t byte_count);

// CCITT: the tables are built once per image (with print_tables, shown as
// the traces show them). The unit's shape gives the width and rows, its
// fill bytes the bytes runs are written with, its bit order how the stored
// bits are taken.
int16_t build_huffman_tables(bool print_tables);
int16_t decode_mh_strip(StripIo& io, uint32_t byte_count);
int16_t decode_mh_word_strip(StripIo& io, uint32_t byte_count);  // rows on 16-bit words
int16_t decode_g3_strip(StripIo& io, uint32_t byte_count);
// CCITT two-dimensional: Group 4, and Group 3 with T4Options bit 0. White
// runs are 0 bits and black runs 1 bits, whatever the fill bytes.
int16_t decode_g4_strip(StripIo& io, uint32_t byte_count);
int16_t decode_g3_2d_strip(StripIo& io, uint32_t byte_count);

// Deflate (zlib streams, one per strip) and JPEG (one stream per strip, the
// tables possibly in the JPEGTables the codec record holds, read by the
// codec's prepare step): the strip's strip_rows decoded rows; a damaged
// stream is reported and gives -1. Both read until their stream ends or the
// input source does. JPEG's colour space comes from the shape's photometric
// interpretation and samples.
int16_t decode_deflate_strip(StripIo& io, uint32_t byte_count);
int16_t decode_jpeg_strip(StripIo& io, uint32_t byte_count);

// Old-style JPEG (kit/codec/ojpeg.cpp): the prepare step reads where the
// whole JPEG stream is (JPEGInterchangeFormat), or makes the stream header
// of the tables in tags, into the codec record; 0, or -1 when there is no
// room (reported). A strip's rows are then taken from the whole stream, or
// decoded from the header and the strip's scan data.
int16_t prepare_old_jpeg(const TiffFile& file);
int16_t decode_old_jpeg_strip(StripIo& io, uint32_t byte_count);
