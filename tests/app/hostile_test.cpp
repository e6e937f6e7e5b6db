// Damaged files through the whole program. Small real files (made here by
// ImageMagick and tiffcp: uncompressed, PackBits, LZW, G3 and G4 fax, palette,
// Deflate, JPEG; floating point written by hand, then by tiffcp) are
// cut at every length, have bits flipped, and have each directory count and
// offset set to 0, 1, 65535 and 0xFFFFFFFF; each variant goes through
// `kestrel -i2` and the display in all three modes with no monitor and
// standard input at its end. Every run must end by itself within seconds
// with a status of 0, 1, 2 or 255, without a signal or a sanitizer report,
// leave no temporary strip file behind and leave the input as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"

// The POSIX environment list of the test process, which the program has to declare itself.
// child_environment filters a copy of it and leaves the original alone.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

constexpr int DEADLINE_SECONDS = 60;  // a hang, not a slow machine: far beyond a sanitizer build's need
// Upper limit on the children alive at once within one run_all call.
constexpr int PARALLEL_RUNS = 3;

// clang-format off
const std::vector<std::vector<std::string>> RUNS = {
    {"-i2"}, {"-m0"}, {"-m1"}, {"-m2"},
};
// clang-format on

// --- the files -------------------------------------------------------------

struct Fixture {
    const char* name;
    const char* source;  // ImageMagick arguments making the picture
    const char* tiffcp;  // tiffcp options making the file from it
    // Or, for floating point, a shell command making NAME.tif with
    // floats.py (below) and tiffcp.
    const char* made_by = nullptr;
    // The file ends inside its strip: it is shown only as far as that
    // goes, and the display ends with status 255.
    bool cut = false;
};

// Sizes for 32 bits, one sample: 6 x 4 values take 96 bytes and ten entries take 126, so data
// starts at 8 + 126 = 134 and the file has 230 bytes, or 182 with cut. A ramp of 24 values has
// NaN, infinity and minus infinity at indexes 3, 10 and 17. --recount edits the value stored
// inside the entry, which is the count itself only for a single strip; hence -r 4 for the image of
// height 4. The raw string ends at the first closing parenthesis followed by a double quote, so
// the script must not contain that pair.
const char* const FLOATS_PY = R"(# Writes a small uncompressed floating-point TIFF, its directory before its
# one strip: floats.py OUT BITS SAMPLES VALUES [SMIN SMAX] [cut]
# VALUES: ramp (finite, with a NaN and infinities) or nonfinite (only NaN
# and infinities); cut leaves out the second half of the strip.
# floats.py --recount FILE N adds N to the byte count of a little-endian
# file of one strip.
import struct, sys
if sys.argv[1] == '--recount':
    b = bytearray(open(sys.argv[2], 'rb').read())
    ifd = struct.unpack('<I', b[4:8])[0]
    for i in range(struct.unpack('<H', b[ifd:ifd + 2])[0]):
        e = ifd + 2 + 12 * i
        if struct.unpack('<H', b[e:e + 2])[0] == 279:
            b[e + 8:e + 12] = struct.pack('<I', struct.unpack('<I', b[e + 8:e + 12])[0] + int(sys.argv[3]))
    open(sys.argv[2], 'wb').write(b)
    sys.exit(0)
