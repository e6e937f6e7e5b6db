// KitStateScope: a second handle opened and read inside the scope leaves the
// records of the handle in use as they were, down to its open temporary
// strip file and its decoder buffers, and what the inner handle left behind
// is released when the scope ends.
#include "kit/state_scope.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "kit/codec_state.hpp"
#include "kit/kit_state.hpp"
#include "kit/strip_layer.hpp"
#include "kit/tiff.hpp"
#include "tests/support/support.hpp"
#include "tests/support/tiff_builder.hpp"

namespace {

// A file made as the strip layer makes its temporary file: a descriptor, and
// the path it had for a moment before it was unlinked.
int make_strip_file(StripLayer& layer, const TempDir& dir, const char* name) {
    std::string path = dir.file(name) + "XXXXXX";
    const int fd = mkstemp(path.data());
    if (fd >= 0) {
        unlink(path.c_str());
        path.copy(layer.temp.path, sizeof layer.temp.path - 1);
        layer.temp.path[path.size()] = '\0';
        layer.temp.fd = fd;
    }
    return fd;
}

bool is_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

TEST(KitStateScope, InnerHandleLeavesTheOuterRecordsAsTheyWere) {
    TempDir dir;
    reset_kit_state();
    set_kit_status(-1);
    kit_state().direct_index_flags = DIRECT_INDEX_4BIT;
    StripLayer& layer = strip_layer();
    layer.rows_per_chunk = 77;
    const int outer_fd = make_strip_file(layer, dir, "outer");
    ASSERT_GE(outer_fd, 0);
    const std::string outer_path = layer.temp.path;
    codec_state().line_bytes = 5;
    codec_state().lines = std::make_unique<uint8_t[]>(15);
    const uint8_t* outer_lines = codec_state().lines.get();

    TiffBuilder b;
    b.image = {0x12, 0x34};
    b.shorts(TAG_IMAGE_WIDTH, {2});
    b.shorts(TAG_IMAGE_LENGTH, {1});
    b.shorts(TAG_BITS_PER_SAMPLE, {8});
    b.shorts(TAG_PHOTOMETRIC, {1});
    b.longs(TAG_STRIP_OFFSETS, {b.image_offset()});
    b.longs(TAG_STRIP_BYTE_COUNTS, {2});
    const std::string picture = dir.file("inner.tif");
    write_file(picture, b.build());

    int inner_fd = -1;
    {
        KitStateScope scope;
        // The status and switches carry in; the strip layer and buffers start empty.
        EXPECT_EQ(kit_status(), -1);
        EXPECT_EQ(strip_layer().temp.fd, -1);
        EXPECT_EQ(strip_layer().rows_per_chunk, 0);
        EXPECT_EQ(codec_state().lines, nullptr);

        TiffFile* file = open_tiff(picture.c_str(), OPEN_READ);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(classify_image(*file, 1), CLASS_G8);
        close_tiff(file);
        EXPECT_EQ(kit_status(), 0);  // open_tiff reset the inner records

        // What an inner load would leave: its own strip file and buffers.
        inner_fd = make_strip_file(strip_layer(), dir, "inner");
        ASSERT_GE(inner_fd, 0);
        codec_state().lines = std::make_unique<uint8_t[]>(3);
    }
    EXPECT_FALSE(is_open(inner_fd));  // closed, which removes it

    EXPECT_EQ(kit_status(), -1);
    EXPECT_EQ(kit_state().direct_index_flags, DIRECT_INDEX_4BIT);
    EXPECT_EQ(strip_layer().rows_per_chunk, 77);
    EXPECT_EQ(strip_layer().temp.fd, outer_fd);
    EXPECT_TRUE(is_open(outer_fd));  // still open
    EXPECT_EQ(codec_state().lines.get(), outer_lines);
    EXPECT_EQ(codec_state().line_bytes, 5u);

    EXPECT_EQ(std::string(strip_layer().temp.path), outer_path);
    reset_kit_state();  // closes the outer strip file, which removes it
    EXPECT_FALSE(is_open(outer_fd));
}

}  // namespace
