// The load-and-display pipeline: open, classify, choose the converter and
// the driver, set up the strips, then hand every decoded row, converted to
// RGB, to the driver's row operation, with progress marks and the abort key.
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app.hpp"
#include "colour/colour.hpp"
#include "colour/row_reader.hpp"
#include "display/display.hpp"
#include "kit/alloc.hpp"
#include "kit/codec/codec.hpp"
#include "kit/console.hpp"
#include "kit/messages.hpp"
#include "kit/progress.hpp"
#include "kit/tiff.hpp"

namespace {

constexpr int PIXEL_LIMIT = 30000;

uint16_t no_key() { return 0; }

void repeat(char c, uint16_t n) {
    std::string marks(n, c);
    fputs(marks.c_str(), stderr);
}

}  // namespace

int16_t load_and_display(const char* file_name, uint16_t direct_flags) {
    // Every failure says why: one that no message has explained by the time
    // it ends the load is reported as an internal error. Only the abort key
    // ends the load without a word.
    const uint32_t reports_before = kit_reports_made();
    bool aborted = false;
    auto failed = [&]() -> int16_t {
        if (!aborted && kit_reports_made() == reports_before) kit_report(MSG_FILE_STRUCTURE);
        return -1;
    };

    RowReader reader;
    if (!open_row_reader(reader, file_name)) {
        // Any other failure the kit has reported itself, saying why, except
        // a header cut short before its directory offset, which it leaves to
        // the caller.
        if (kit_open_found_no_file()) {
            kit_report(MSG_DISPLAY_OPEN_FAILED);
            kit_reportf(DETAIL_OPEN, file_name, std::strerror(kit_open_error()));
        } else if (kit_reports_made() == reports_before) {
            kit_report(MSG_NOT_TIFF);
        }
        return -1;
    }
    if (classify_row_reader(reader, direct_flags) == -1) return failed();
    if (prepare_row_reader(reader) == -1) {
        // A failure once the strip buffers are set up is the RGB row's: a
        // row wider than the kit's buffers hold, or no memory for it.
        // Nothing has been drawn: the screen stays as it was, and no end
        // operation runs, since no begin operation did.
        if (reader.buffers) set_kit_status(-1);
        return failed();
    }
    TiffFile& file = *reader.file;
    // Floating-point samples need their range before the first row; a first
    // read of the image finds it when the file does not give it.
    if (find_sample_range(reader) == -1) {
        set_kit_status(-1);
        return failed();
    }

    DisplayGeometry& geometry = *display_geometry();
    geometry.image_width = file.image_width;
    geometry.image_length = file.image_length;
    const ModeDriver driver = driver_table()[file.image_class];

    int16_t result = 0;
    bool marks_written = false;
    uint16_t dots = static_cast<uint16_t>(trunc16(file.image_length + 15u) / 16);
    if (driver.begin == nullptr || driver.row == nullptr || driver.begin() == -1) {
        result = -1;
    } else {
        KeyCheck check = key_check() != nullptr ? key_check() : no_key;
        if (build_gamma_arrays(file, geometry.gamma) == -1) {
            result = -1;
        } else if (compute_geometry(file) != 0) {
            kit_reportf(MSG_TOO_MANY_PIXELS, PIXEL_LIMIT, file.image_width, file.image_length);
            result = -1;
        } else {
            // Chosen once: the driver's row operation, or the gathering one
            // for rows that reach the screen out of its order.
            const RowOp row = picture_row_op(driver.row);
            // Rows of one bit a pixel are summed from their bits when the
            // renderer can take them so.
            uint8_t bit_colours[6];
            const BitsRowOp bits_row =
                one_bit_form(file, reader.convert, bit_colours) ? bits_row_op(row) : nullptr;
            repeat('.', dots);
            repeat('\b', dots);
            marks_written = true;
            for (NextRow next = next_row(reader); next != NextRow::end; next = next_row(reader)) {
                if (next == NextRow::failed) {
                    result = -1;
                    break;
                }
                const uint16_t i = static_cast<uint16_t>(reader.y);
                if (i % 16 == 0) {
                    fputc(' ', stderr);
                    report_progress(ProgressStage::load, i, file.image_length);
                }
                if (check() == abort_key()) {
                    aborted = true;
                    result = -1;
                    break;
                }
                if (bits_row != nullptr) {
                    bool low_first = false;
                    const uint8_t* bits = decoded_row(reader, &low_first);
                    if (bits == nullptr) {
                        result = -1;
                        break;
                    }
                    bits_row(i, file.image_width, bits, low_first, bit_colours);
                    continue;
                }
                const uint8_t* rgb = rgb_row(reader);
                if (rgb == nullptr) {
                    result = -1;
                    break;
                }
                row(i, file.image_width, rgb);
            }
            // A gathered picture is drawn now, as far as its rows came in.
            draw_gathered_picture(driver.row);
        }
    }
    if (marks_written) {
        fputc('\r', stderr);
        repeat(' ', dots);
        fputc('\r', stderr);
    }
    fflush(stderr);

    set_kit_status(result);
    if (result == -1) failed();
    release_row_reader(reader);
    if (driver.end != nullptr) driver.end();
    return result;
}