out, bits, spp, kind = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rest = sys.argv[5:]
cut = 'cut' in rest
rest = [r for r in rest if r != 'cut']
w, h = 6, 4
specials = [float('nan'), float('inf'), -float('inf')]
vals = []
for i in range(w * h * spp):
    if kind == 'nonfinite':
        vals.append(specials[i % 3])
    else:
        vals.append(specials[i // 7 % 3] if i % 7 == 3 else -2.5 + 0.75 * i)
data = struct.pack('<%d%s' % (len(vals), 'f' if bits == 32 else 'd'), *vals)
entries = [(256, 3, 1, w), (257, 3, 1, h), (258, 3, 1, bits), (259, 3, 1, 1), (262, 3, 1, 1 if spp == 1 else 2),
           (273, 4, 1, 0), (277, 3, 1, spp), (278, 3, 1, h), (279, 4, 1, len(data)), (339, 3, 1, 3)]
extra = b''
if rest:
    entries += [(340, 12, spp, None), (341, 12, spp, None)]
n = len(entries)
ifd_size = 2 + 12 * n + 4
at = 8 + ifd_size
reals = {}
if rest:
    reals[340], reals[341] = at, at + 8 * spp
    extra = struct.pack('<%dd' % spp, *[float(rest[0])] * spp) + struct.pack('<%dd' % spp, *[float(rest[1])] * spp)
data_at = at + len(extra)
out_b = bytearray(b'II' + struct.pack('<HI', 42, 8) + struct.pack('<H', n))
for tag, typ, count, val in sorted(entries):
    if tag == 273: val = data_at
    if typ == 3: out_b += struct.pack('<HHIHH', tag, typ, count, val, 0)
    elif typ == 4: out_b += struct.pack('<HHII', tag, typ, count, val)
    else: out_b += struct.pack('<HHII', tag, typ, count, reals[tag])
out_b += struct.pack('<I', 0) + extra + data
if cut:
    out_b = out_b[:len(out_b) - len(data) // 2]
open(out, 'wb').write(out_b)
)";

// clang-format off
const Fixture FIXTURES[] = {
    {"uncompressed", "-size 16x12 gradient:white-black -type Grayscale -depth 8", "-c none -r 4"},
    {"packbits", "-size 10x6 gradient:red-blue -type TrueColor -depth 8", "-c packbits -r 2"},
    {"lzw", "-size 10x6 gradient:yellow-blue -type TrueColor -depth 8", "-B -c lzw -r 3"},
    {"g3", "-size 24x10 pattern:checkerboard -threshold 50% -depth 1 -type Bilevel", "-c g3:1d -r 5"},
    {"g3_2d", "-size 24x10 pattern:checkerboard -threshold 50% -depth 1 -type Bilevel", "-c g3:2d -r 5"},
    {"g4", "-size 30x10 pattern:bricks -threshold 50% -depth 1 -type Bilevel", "-c g4 -r 4"},
    {"palette", "-size 16x12 gradient:red-blue -colors 16 -type Palette", "-c none -r 6"},
    {"planes", "-size 10x6 gradient:red-blue -type TrueColor -depth 8", "-p separate -c lzw:2 -r 4"},
    {"tiles", "-size 20x10 gradient:yellow-blue -type TrueColor -depth 8", "-t -w 16 -l 16 -c lzw:2"},
    {"rgb12_lzw", "-size 10x6 gradient:red-blue -type TrueColor -depth 12", "-B -c lzw -r 3"},
    {"deflate", "-size 10x6 gradient:red-blue -type TrueColor -depth 8", "-c zip:2 -r 3"},
    {"jpeg", "-size 16x8 gradient:red-blue -type TrueColor -depth 8", "-c jpeg -r 16"},
    {"bigtiff", "-size 10x6 gradient:yellow-blue -type TrueColor -depth 8", "-8 -c lzw -r 3"},
    {"bigtiff_tiles_be", "-size 20x10 gradient:red-blue -type TrueColor -depth 8", "-8 -B -t -w 16 -l 16 -c lzw:2"},
    // Floating point: a strip the file ends inside, an image of NaN and
    // infinities alone, SMinSampleValue above SMaxSampleValue and equal to
    // it, doubles under the floating-point predictor whose byte count
    // reaches past the end of the file.
    {"float_truncated_strip", nullptr, nullptr, "/usr/bin/python3 floats.py float_truncated_strip.tif 32 1 ramp cut",
     true},
    {"float_nan_inf_only", nullptr, nullptr,
     "/usr/bin/python3 floats.py raw.tif 32 1 nonfinite && tiffcp -c zip:3 -r 2 raw.tif float_nan_inf_only.tif"},
    {"float_smin_above_smax", nullptr, nullptr,
     "/usr/bin/python3 floats.py raw.tif 32 3 ramp 5 1 && tiffcp -c lzw -r 2 raw.tif float_smin_above_smax.tif"},
    {"float_smin_equals_smax", nullptr, nullptr,
     "/usr/bin/python3 floats.py raw.tif 32 1 ramp 0.5 0.5 && tiffcp -B -c none raw.tif float_smin_equals_smax.tif"},
    {"double_predictor_wrong_count", nullptr, nullptr,
     "/usr/bin/python3 floats.py raw.tif 64 1 ramp && tiffcp -c zip:3 -r 4 raw.tif double_predictor_wrong_count.tif"
     " && /usr/bin/python3 floats.py --recount double_predictor_wrong_count.tif 1000"},
};
// clang-format on

// The files, made once for the whole program.
class Files {
   public:
    // An unknown name throws from at(). The returned reference stays good for the rest of the
    // program's normal running, since the map is not changed after construction.
    static const Bytes& get(const std::string& name) {
        // Built on the first call, so the tools run only when a test needs a file, and an EXPECT
        // failure in the constructor is charged to whichever test asked first.
        static Files files;
        return files.bytes_.at(name);
    }

   private:
    Files() {
        require_tool("convert");
        require_tool("tiffcp");
        // Needed only while the files are made: their bytes are kept in bytes_, and later tests
        // write their own copies elsewhere.
        TempDir dir;
        write_text(dir.file("floats.py"), FLOATS_PY);
        for (const Fixture& f : FIXTURES) {
            // The intermediate picture has a different name from the result, so tiffcp never reads
            // and writes the same path.
            const std::string picture = dir.file(std::string(f.name) + "-im.tif");
            const std::string file = dir.file(std::string(f.name) + ".tif");
            if (f.made_by != nullptr) {
                // The command runs inside the directory because it uses relative names, both for
                // floats.py and for its output. Its steps are joined with &&, so a failure in an
                // early step reaches the status checked below. Several fixtures reuse raw.tif,
                // which works because they are made one after another.
                CommandResult r = run_shell("cd " + dir.path() + " && " + f.made_by);
                EXPECT_EQ(r.status, 0) << f.name << ": " << r.err;
                bytes_[f.name] = read_file(file);
                continue;
            }
            CommandResult r =
                run_shell(std::string("convert ") + f.source + " -strip -compress None " + picture);
            EXPECT_EQ(r.status, 0) << f.name << ": " << r.err;
            r = run_shell(std::string("tiffcp ") + f.tiffcp + " " + picture + " " + file);
            EXPECT_EQ(r.status, 0) << f.name << ": " << r.err;
            bytes_[f.name] = read_file(file);
        }
    }
    std::map<std::string, Bytes> bytes_;
};

// --- where the counts and offsets are ---------------------------------------

struct Field {
    std::string what;
    size_t at;
    int width;  // 2, 4 or 8 bytes
};

// A TIFF file begins with II for little-endian or MM for big-endian order. Anything that does not
// start with M, an empty buffer included, counts as little-endian here.
bool big_endian(const Bytes& b) { return b.size() >= 2 && b[0] == 'M'; }

uint64_t get(const Bytes& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = 0; i < width; ++i) {
        const uint64_t byte = b.at(at + static_cast<size_t>(i));
        v |= big_endian(b) ? byte << (8 * (width - 1 - i)) : byte << (8 * i);
    }
    return v;
}

void put(Bytes& b, size_t at, int width, uint64_t v) {
    for (int i = 0; i < width; ++i) {
        const uint8_t byte = static_cast<uint8_t>(v >> (8 * (big_endian(b) ? width - 1 - i : i)));
        b.at(at + static_cast<size_t>(i)) = byte;
    }
}

// The header's directory offset, the entry count, each entry's count and
// value-or-offset field, and the next-directory offset: 2- and 4-byte
// fields in 12-byte entries, or a BigTIFF's 8-byte ones in 20-byte entries.
std::vector<Field> directory_fields(const Bytes& b) {
    const bool big = get(b, 2, 2) == 43;
    const int wide = big ? 8 : 4, count_width = big ? 8 : 2;
    const size_t entry_size = big ? 20 : 12;
    std::vector<Field> fields{{"header directory offset", big ? 8u : 4u, wide}};
    const size_t ifd = static_cast<size_t>(get(b, fields[0].at, wide));
    const size_t n = static_cast<size_t>(get(b, ifd, count_width));
    fields.push_back({"entry count", ifd, count_width});
    for (size_t i = 0; i < n; ++i) {
        const size_t entry = ifd + count_width + entry_size * i;
        const std::string tag = std::to_string(get(b, entry, 2));
        fields.push_back({"count of tag " + tag, entry + 4, wide});
        fields.push_back({"value of tag " + tag, entry + 4 + wide, wide});
    }
    fields.push_back({"next directory offset", ifd + count_width + entry_size * n, wide});
    return fields;
}

// --- the variants ----------------------------------------------------------

struct Variant {
    std::string what;
    Bytes bytes;
};

// The order must match DAMAGE_NAMES, which is indexed by the numeric value of these constants.
enum class Damage { truncated, bit_flipped, fields_set };

std::vector<Variant> variants(const Bytes& file, Damage damage) {
    std::vector<Variant> out;
    switch (damage) {
        case Damage::truncated:
            for (size_t n = 0; n < file.size(); ++n) {
                out.push_back(
                    {"cut to " + std::to_string(n) + " bytes", Bytes(file.begin(), file.begin() + n)});
            }
            break;
        case Damage::bit_flipped:
            // Every third byte, one bit each, cycling through the bit positions.
            for (size_t at = 0; at < file.size(); at += 3) {
                Variant v{"bit " + std::to_string(at % 8) + " of byte " + std::to_string(at), file};
                v.bytes[at] ^= static_cast<uint8_t>(1u << (at % 8));
                out.push_back(std::move(v));
            }
            break;
        case Damage::fields_set:
            for (const Field& f : directory_fields(file)) {
                for (uint64_t value : {uint64_t{0}, uint64_t{1}, uint64_t{65535}, uint64_t{0xFFFFFFFF},
                                       uint64_t{0x100000000}, UINT64_MAX}) {
                    if (f.width < 8 && value > 0xFFFFFFFF) continue;
                    Variant v{f.what + " = " + std::to_string(value), file};
                    put(v.bytes, f.at, f.width, f.width == 2 ? value & 0xFFFF : value);
                    out.push_back(std::move(v));
                }
            }
            break;
    }
    return out;
}

// --- running kestrel --------------------------------------------------------

struct Run {
    std::string what;  // the variant and the arguments
    std::vector<std::string> args;
    std::string dir;    // working directory and TIFF_TEMP
    std::string input;  // the file given
    // A copy of the variant's bytes, compared with the file on disk after the run.
    Bytes original;
    pid_t pid = -1;
    std::chrono::steady_clock::time_point started;
};

std::vector<std::string> child_environment(const std::string& dir) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        if (entry.rfind("KESTREL_", 0) == 0 || entry.rfind("TIFF_TEMP=", 0) == 0 ||
            entry.rfind("TMP=", 0) == 0 || entry.rfind("TMPDIR=", 0) == 0 || entry.rfind("LANG=", 0) == 0 ||
            entry.rfind("LC_ALL=", 0) == 0) {
            continue;
        }
        env.push_back(entry);
    }
    env.push_back("KESTREL_SCREEN=none");
    env.push_back("TIFF_TEMP=" + dir);
    env.insert(env.end(), JAPANESE_LOCALE.begin(), JAPANESE_LOCALE.end());
    return env;
}

