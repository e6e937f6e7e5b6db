// The decoders built on outside libraries, on streams the same libraries
// encode here: a unit decodes to exactly its rows; every cut of a stream
// either still gives every row exactly (the cut fell in what follows the
// rows: a checksum, an index) or ends the unit with one message, never
// with rows made up; damage is named; and a stream whose bytes were
// reversed under FillOrder 2 is read back. Files written by libtiff's tools
// are tested through the whole program (tests/app/library_codecs_test.cpp).
#include "kit/codec/library_codecs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decoder_feed.hpp"
#include "kit/codec_state.hpp"
#include "kit/fill_order.hpp"
#include "kit/kit_state.hpp"
#include "strip_fixture.hpp"

#if KESTREL_HAVE_ZSTD
#include <zstd.h>
#endif
#if KESTREL_HAVE_LZMA
#include <lzma.h>
#endif
#if KESTREL_HAVE_WEBP
#include <webp/encode.h>
#endif
#if KESTREL_HAVE_LERC
#include <Lerc_c_api.h>
#endif
#if KESTREL_HAVE_JBIG
extern "C" {
#include <jbig.h>
}
#endif

namespace {

using Bytes = std::vector<uint8_t>;
using Decoder = int16_t (*)(StripIo&, uint32_t);

// The unit a stream decodes to.
struct Unit {
    uint32_t width, rows;
    uint16_t samples, bits;
    uint32_t row_bytes() const { return (width * samples * bits + 7) / 8; }
};

struct Decoded {
    Bytes bytes;
    int16_t result = 99;
    std::vector<std::string> messages;
};

// Decodes `stream` as one strip of `unit` into an exactly sized strip image
// (preset to 0xEE); with lsb_first, as a file of FillOrder 2.
Decoded decode_unit(Decoder decode, const Bytes& stream, const Unit& unit, bool lsb_first = false,
                    uint32_t lerc_wrapping = 0) {
    MessageLog log;
    LoadingHandle h(unit.width, unit.rows, unit.row_bytes(), CLASS_G8);
    h.file.fill_order = lsb_first ? 2 : 1;
    Bytes in(stream);
    Decoded out;
    out.bytes.assign(size_t{unit.row_bytes()} * unit.rows, 0xEE);
    StripIo io = strip_io(h.file, in, out.bytes);
    io.in_buffer = in.data();
    io.shape.samples = unit.samples;
    io.shape.bits = unit.bits;
    codec_state().unit_format = SAMPLE_UNSIGNED;
    codec_state().lerc_wrapping = lerc_wrapping;
    out.result = decode(io, static_cast<uint32_t>(in.size()));
    out.messages = log.messages;
    reset_kit_state();
    return out;
}

// The stream decodes to `pixels`; cut anywhere it gives them all or fails
// with one message (and the cuts in its first half fail); damaged as
// `damage` does, it fails with `message`; bit-reversed under FillOrder 2 it
// decodes as it is.
void expect_stream_behaves(Decoder decode, const Bytes& stream, const Unit& unit, const Bytes& pixels,
                           const Bytes& damaged, const std::string& message, uint32_t lerc_wrapping = 0) {
    const Decoded whole = decode_unit(decode, stream, unit, false, lerc_wrapping);
    EXPECT_EQ(whole.result, 0);
    EXPECT_TRUE(whole.messages.empty()) << whole.messages[0];
    EXPECT_TRUE(whole.bytes == pixels);

    for (size_t n = 0; n < stream.size(); ++n) {
        SCOPED_TRACE("cut to " + std::to_string(n) + " of " + std::to_string(stream.size()));
        const Decoded cut = decode_unit(decode, Bytes(stream.begin(), stream.begin() + static_cast<long>(n)),
                                        unit, false, lerc_wrapping);
        if (cut.result == 0) {
            EXPECT_TRUE(cut.bytes == pixels);
            EXPECT_GE(n, stream.size() / 2);
        } else {
            EXPECT_EQ(cut.result, -1);
            EXPECT_EQ(cut.messages.size(), 1u);
        }
    }

    const Decoded bad = decode_unit(decode, damaged, unit, false, lerc_wrapping);
    EXPECT_EQ(bad.result, -1);
    ASSERT_EQ(bad.messages.size(), 1u);
    EXPECT_EQ(bad.messages[0].rfind(message, 0), 0u) << bad.messages[0];

    Bytes reversed = stream;
    reverse_bits(reversed.data(), reversed.size());
    const Decoded lsb = decode_unit(decode, reversed, unit, true, lerc_wrapping);
    EXPECT_EQ(lsb.result, 0);
    EXPECT_TRUE(lsb.bytes == pixels);
}

Bytes with_byte(Bytes b, size_t at, uint8_t value) {
    b.at(at) = value;
    return b;
}

#if KESTREL_HAVE_ZSTD
TEST(LibraryCodecs, Zstd) {
    const Unit unit{40, 6, 1, 8};
    const Bytes pixels = test_pixels(40 * 6, 11);
    Bytes stream(ZSTD_compressBound(pixels.size()));
    stream.resize(ZSTD_compress(stream.data(), stream.size(), pixels.data(), pixels.size(), 9));
    expect_stream_behaves(decode_zstd_strip, stream, unit, pixels, with_byte(stream, 0, 0x29),
                          "ZSTDﾃﾞｰﾀに誤りがあります( strip 0 : Unknown frame descriptor )");
}
#endif

#if KESTREL_HAVE_LZMA
TEST(LibraryCodecs, Lzma) {
    const Unit unit{40, 6, 1, 8};
    const Bytes pixels = test_pixels(40 * 6, 12);
    Bytes stream(lzma_stream_buffer_bound(pixels.size()));
    size_t n = 0;
    ASSERT_EQ(lzma_easy_buffer_encode(6, LZMA_CHECK_CRC32, nullptr, pixels.data(), pixels.size(),
                                      stream.data(), &n, stream.size()),
              LZMA_OK);
    stream.resize(n);
    expect_stream_behaves(decode_lzma_strip, stream, unit, pixels, with_byte(stream, 1, 0),
                          "LZMAﾃﾞｰﾀに誤りがあります( strip 0 : not an xz stream )");
}
#endif

#if KESTREL_HAVE_LERC
TEST(LibraryCodecs, Lerc) {
    const Unit unit{20, 6, 3, 8};
    const Bytes pixels = test_pixels(20 * 3 * 6, 13);
    Bytes stream(4096);
    unsigned written = 0;
    ASSERT_EQ(lerc_encode(pixels.data(), 1, 3, 20, 6, 1, 0, nullptr, 0.0, stream.data(),
                          static_cast<unsigned>(stream.size()), &written),
              0u);
    stream.resize(written);
    expect_stream_behaves(decode_lerc_strip, stream, unit, pixels, with_byte(stream, 0, 'X'),
                          "LERCﾃﾞｰﾀに誤りがあります( strip 0 : no LERC blob )");
    // The blob of a unit of another shape.
    const Decoded other = decode_unit(decode_lerc_strip, stream, Unit{21, 6, 3, 8});
    ASSERT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(other.messages[0], "LERCﾃﾞｰﾀに誤りがあります( strip 0 : the blob does not match the image )");
}
#endif

#if KESTREL_HAVE_WEBP
TEST(LibraryCodecs, WebPLossless) {
    const Unit unit{24, 10, 3, 8};
    const Bytes pixels = test_pixels(24 * 3 * 10, 14);
    uint8_t* encoded = nullptr;
    const size_t n = WebPEncodeLosslessRGB(pixels.data(), 24, 10, 24 * 3, &encoded);
    ASSERT_GT(n, 0u);
    const Bytes stream(encoded, encoded + n);
    WebPFree(encoded);
    expect_stream_behaves(decode_webp_strip, stream, unit, pixels, with_byte(stream, 0, 'X'),
                          "WebPﾃﾞｰﾀに誤りがあります( strip 0 : not a WebP picture )");
    const Decoded other = decode_unit(decode_webp_strip, stream, Unit{24, 9, 3, 8});
    ASSERT_EQ(other.messages.size(), 1u);
    EXPECT_EQ(other.messages[0],
              "WebPﾃﾞｰﾀに誤りがあります( strip 0 : the picture does not match the image )");
}
#endif

#if KESTREL_HAVE_JBIG
void keep_bytes(unsigned char* start, size_t len, void* to) {
    static_cast<Bytes*>(to)->insert(static_cast<Bytes*>(to)->end(), start, start + len);
}

TEST(LibraryCodecs, Jbig) {
    // 37 pixels a row: the last byte's three unused bits are 0, as the
    // decoder gives them.
    const Unit unit{37, 9, 1, 1};
    Bytes pixels = test_pixels(5 * 9, 15);
    for (size_t row = 0; row < 9; ++row) pixels[row * 5 + 4] &= 0xF8;
    Bytes bitmap = pixels;
    unsigned char* planes[1] = {bitmap.data()};
    Bytes stream;
    jbg_enc_state encoder;
    jbg_enc_init(&encoder, 37, 9, 1, planes, keep_bytes, &stream);
    jbg_enc_out(&encoder);
    jbg_enc_free(&encoder);
    // (A stream whose bits are reversed is told by its header, whatever
    // FillOrder says: the reversed-stream case holds too.)
    expect_stream_behaves(decode_jbig_strip, stream, unit, pixels, with_byte(stream, 11, 0xFF),
                          "JBIGﾃﾞｰﾀに誤りがあります( strip 0 : the image does not match the strip )");
}
#endif

}  // namespace
