/*
 * Generates repeatable image data from seeds, encodes it and wraps encoded strips in a TIFF file.
 * The byte encoders take pixel rows, with difference_rows as a possible step before them;
 * t4_encode and t6_encode take lists of run lengths such as fax_row_runs returns, and share
 * put_t4_run for their run codes. The bit-oriented encoders each fill a local BitWriter and hand
 * out its bytes at the end, so equal arguments give equal bytes. write_tiff compresses nothing:
 * the recipe's fields must already describe how its strips were made.
 */
#include "bench/micro_inputs.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "kit/codec/ccitt.hpp"

namespace {

// Linear congruential step modulo 2^32. The low bits of such a generator repeat after short
// periods, so the result drops eight of them.
uint32_t next_random(uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return state >> 8;
}

// Codes packed most significant bit first.
class BitWriter {
   public:
    void put(uint32_t value, int length) {
        // At most 7 bits wait between calls, so the 64-bit accumulator has ample room for a code.
        // Bits already written stay above them and are cut off by the byte cast below. The value
        // must fit in length bits, or it would corrupt the code before it.
        acc_ = (acc_ << length) | value;
        bits_ += length;
        while (bits_ >= 8) {
            out_.push_back(static_cast<uint8_t>(acc_ >> (bits_ - 8)));
            bits_ -= 8;
        }
    }
    void align() {
        // Pads with zeros to the next byte; on a byte boundary nothing is added.
        if (bits_ > 0) put(0, 8 - bits_);
    }
    std::vector<uint8_t> take() {
        align();
        return std::move(out_);
    }

   private:
    std::vector<uint8_t> out_;
    uint64_t acc_ = 0;
    int bits_ = 0;
};

}  // namespace

std::vector<uint8_t> photo_pixels(uint32_t width, uint32_t height, uint32_t samples, uint32_t seed) {
    std::vector<uint8_t> p(size_t{width} * height * samples);
    uint32_t state = seed * 2654435761u + 1;
    size_t k = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < samples; ++c) {
                // Sums slow ramps that differ by sample, and wraps at 256. At x = 64, y = 0, c = 0
                // it is 12 + 0 + 1 = 13, to which the noise adds 0 to 8.
                const uint32_t smooth = (x * (3 + c) / 16 + y * (5 - c) / 16 + (x ^ y) / 64) & 0xFF;
                const uint32_t noise = next_random(state) % 9;
                p[k++] = static_cast<uint8_t>((smooth + noise) & 0xFF);
            }
        }
    }
    return p;
}

std::vector<uint32_t> fax_row_runs(uint32_t width, uint32_t row, uint32_t seed) {
    // The rows of one text line share a seed and so draw the same runs, which makes their edges
    // line up vertically as strokes do.
    uint32_t state = (seed + row / 24) * 2246822519u + 7;  // lines of text 24 rows high
    std::vector<uint32_t> runs;
    const bool text_row = (row % 24) < 16;
    uint32_t pos = 0;
    bool white = true;
    while (pos < width) {
        // In a text row white runs are 3 to 42 pixels and black ones 1 to 6. In a gap row the
        // first white run takes the whole width, so the result is a single run.
        uint32_t run = white ? (text_row ? 3 + next_random(state) % 40 : width) : 1 + next_random(state) % 6;
        // Lengthens the black runs of some rows, which shifts the later edges against the row
        // above: row 3 adds 3 pixels to each.
        if (row % 7 == 3 && !white) run += row % 5;
        // Cuts the last run so that the runs add up to exactly width.
        if (run > width - pos) run = width - pos;
        runs.push_back(run);
        pos += run;
        white = !white;
    }
    return runs;
}