// Starts one child without waiting for it and returns its process id, or -1 if fork fails. The
// caller has to reap it with waitpid.
pid_t start(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> argv{KESTREL_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::vector<std::string> env = child_environment(dir);
    std::vector<char*> cargv, cenv;
    // The pointers refer into argv and env, so both vectors must be complete before this point and
    // must outlive the execve call.
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    cargv.push_back(nullptr);
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cenv.push_back(nullptr);
    const std::string err_path = dir + "/stderr";
    // All strings and arrays are built before the fork. The child then makes only plain system
    // calls, with no allocation, which stays valid even if the parent has other threads.
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open("/dev/null", O_WRONLY);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The error file is opened before the change of directory. The program path is resolved
        // after it, so KESTREL_BINARY has to be absolute.
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execve(cargv[0], cargv.data(), cenv.data());
        // Reached only when execve fails. 127 is not among the statuses check accepts, so a
        // program that cannot be started is reported. _exit skips the parent's exit handlers and
        // does not write out its buffered output a second time.
        _exit(127);
    }
    return pid;
}

// Checks a finished run; an empty text when all is well.
std::string check(const Run& run, int wait_status) {
    std::ostringstream why;
    const std::string err = [&] {
        Bytes b = read_file(run.dir + "/stderr");
        return std::string(b.begin(), b.end());
    }();
    if (WIFSIGNALED(wait_status)) {
        why << "ended by signal " << WTERMSIG(wait_status) << "; ";
    } else if (WIFEXITED(wait_status)) {
        const int s = WEXITSTATUS(wait_status);
        if (s != 0 && s != 1 && s != 2 && s != 255) why << "exit status " << s << "; ";
    }
    // The text is searched because the status is not enough: AddressSanitizer exits with 1 by
    // default, which is accepted above, and UndefinedBehaviorSanitizer by default prints its
    // message and carries on.
    if (err.find("Sanitizer") != std::string::npos || err.find("runtime error:") != std::string::npos) {
        why << "sanitizer report: " << err.substr(0, 2000) << "; ";
    }
    // Each run has its own directory as TIFF_TEMP, so a leftover found here belongs to this run
    // and not to one running beside it.
    for (const auto& e : fs::directory_iterator(run.dir)) {
        if (e.path().filename().string().rfind("STRIPIMG.", 0) == 0) {
            why << "left " << e.path().filename().string() << "; ";
        }
    }
    if (read_file(run.input) != run.original) why << "input file changed; ";
    return why.str();
}

