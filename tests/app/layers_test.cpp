// The include directions of the tree (tools/check_layers.sh, check.sh's
// layers stage), tried on a copy of the source directories: the unchanged
// copy passes, and each include planted against the directions fails it,
// named with its file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/support.hpp"

namespace fs = std::filesystem;

namespace {

// The directories the script reads.
const char* const TREE_DIRS[] = {"app", "colour", "display", "kit", "tools", "tests", "fuzz", "bench"};

void copy_tree(const std::string& to) {
    for (const char* dir : TREE_DIRS) {
        fs::copy(fs::path(KESTREL_SOURCE_DIR) / dir, fs::path(to) / dir, fs::copy_options::recursive);
    }
}

CommandResult check_layers(const std::string& root) {
    return run_program({"bash", root + "/tools/check_layers.sh"});
}

// Puts `line` after the first line of `file` (made when it is not there).
void plant(const std::string& root, const std::string& file, const std::string& line) {
    const fs::path path = fs::path(root) / file;
    std::string text;
    if (fs::exists(path)) {
        std::ifstream in(path);
        std::stringstream all;
        all << in.rdbuf();
        text = all.str();
    } else {
        fs::create_directories(path.parent_path());
        text = "// planted\n";
    }
    const size_t end = text.find('\n');
    text.insert(end == std::string::npos ? text.size() : end + 1, line + "\n");
    write_text(path.string(), text);
}

// The lines of the script's standard error that name an include or a file.
std::vector<std::string> findings(const std::string& err) {
    std::vector<std::string> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("check_layers: ", 0) == 0 && line.find(".cpp") != std::string::npos)
            out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(Layers, TheUnchangedTreePasses) {
    TempDir dir;
    copy_tree(dir.path());
    const CommandResult r = check_layers(dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "check_layers: every include follows the layer directions\n");
    EXPECT_EQ(r.err, "");
}

struct Plant {
    const char* name;
    const char* file;
    const char* line;
    const char* finding;  // the one line the script must print; null: the tree still passes
};

class LayersPlanted : public ::testing::TestWithParam<Plant> {};

TEST_P(LayersPlanted, OnlyTheWrongIncludeFailsNamingIt) {
    const Plant& p = GetParam();
    TempDir dir;
    copy_tree(dir.path());
    plant(dir.path(), p.file, p.line);
    const CommandResult r = check_layers(dir.path());
    if (p.finding == nullptr) {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        return;
    }
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(findings(r.err), std::vector<std::string>{p.finding}) << r.err;
    EXPECT_NE(r.err.find("check_layers: includes against the layer directions\n"), std::string::npos)
        << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Includes, LayersPlanted,
    ::testing::Values(
        // The kit below everything.
        Plant{"KitToPc98", "kit/names.cpp", "#include \"display/pc98/gfx.hpp\"",
              "check_layers: kit/names.cpp includes display/pc98/gfx.hpp: kit may not include from "
              "display/pc98"},
        Plant{
            "CodecToColour", "kit/codec/lzw.cpp", "#include \"colour/row_reader.hpp\"",
            "check_layers: kit/codec/lzw.cpp includes colour/row_reader.hpp: kit/codec may not include from "
            "colour"},
        // Sibling directories of the kit do not see each other.
        Plant{"WriteToCodec", "kit/write/tags.cpp", "#include \"kit/codec/codec.hpp\"",
              "check_layers: kit/write/tags.cpp includes kit/codec/codec.hpp: kit/write may not include from "
              "kit/codec"},
        // The emulated hardware stands alone.
        Plant{"Pc98ToKit", "display/pc98/gfx.cpp", "#include \"kit/tiff.hpp\"",
              "check_layers: display/pc98/gfx.cpp includes kit/tiff.hpp: display/pc98 may not include from "
              "kit"},
        // Upwards, written with spaces and angle brackets.
        Plant{"ColourToDisplaySpaced", "colour/palette.cpp", "  #  include <display/display.hpp>",
              "check_layers: colour/palette.cpp includes display/display.hpp: colour may not include from "
              "display"},
        // A directory the script has no entry for.
        Plant{"UnlistedDirectory", "kit/extra/probe.cpp", "#include \"kit/tiff.hpp\"",
              "check_layers: kit/extra/probe.cpp: directory kit/extra has no entry in tools/check_layers.sh"},
        // Downwards is allowed, and the tests reach everywhere.
        Plant{"AppToCodecAllowed", "app/main.cpp", "#include \"kit/codec/codec.hpp\"", nullptr},
        Plant{"TestsAnywhereAllowed", "tests/kit/lut_test.cpp", "#include \"app/app.hpp\"", nullptr}),
    [](const ::testing::TestParamInfo<Plant>& info) { return std::string(info.param.name); });