std::vector<uint8_t> lzw_encode(const std::vector<uint8_t>& data) {
    constexpr uint32_t CLEAR = 256, EOI = 257, FIRST = 258;
    // (prefix, byte) -> code, valid when its stamp is the current one.
    std::vector<uint32_t> table(4096 * 256, 0);
    // A slot holds the stamp above its low 12 bits and the code in them. Raising the stamp empties
    // the table without rewriting its million entries; it starts at 1 because the zeroed slots
    // carry stamp 0.
    uint32_t stamp = 1;
    BitWriter w;
    uint32_t next_free = FIRST;     // the encoder's next entry
    uint32_t decoder_free = FIRST;  // the decoder's, which lags one code behind
    bool first_after_clear = true;
    auto emit = [&](uint32_t code) {
        // The width follows the decoder's count and grows one entry early, as TIFF's LZW does:
        // once entry 510 exists, decoder_free is 511 and the next code takes 10 bits.
        const int width = decoder_free < 511 ? 9 : decoder_free < 1023 ? 10 : decoder_free < 2047 ? 11 : 12;
        w.put(code, width);
        if (code == CLEAR) {
            decoder_free = FIRST;
            first_after_clear = true;
        } else if (code != EOI) {
            // The first code after a Clear has no predecessor to extend, so the decoder adds no
            // entry for it. This is the source of the lag.
            if (!first_after_clear && decoder_free < 4096) ++decoder_free;
            first_after_clear = false;
        }
    };
    emit(CLEAR);
    // The code of the string matched so far; -1 when none is pending. Bytes 65, 65, 65 emit 65 and
    // enter 258 for the pair, then match that pair, giving Clear, 65, 258, EOI.
    int64_t prefix = -1;
    for (uint8_t byte : data) {
        if (prefix < 0) {
            prefix = byte;
            continue;
        }
        uint32_t& slot = table[static_cast<size_t>(prefix) * 256 + byte];
        if ((slot >> 12) == stamp) {
            prefix = slot & 0xFFF;
            continue;
        }
        emit(static_cast<uint32_t>(prefix));
        slot = (stamp << 12) | next_free++;
        prefix = byte;
        // Restarts before the 12-bit codes run out. The pending byte must go out before the Clear,
        // which would otherwise lose it, and the Clear itself still has the old 12-bit width.
        if (next_free == 4094) {
            emit(static_cast<uint32_t>(prefix));
            emit(CLEAR);
            ++stamp;
            next_free = FIRST;
            prefix = -1;
        }
    }
    if (prefix >= 0) emit(static_cast<uint32_t>(prefix));
    emit(EOI);
    return w.take();
}

// Each byte is replaced by its difference from the same sample one pixel to the left, modulo 256:
// 10, 13, 9 becomes 10, 3, 252. The first pixel of a row stays as it is, and so does an incomplete
// last row. Width and samples must not be zero, since the loop advances by their product.
std::vector<uint8_t> difference_rows(const std::vector<uint8_t>& data, uint32_t width, uint32_t samples) {
    std::vector<uint8_t> out(data);
    const size_t row = size_t{width} * samples;
    for (size_t start = 0; start + row <= data.size(); start += row) {
        for (size_t i = row; i-- > samples;)
            out[start + i] = static_cast<uint8_t>(data[start + i] - data[start + i - samples]);
    }
    return out;
}

std::vector<uint8_t> packbits_encode(const std::vector<uint8_t>& data, uint32_t row_bytes) {
    std::vector<uint8_t> out;
    for (size_t start = 0; start < data.size(); start += row_bytes) {
        // Runs and literals stop at the row's end, so each row decodes by itself. row_bytes must
        // be above zero for the loop to advance.
        const size_t end = std::min(data.size(), start + row_bytes);
        size_t i = start;
        while (i < end) {
            size_t run = 1;
            while (i + run < end && run < 128 && data[i + run] == data[i]) ++run;
            if (run >= 3) {
                // Runs of 3 to 128 give headers -2 to -127, so the no-operation value -128 is not
                // produced.
                out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
                out.push_back(data[i]);
                i += run;
                continue;
            }
            size_t lit = 0;
            while (i + lit < end && lit < 128) {
                // A literal ends where three equal bytes begin; a pair stays inside it. So 5 5 7 7
                // 7 becomes 1, 5, 5, then 0xFE, 7. At least one byte is taken, since three equal
                // bytes at i would have been coded as a run above.
                if (i + lit + 2 < end && data[i + lit] == data[i + lit + 1] &&
                    data[i + lit] == data[i + lit + 2])
                    break;
                ++lit;
            }
            out.push_back(static_cast<uint8_t>(lit - 1));
            out.insert(out.end(), data.begin() + static_cast<long>(i),
                       data.begin() + static_cast<long>(i + lit));
            i += lit;
        }
    }
    return out;
}