// Runs every variant through every argument list, a few at a time; the
// failures are described one per line.
std::string run_all(const std::vector<Variant>& variants) {
    TempDir root;
    std::vector<Run> pending;
    size_t k = 0;
    for (const Variant& v : variants) {
        for (const auto& args : RUNS) {
            Run r;
            // Labels a run by its first argument, so no list in RUNS may be empty.
            r.what = v.what + " with " + args[0];
            r.args = args;
            r.args.push_back(r.dir + "/in.tif");
            r.dir = root.file("run" + std::to_string(k++));
            r.input = r.dir + "/in.tif";
            r.original = v.bytes;
            fs::create_directory(r.dir);
            write_file(r.input, v.bytes);
            pending.push_back(std::move(r));
        }
    }
    std::ostringstream failures;
    // Holds pointers into pending, which must not grow from here on: a reallocation would leave
    // them dangling.
    std::vector<Run*> running;
    size_t next = 0;
    while (next < pending.size() || !running.empty()) {
        while (running.size() < PARALLEL_RUNS && next < pending.size()) {
            Run& r = pending[next++];
            r.pid = start(r.args, r.dir);
            r.started = std::chrono::steady_clock::now();
            if (r.pid < 0) {
                // A run that could not be forked is reported and never enters running, so no later
                // step waits for a process id of -1.
                failures << r.what << ": cannot start\n";
                continue;
            }
            running.push_back(&r);
        }
        bool reaped = false;
        // The index moves on only past a run that is still going. After an erase the next run
        // slides into the same slot and must be looked at there.
        for (size_t i = 0; i < running.size();) {
            Run& r = *running[i];
            int status = 0;
            // WNOHANG makes the call return 0 at once while the child is still running, so one
            // slow run does not hold up the others.
            pid_t w = waitpid(r.pid, &status, WNOHANG);
            if (w == r.pid) {
                if (std::string why = check(r, status); !why.empty())
                    failures << r.what << ": " << why << "\n";
                // Removed as soon as the run is checked, so that thousands of directories do not
                // pile up until the end of the test.
                fs::remove_all(r.dir);
                running.erase(running.begin() + static_cast<long>(i));
                reaped = true;
                continue;
            }
            if (std::chrono::steady_clock::now() - r.started > std::chrono::seconds(DEADLINE_SECONDS)) {
                kill(r.pid, SIGKILL);
                // Waits for the killed child so that it does not stay behind as a zombie. Its
                // status is not passed to check; the timeout is the only failure reported for it.
                waitpid(r.pid, &status, 0);
                failures << r.what << ": still running after " << DEADLINE_SECONDS << " s\n";
                running.erase(running.begin() + static_cast<long>(i));
                reaped = true;
                continue;
            }
            ++i;
        }
        // Sleeps only when nothing finished in this pass. After a finished run the loop goes
        // straight back to fill the free place.
        if (!reaped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return failures.str();
}

// --- the table --------------------------------------------------------------

struct HostileCase {
    const char* file;
    Damage damage;
};

// Indexed by Damage, so the names must stay in the order of that enum. They become part of the
// test names.
const char* const DAMAGE_NAMES[] = {"truncated", "bit_flipped", "fields_set"};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// HostileCase. Without it a failing parameter would be printed as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.file << " " << DAMAGE_NAMES[static_cast<int>(c.damage)];
}

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, EveryRunEndsCleanly) {
    const Bytes& file = Files::get(GetParam().file);
    // The lower bound stops the test when a fixture came out empty or nearly so. The upper bound
    // limits the work: 999 bytes cut at every length give 999 variants, and with four argument
    // lists 3996 processes.
    ASSERT_GT(file.size(), 100u);
    ASSERT_LT(file.size(), 1000u);
    const std::vector<Variant> vs = variants(file, GetParam().damage);
    ASSERT_FALSE(vs.empty());
    // Comparing with an empty string makes GoogleTest print the whole list of failing runs, not
    // just the first.
    EXPECT_EQ(run_all(vs), "");
}

