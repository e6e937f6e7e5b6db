#include "colour/row_reader.hpp"

#include "colour/colour_state.hpp"
#include "kit/codec/codec.hpp"
#include "kit/messages.hpp"
#include "kit/tiff.hpp"

RowReader::~RowReader() { release_row_reader(*this); }

// Releasing first lets one reader serve several files in turn.
bool open_row_reader(RowReader& reader, const char* file_name) {
    release_row_reader(reader);
    reader.file = open_tiff(file_name, OPEN_READ);
    return reader.file != nullptr;
}

int16_t classify_row_reader(RowReader& reader, uint16_t direct_flags) {
    set_direct_index_flags(direct_flags);
    return classify_image(*reader.file, 1);
}

int16_t prepare_row_reader(RowReader& reader) {
    TiffFile& file = *reader.file;
    reader.convert = select_row_converter(file);
    if (reader.convert == nullptr) {
        kit_report(MSG_FORM_UNSUPPORTED);
        return -1;
    }
    if (setup_strips(file) == -1) return -1;
    reader.strip_image = setup_strip_buffers(file);
    // Kept apart from strip_image, whose null is also valid, so that the release still runs.
    reader.buffers = true;
    reader.rgb_row = alloc_rgb_row(file);
    if (reader.rgb_row == nullptr) {
        kit_report(MSG_NO_INTERNAL_BUFFER);
        return -1;
    }
    reader.started = false;
    return 0;
}

// Strip after strip while rows remain, each loaded before its first row
// and left after rows_per_strip rows.
NextRow next_row(RowReader& reader) {
    // With 10 rows in strips of 4, strips load at y = 0, 4 and 8, and y = 10 ends the walk inside
    // the short last strip.
    TiffFile& file = *reader.file;
    const uint32_t height = file.image_length;
    if (!reader.started) {
        reader.started = true;
        reader.rows_per_strip = file.rows_per_strip < height ? file.rows_per_strip : height;
        reader.strip = 0;
        reader.row_in_strip = 0;
        reader.y = 0;
        reader.loaded = false;
    } else {
        ++reader.y;
        ++reader.row_in_strip;
    }
    for (;;) {
        if (reader.y >= height) return NextRow::end;
        if (!reader.loaded) {
            // Too few strips for the height end the image early, without a failure.
            if (reader.strip >= file.strips_per_image) return NextRow::end;
            if (load_strip(file, reader.strip, reader.strip_image) == -1) return NextRow::failed;
            reader.loaded = true;
            reader.row_in_strip = 0;
        }
        if (reader.row_in_strip < reader.rows_per_strip) return NextRow::row;
        ++reader.strip;
        reader.loaded = false;
    }
}

const uint8_t* fetched_row(RowReader& reader) {
    return fetch_row(*reader.file, static_cast<uint16_t>(reader.row_in_strip), reader.strip_image);
}

const uint8_t* decoded_row(RowReader& reader, bool* low_first) {
    RowFacts facts;
    const uint8_t* row =
        fetch_row(*reader.file, static_cast<uint16_t>(reader.row_in_strip), reader.strip_image, &facts);
    if (row == nullptr) kit_report(MSG_FILE_STRUCTURE);
    if (low_first != nullptr) *low_first = facts.low_first;
    return row;
}

void restart_rows(RowReader& reader) { reader.started = false; }

const uint8_t* rgb_row(RowReader& reader) {
    // What the converters need of the row beside its bytes comes with it:
    // the bit order of the strip or unit it was decoded in, and which of
    // the image rows sharing a decoded row it is.
    RowFacts facts;
    const uint8_t* row =
        fetch_row(*reader.file, static_cast<uint16_t>(reader.row_in_strip), reader.strip_image, &facts);
    if (row == nullptr) {
        kit_report(MSG_FILE_STRUCTURE);
        return nullptr;
    }
    ConversionState& conversion = colour_state().conversion;
    conversion.row_low_first = facts.low_first;
    conversion.row_phase = facts.phase;
    reader.convert(*reader.file, row, reader.rgb_row);
    return reader.rgb_row;
}

// Runs on a fresh reader too, so free_rgb_row and close_tiff must accept null.
void release_row_reader(RowReader& reader) {
    free_rgb_row(reader.rgb_row);
    reader.rgb_row = nullptr;
    if (reader.buffers) release_strip_buffers(reader.strip_image);
    reader.buffers = false;
    reader.strip_image = nullptr;
    close_tiff(reader.file);
    reader.file = nullptr;
    reader.convert = nullptr;
    reader.started = false;
}