namespace {

// The make-up codes (as many as the run needs) and the terminating code of
// one run.
void put_t4_run(BitWriter& w, bool white, uint32_t run) {
    const auto& makeup = white ? t4_code_pairs.white_makeup : t4_code_pairs.black_makeup;
    const auto& terminating = white ? t4_code_pairs.white_terminating : t4_code_pairs.black_terminating;
    while (run >= 64) {
        // Entry m - 1 stands for 64 * m pixels. A run of 5200 takes 2560 twice, then 64, and
        // leaves 16 for the terminating code.
        uint32_t m = run / 64;
        if (m > 40) m = 40;  // 2560, the longest make-up code
        w.put(makeup[m - 1].value, makeup[m - 1].length);
        run -= 64 * m;
    }
    // Written even when nothing remains, because a make-up code alone does not end a run.
    w.put(terminating[run].value, terminating[run].length);
}

// The changing elements of a row of runs (white first): the positions where
// the colour changes, then the width twice (the imaginary elements at the end).
std::vector<uint32_t> changing_elements(const std::vector<uint32_t>& runs, uint32_t width) {
    std::vector<uint32_t> changes;
    uint32_t pos = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
        pos += runs[i];
        // The last run's end is left to the two widths below. Runs 3, 2, 5 at width 10 give 3, 5,
        // 10, 10. A row that begins black needs a leading white run of 0, which keeps the even
        // elements as starts of black.
        if (pos < width && i + 1 < runs.size()) changes.push_back(pos);
    }
    changes.push_back(width);
    changes.push_back(width);
    return changes;
}

}  // namespace

std::vector<uint8_t> t4_encode(const std::vector<std::vector<uint32_t>>& rows, bool with_eol) {
    BitWriter w;
    for (const std::vector<uint32_t>& runs : rows) {
        if (with_eol) w.put(1, 12);
        bool white = true;
        for (uint32_t run : runs) {
            put_t4_run(w, white, run);
            white = !white;
        }
        // put_t4_run leaves the writer at any bit, so rows without EOL are padded here to start on
        // a byte.
        if (!with_eol) w.align();
    }
    return w.take();
}

std::vector<uint8_t> t6_encode(const std::vector<std::vector<uint32_t>>& rows, uint32_t width) {
    // Vertical mode codes for a1 - b1 = -3 .. 3.
    static constexpr struct {
        uint32_t value, length;
    } VERTICAL[7] = {{0x02, 7}, {0x02, 6}, {0x02, 3}, {0x1, 1}, {0x3, 3}, {0x03, 6}, {0x03, 7}};
    BitWriter w;
    std::vector<uint32_t> ref = {width, width};  // an all-white line above the first
    for (const std::vector<uint32_t>& runs : rows) {
        // Each pass of the loop below codes one mode and moves a0 right, until it reaches the
        // width.
        const std::vector<uint32_t> cur = changing_elements(runs, width);
        // Element k of a line starts a run of black when k is even.
        int64_t a0 = -1;
        bool white = true;
        size_t ia = 0;  // the first element of cur right of a0
        while (a0 < static_cast<int64_t>(width)) {
            while (static_cast<int64_t>(cur[ia]) <= a0 && ia + 1 < cur.size()) ++ia;
            const uint32_t a1 = cur[ia];
            const uint32_t a2 = cur[std::min(ia + 1, cur.size() - 1)];
            // b1: right of a0 and of the colour opposite to a0's, that is an
            // element that starts black when a0 is white.
            size_t ib = 0;
            // The width is accepted whatever its index, since the imaginary end element has no
            // colour of its own.
            while (ib + 1 < ref.size() &&
                   (static_cast<int64_t>(ref[ib]) <= a0 || ((ib % 2 == 0) != white && ref[ib] < width)))
                ++ib;
            const uint32_t b1 = ref[ib];
            const uint32_t b2 = ref[std::min(ib + 1, ref.size() - 1)];
            // The reference run b1 to b2 ends before the next change, so a0 moves past it and the
            // colour stays.
            if (b2 < a1) {
                w.put(0x1, 4);  // pass
                a0 = b2;
            } else if (a1 + 3 >= b1 && b1 + 3 >= a1) {
                const auto& code = VERTICAL[static_cast<int>(a1) - static_cast<int>(b1) + 3];
                w.put(code.value, code.length);
                a0 = a1;
                white = !white;
            } else {
                // Codes two runs, so the colour is the same afterwards. At width 20, runs 5, 2, 13
                // under a white line give this prefix, white 5 and black 2; then a1 = b1 = 20
                // takes the one-bit vertical code.
                w.put(0x1, 3);  // horizontal
                // a0 starts at -1 so that a change at pixel 0 counts as right of it, but the first
                // run is measured from 0.
                const uint32_t from = a0 < 0 ? 0 : static_cast<uint32_t>(a0);
                put_t4_run(w, white, a1 - from);
                put_t4_run(w, !white, a2 - a1);
                a0 = a2;
            }
        }
        ref = cur;
    }
    w.put(1, 12);  // EOFB
    w.put(1, 12);
    w.align();
    return w.take();
}