// Pairs each fixture with the three kinds of damage. Only names are read here, so registering the
// tests does not start the image tools.
std::vector<HostileCase> cases() {
    std::vector<HostileCase> out;
    for (const Fixture& f : FIXTURES) {
        for (Damage d : {Damage::truncated, Damage::bit_flipped, Damage::fields_set})
            out.push_back({f.name, d});
    }
    return out;
}

// GoogleTest accepts only letters, digits and underscores in such a name and requires it to be
// unique, for example g3_2d_bit_flipped.
std::string case_name(const ::testing::TestParamInfo<HostileCase>& info) {
    return std::string(info.param.file) + "_" + DAMAGE_NAMES[static_cast<int>(info.param.damage)];
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(cases()), case_name);

// The intact files are shown and reported with status 0 (the cut one is
// reported with 0 and its display ends with 255): the damage above is what
// the other runs see, not a file the program never reads.
TEST(HostileFixtures, IntactFilesAreShown) {
    for (const Fixture& f : FIXTURES) {
        TempDir dir;
        write_file(dir.file("in.tif"), Files::get(f.name));
        for (const auto& args : RUNS) {
            std::vector<std::string> a = args;
            a.push_back(dir.file("in.tif"));
            CommandResult r = run_kestrel(a, {}, {"TIFF_TEMP=" + dir.path()}, dir.path());
            const bool shown = args[0] != "-i2";
            EXPECT_EQ(r.status, f.cut && shown ? 255 : 0) << f.name << " " << args[0] << ": " << r.err;
        }
    }
}

// The field finder reads the directory: the width and length entries of a
// file are among the fields it changes.
TEST(HostileFixtures, DirectoryFieldsAreFound) {
    const Bytes& file = Files::get("lzw");
    const std::vector<Field> fields = directory_fields(file);
    bool width = false, length = false;
    for (const Field& f : fields) {
        width = width || f.what == "value of tag 256";
        length = length || f.what == "value of tag 257";
    }
    EXPECT_TRUE(width);
    EXPECT_TRUE(length);
    // Works out the position of the next-directory link separately from the raw bytes. It matches
    // only if the walk covered the full entry count and added that link last.
    EXPECT_EQ(get(file, 4, 4) + 2 + 12 * get(file, get(file, 4, 4), 2), fields.back().at);
}

}  // namespace
