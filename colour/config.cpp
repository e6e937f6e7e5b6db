// The configuration file of the two-pass mode.
//
// A text file of parameter lines (a key letter, for C and F two, and a
// decimal value), then any number of correction tables:
//
//     table 2            the slot number 0..15
//     64 32              points: index 0..255 rising, value 0..255
//     192 224
//     endtbl
//
// A table is the polyline through (0, 0), its points and (255, 255). Lines
// are at most 255 characters (a longer one is read as several); leading
// spaces are skipped; empty lines and lines starting with ';' or '*' are
// comments. The first faulty line ends the read with its message and
// status 2.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "colour/colour.hpp"
#include "colour/colour_state.hpp"
#include "kit/alloc.hpp"
#include "kit/console.hpp"

namespace {

constexpr int CORRECTION_ENTRIES = 256;
constexpr int LINE_BUFFER = 256;  // 255 characters and the terminator
constexpr int16_t CONFIG_ERROR_STATUS = 2;

constexpr const char MSG_PARAMETER_ERROR[] = "Configファイルのパラメタエラー。\n%s\n";
constexpr const char MSG_UNPARSABLE_PARAMETER[] = "Configファイルに解析不能パラメタ。\n%s\n";
constexpr const char MSG_UNPARSABLE_LINE[] = "Configファイルの解析不能行発見。\n%s\n";
constexpr const char MSG_BAD_TABLE_NUMBER[] = "Configファイルの補正テーブル番号異常。\n%s\n";
constexpr const char MSG_DUPLICATE_TABLE[] = "Configファイルの補正テーブル重複指定。\n%s\n";
constexpr const char MSG_TABLE_NO_MEMORY[] = "メモリー不足です（補正テーブル）。\n";
constexpr const char MSG_BAD_TABLE_LINE[] = "Configファイルの補正テーブル異常。\n%s\n";
constexpr const char MSG_BAD_TABLE_VALUE[] = "Configファイルの補正テーブル値異常。\n%s\n";
constexpr const char MSG_NO_ENDTBL[] = "対応するendtblが発見できなかった(%d番)。\n";

// --- reading numbers -------------------------------------------------------

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A decimal number as the C library's conversion reads it: optional white
// space, an optional sign, digits. The digits wrap modulo 2^32, so that a
// 16-bit or 32-bit setting takes the low bits of an overlong number, as the
// format's own reader did. Returns false when no digit follows.
bool parse_wrapped(const char*& p, uint32_t* out) {
    const char* s = p;
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (*s < '0' || *s > '9') return false;
    uint32_t v = 0;
    while (*s >= '0' && *s <= '9') v = v * 10u + static_cast<uint32_t>(*s++ - '0');
    *out = negative ? 0u - v : v;
    p = s;
    return true;
}

// A decimal number for table numbers and points: saturates instead of
// wrapping, so that 65538 is out of range rather than 2.
bool parse_saturated(const char*& p, int32_t* out) {
    const char* s = p;
    while (is_space(*s)) ++s;
    bool negative = false;
    if (*s == '+' || *s == '-') negative = (*s++ == '-');
    if (*s < '0' || *s > '9') return false;
    int64_t v = 0;
    while (*s >= '0' && *s <= '9') {
        if (v < 100000) v = v * 10 + (*s - '0');
        ++s;
    }
    *out = static_cast<int32_t>(negative ? -v : v);
    p = s;
    return true;
}

int16_t as_int16(uint32_t v) { return static_cast<int16_t>(trunc16(v)); }
int32_t as_int32(uint32_t v) { return static_cast<int32_t>(v); }

bool only_space(const char* p) {
    while (is_space(*p)) ++p;
    return *p == '\0';
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// --- parameters ------------------------------------------------------------

// The keys S and Z are read and range-checked but set nothing; their values
// last from line to line.
struct CheckedOnly {
    int16_t s_value = 1;
    int16_t z_value = 1;
};

enum class ParameterKind : uint8_t {
    RANGED,  // a value is required and must lie in low..high
    SWITCH,  // the value may be left out (then `when_empty`); always accepted
    LEVEL,   // as SWITCH, and a negative value becomes `when_empty`
};

// One key of a parameter line. Exactly one of the three fields is set.
struct Parameter {
    char key;  // upper case
    char sub;  // the second letter of C and F (upper case), else '\0'
    ParameterKind kind;
    int16_t ReductionSettings::*int_field;
    int32_t ReductionSettings::*long_field;
    int16_t CheckedOnly::*checked_field;
    int32_t low;
    int32_t high;
    int16_t when_empty;
};

constexpr int32_t NO_LIMIT = INT32_MAX;

constexpr Parameter int16_key(char key, char sub, int16_t ReductionSettings::*field, int32_t low = 0,
                              int32_t high = NO_LIMIT) {
    return {key, sub, ParameterKind::RANGED, field, nullptr, nullptr, low, high, 0};
}
constexpr Parameter int32_key(char key, char sub, int32_t ReductionSettings::*field, int32_t low = 0,
                              int32_t high = NO_LIMIT) {
    return {key, sub, ParameterKind::RANGED, nullptr, field, nullptr, low, high, 0};
}
constexpr Parameter checked_key(char key, int16_t CheckedOnly::*field, int32_t low, int32_t high) {
    return {key, '\0', ParameterKind::RANGED, nullptr, nullptr, field, low, high, 0};
}
constexpr Parameter switch_key(char key, ParameterKind kind, int16_t ReductionSettings::*field,
                               int16_t when_empty) {
    return {key, '\0', kind, field, nullptr, nullptr, 0, 0, when_empty};
}

using RS = ReductionSettings;
constexpr Parameter PARAMETERS[] = {
    int16_key('@', '\0', &RS::chroma_weight, 1),
    int16_key('C', 'R', &RS::curve_red),
    int16_key('C', 'G', &RS::curve_green),
    int16_key('C', 'B', &RS::curve_blue),
    int16_key('D', '\0', &RS::lower_bound),
    int16_key('E', '\0', &RS::error_limit),
    int32_key('F', 'A', &RS::weight_outer),
    int32_key('F', 'B', &RS::weight_middle),
    int32_key('F', 'C', &RS::weight_centre),
    switch_key('I', ParameterKind::LEVEL, &RS::debug_level, 1),
    int32_key('J', '\0', &RS::main_divisor, 16),
    int16_key('L', '\0', &RS::left_bound),
    int16_key('M', '\0', &RS::palette_size, 8, 16),
    int16_key('O', '\0', &RS::error_divisor, 4, 16),
    int16_key('P', '\0', &RS::sort_mode, 0, 4),
    switch_key('Q', ParameterKind::SWITCH, &RS::priority_colours, -1),
    int16_key('R', '\0', &RS::right_bound),
    checked_key('S', &CheckedOnly::s_value, -2, 2),
    int16_key('U', '\0', &RS::upper_bound),
    int32_key('V', '\0', &RS::target_divisor),
    int16_key('X', '\0', &RS::analysis_width, 1, 1280),
    int16_key('Y', '\0', &RS::analysis_height, 1),
    checked_key('Z', &CheckedOnly::z_value, 1, NO_LIMIT),
};

// The parameter named at p (a letter, for C and F two), or null.
const Parameter* find_parameter(const char* p) {
    const char key = upper(p[0]);
    if (key == '\0') return nullptr;
    for (const Parameter& parameter : PARAMETERS) {
        if (parameter.key != key) continue;
        if (parameter.sub == '\0' || parameter.sub == upper(p[1])) return &parameter;
    }
    return nullptr;
}

// Applies one parameter line (prefix removed); false when it fails. A value
// that does not start with a number leaves the field as it was, and the
// range check sees that.
bool apply_parameter(const char* p, CheckedOnly& checked) {
    const Parameter* parameter = find_parameter(p);
    if (parameter == nullptr) return false;
    ReductionSettings& s = colour_state().settings;
    const char* value = p + (parameter->sub == '\0' ? 1 : 2);

    if (parameter->kind != ParameterKind::RANGED) {
        int16_t& field = s.*(parameter->int_field);
        if (only_space(value)) {
            field = parameter->when_empty;
            return true;
        }
        uint32_t v;
        if (parse_wrapped(value, &v)) field = as_int16(v);
        if (parameter->kind == ParameterKind::LEVEL && field < 0) field = parameter->when_empty;
        return true;
    }

    if (only_space(value)) return false;
    uint32_t v;
    const bool read = parse_wrapped(value, &v);
    int32_t result;
    if (parameter->long_field != nullptr) {
        int32_t& field = s.*(parameter->long_field);
        if (read) field = as_int32(v);
        result = field;
    } else {
        int16_t& field =
            parameter->int_field != nullptr ? s.*(parameter->int_field) : checked.*(parameter->checked_field);
        if (read) field = as_int16(v);
        result = field;
    }
    return result >= parameter->low && result <= parameter->high;
}

// --- tables ----------------------------------------------------------------

// Sets entries x0..x1 on the line from (x0, y0) to (x1, y1); x1 > x0.
void fill_segment(uint8_t* table, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    for (int32_t i = x0; i <= x1; ++i)
        table[i] = static_cast<uint8_t>(((x1 - i) * y0 + (i - x0) * y1) / (x1 - x0));
}

// The line from the last point (x0, y0) to (255, 255).
void fill_to_end(uint8_t* table, int32_t x0, int32_t y0) {
    if (x0 >= 255) return;
    for (int32_t i = x0; i <= 255; ++i)
        table[i] = static_cast<uint8_t>(((i - x0) * 255 + (255 - i) * y0) / (255 - x0));
}

// --- lines -----------------------------------------------------------------

class LineReader {
   public:
    explicit LineReader(FILE* f) : file_(f) {}
    // The next line as read (at most 255 characters), or null at the end.
    // A CR before the LF is dropped, as a text-mode stream does.
    const char* next() {
        if (!std::fgets(buffer_, LINE_BUFFER, file_)) return nullptr;
        const size_t len = std::strlen(buffer_);
        if (len >= 2 && buffer_[len - 2] == '\r' && buffer_[len - 1] == '\n') {
            buffer_[len - 2] = '\n';
            buffer_[len - 1] = '\0';
        }
        return buffer_;
    }

   private:
    FILE* file_;
    char buffer_[LINE_BUFFER] = {};
};

const char* skip_spaces(const char* p) {
    while (*p == ' ') ++p;
    return p;
}

bool is_comment(const char* p) { return *p == '\0' || *p == '\n' || *p == ';' || *p == '*'; }

int16_t fail_with_line(const char* message, const char* line) {
    console_print(stdout, console_encode(message).c_str(), line);
    return CONFIG_ERROR_STATUS;
}

// Reads the points of table `number` up to its endtbl.
int16_t read_table(LineReader& reader, int number, uint8_t* table) {
    int32_t x0 = 0, y0 = 0;
    bool have_point = false;
    while (const char* line = reader.next()) {
        const char* p = skip_spaces(line);
        if (is_comment(p)) continue;
        if (std::strncmp(p, "endtbl", 6) == 0) {
            fill_to_end(table, x0, y0);
            return 0;
        }
        int32_t x1, y1;
        if (!parse_saturated(p, &x1) || !parse_saturated(p, &y1))
            return fail_with_line(MSG_BAD_TABLE_LINE, line);
        if (x1 < 0 || x1 > 255 || y1 < 0 || y1 > 255) return fail_with_line(MSG_BAD_TABLE_VALUE, line);
        if (x1 > x0) {
            fill_segment(table, x0, y0, x1, y1);
        } else if (x1 == 0 && !have_point) {
            table[0] = static_cast<uint8_t>(y1);  // only the start value
        } else {
            return fail_with_line(MSG_BAD_TABLE_VALUE, line);
        }
        x0 = x1;
        y0 = y1;
        have_point = true;
    }
    console_print(stdout, console_encode(MSG_NO_ENDTBL).c_str(), number);
    return CONFIG_ERROR_STATUS;
}

// Reads the whole file; 0 or the error status.
int16_t read_config_stream(FILE* f) {
    LineReader reader(f);
    CheckedOnly checked;
    bool in_tables = false;
    while (const char* line = reader.next()) {
        const char* p = skip_spaces(line);
        if (is_comment(p)) continue;
        if (std::strncmp(p, "table", 5) != 0) {
            if (in_tables) return fail_with_line(MSG_UNPARSABLE_LINE, line);
            const bool prefixed = (*p == '-' || *p == '/');
            if (prefixed) ++p;
            if (!apply_parameter(p, checked))
                return fail_with_line(prefixed ? MSG_PARAMETER_ERROR : MSG_UNPARSABLE_PARAMETER, line);
            continue;
        }
        in_tables = true;
        // The number starts after the character that follows "table"; a line
        // that ends right after "table" has no number.
        const char* q = (p[5] == '\0') ? p + 5 : p + 6;
        int32_t number;
        if (!parse_saturated(q, &number) || number < 0 || number >= CORRECTION_SLOTS)
            return fail_with_line(MSG_BAD_TABLE_NUMBER, line);
        std::unique_ptr<uint8_t[]>& table = colour_state().correction_tables[number];
        if (table) return fail_with_line(MSG_DUPLICATE_TABLE, line);
        table = kit_alloc_array<uint8_t>(CORRECTION_ENTRIES);
        if (!table) {
            console_write(stdout, MSG_TABLE_NO_MEMORY);
            return CONFIG_ERROR_STATUS;
        }
        const int16_t r = read_table(reader, number, table.get());
        if (r != 0) return r;
    }
    return 0;
}

FILE* open_text(const std::string& name) { return name.empty() ? nullptr : std::fopen(name.c_str(), "r"); }

// The given name, then the same name ending in ".cfg" instead of ".CFG".
FILE* open_given(const char* config_name) {
    if (!config_name || !*config_name) return nullptr;
    std::string name(config_name);
    if (FILE* f = open_text(name)) return f;
    const size_t n = name.size();
    if (n >= 4 && name.compare(n - 4, 4, ".CFG") == 0) {
        name.replace(n - 4, 4, ".cfg");
        return open_text(name);
    }
    return nullptr;
}

// The program's own name with its extension replaced by "cfg" (".cfg"
// appended when it has none): first in the current directory, then beside
// the program.
FILE* open_program_config(const char* program_path) {
    if (!program_path || !*program_path) return nullptr;
    std::string path(program_path);
    const size_t slash = path.find_last_of('/');
    const size_t base = (slash == std::string::npos) ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && dot >= base)
        path.erase(dot + 1).append("cfg");
    else
        path.append(".cfg");
    if (base > 0) {
        if (FILE* f = open_text(path.substr(base))) return f;
    }
    return open_text(path);
}

}  // namespace

ReductionSettings& reduction_settings() { return colour_state().settings; }

const uint8_t* correction_table(int n) {
    if (n < 0 || n >= CORRECTION_SLOTS) return nullptr;
    return colour_state().correction_tables[n].get();
}

int16_t read_reduction_config(const char* program_path, const char* config_name) {
    FILE* f = open_given(config_name);
    if (!f) f = open_program_config(program_path);
    if (!f) return 0;
    const int16_t result = read_config_stream(f);
    std::fclose(f);
    return result;
}