namespace {

// One directory entry with its values already serialized little-endian. count is in values of the
// type, not in bytes.
struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> data;
};

void put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Entry shorts(uint16_t tag, const std::vector<uint32_t>& v) {
    Entry e{tag, 3, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v) put16(e.data, x);
    return e;
}
Entry longs(uint16_t tag, const std::vector<uint32_t>& v) {
    Entry e{tag, 4, static_cast<uint32_t>(v.size()), {}};
    for (uint32_t x : v) put32(e.data, x);
    return e;
}
// Numerator and denominator together are one value, hence a count of 1 for 8 bytes.
Entry rational(uint16_t tag, uint32_t num, uint32_t den) {
    Entry e{tag, 5, 1, {}};
    put32(e.data, num);
    put32(e.data, den);
    return e;
}

}  // namespace

bool write_tiff(const std::string& path, const TiffRecipe& recipe) {
    std::vector<uint8_t> file{'I', 'I', 42, 0, 0, 0, 0, 0};
    std::vector<uint32_t> offsets, counts;
    for (const auto& strip : recipe.strips) {
        offsets.push_back(static_cast<uint32_t>(file.size()));
        counts.push_back(static_cast<uint32_t>(strip.size()));
        file.insert(file.end(), strip.begin(), strip.end());
        // Keeps the next offset even, as TIFF wants for the directory; the pad byte is not part of
        // the strip's count.
        if (file.size() % 2) file.push_back(0);
    }
    // Entries are added in ascending tag order, which TIFF requires; a new one has to go in at its
    // place.
    std::vector<Entry> entries;
    entries.push_back(longs(254, {0}));
    entries.push_back(shorts(256, {recipe.width}));
    entries.push_back(shorts(257, {recipe.height}));
    entries.push_back(shorts(258, std::vector<uint32_t>(recipe.samples, recipe.bits)));
    entries.push_back(shorts(259, {recipe.compression}));
    entries.push_back(shorts(262, {recipe.photometric}));
    entries.push_back(longs(273, offsets));
    entries.push_back(shorts(277, {recipe.samples}));
    entries.push_back(longs(278, {recipe.rows_per_strip}));
    entries.push_back(longs(279, counts));
    entries.push_back(rational(282, 72, 1));
    entries.push_back(rational(283, 72, 1));
    entries.push_back(shorts(284, {1}));
    if (recipe.compression == 3) entries.push_back(longs(292, {0}));
    entries.push_back(shorts(296, {2}));
    if (recipe.predictor != 1) entries.push_back(shorts(317, {recipe.predictor}));
    if (recipe.photometric == 3) {
        std::vector<uint32_t> map;
        const uint32_t n = 1u << recipe.bits;
        for (int c = 0; c < 3; ++c)
            for (uint32_t i = 0; i < n; ++i) map.push_back(((i * (7 + 5 * c)) % n) * 65535 / (n - 1));
        entries.push_back(shorts(320, map));
    }
    if (recipe.extra_samples != 0) entries.push_back(shorts(338, {recipe.extra_samples}));

    const uint32_t ifd = static_cast<uint32_t>(file.size());
    // Fills in the header's directory offset, unknown until the strips were laid down.
    for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(ifd >> (8 * i));
    // Where the tail will start: after the entry count, 12 bytes an entry and the next-directory
    // offset. A directory at 108 with 14 entries puts it at 282.
    uint32_t values = ifd + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
    std::vector<uint8_t> dir, tail;
    put16(dir, static_cast<uint32_t>(entries.size()));
    for (const Entry& e : entries) {
        put16(dir, e.tag);
        put16(dir, e.type);
        put32(dir, e.count);
        // Values of up to 4 bytes sit in the entry itself, padded with zeros at the end; longer
        // ones go to the tail and the entry holds their file offset.
        if (e.data.size() <= 4) {
            std::vector<uint8_t> v = e.data;
            v.resize(4, 0);
            dir.insert(dir.end(), v.begin(), v.end());
        } else {
            put32(dir, values + static_cast<uint32_t>(tail.size()));
            tail.insert(tail.end(), e.data.begin(), e.data.end());
            if (tail.size() % 2) tail.push_back(0);
        }
    }
    put32(dir, 0);
    // The tail must follow the directory directly, since the offsets above were computed for that
    // order.
    file.insert(file.end(), dir.begin(), dir.end());
    file.insert(file.end(), tail.begin(), tail.end());

    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "wb"), std::fclose);
    return f && std::fwrite(file.data(), 1, file.size(), f.get()) == file.size();
}
