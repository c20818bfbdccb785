// The aggregates against exact answers: float and double sums and means against exact rationals
// (tests/ops/exact_float_sum.py), string extremes against the byte order of std::string.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tests/ops/ops_test_util.h"

namespace zu::test {
namespace {

// The time of row i: one second apart from 2026-01-01 00:00:00.
std::string row_time(uint64_t i) {
    datetime t{};
    t.year = 2026;
    t.month = 1;
    t.day = 1;
    datetime_add_ns(t, i * ns_per_second);
    adt::xstring s = format_datetime(t);
    return std::string(s.c_str(), s.length);
}

// The bits of a float or double cell, as hexadecimal.
std::string cell_bits(const value_cell& cell) {
    uint64_t bits = 0;
    std::memcpy(&bits, cell.value, cell.type.size == type_size_4 ? 4 : 8);
    char text[24];
    std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(bits));
    return text;
}

std::string number_text(double v, bool is_float) {
    char text[40];
    std::snprintf(text, sizeof text, is_float ? "%.9g" : "%.17g", v);
    return text;
}

struct float_table {
    std::string name;
    bool is_float;
    std::vector<double> values;
};

// Random tables of many shapes: values near one (a float sum past 2^24 in steps it once dropped),
// of mixed signs and magnitudes (rounding at every step), near the type's limits (overflow on the
// way to a finite sum or mean), with cancellation and with subnormals.
std::vector<float_table> random_tables() {
    std::mt19937_64 rng(20261217);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<float_table> out;
    for (bool is_float : {true, false}) {
        double top = is_float ? 3.4e38 : 1.79e308;
        double tiny = is_float ? 1e-44 : 4e-322;
        const char* type = is_float ? "float" : "double";
        for (int k = 0; k < 6; k++) {
            std::string n = std::string(type) + " " + std::to_string(k);
            float_table near_one{"readings near 1.0, " + n, is_float, {}};
            for (int i = 0; i < 3000; i++) near_one.values.push_back(1.0 + unit(rng) / 8 + (i == 0 ? 16777216.0 : 0.0));
            float_table mixed{"mixed signs and magnitudes, " + n, is_float, {}};
            for (int i = 0; i < 400; i++) mixed.values.push_back(unit(rng) * std::ldexp(1.0, int(rng() % 60) - 30));
            float_table huge{"near the type's limit, " + n, is_float, {}};
            for (int i = 0; i < 40; i++) huge.values.push_back((i % 3 == 2 ? -0.9 : 0.9) * top * (0.5 + std::fabs(unit(rng)) / 2));
            float_table cancel{"large values cancelling around small ones, " + n, is_float, {}};
            for (int i = 0; i < 200; i++) {
                double big = std::ldexp(1.0 + std::fabs(unit(rng)), 40 + int(rng() % 20));
                cancel.values.push_back(i % 2 ? -big : big);
                cancel.values.push_back(unit(rng));
            }
            float_table subnormal{"subnormal values, " + n, is_float, {}};
            for (int i = 0; i < 100; i++) subnormal.values.push_back(tiny * double(rng() % 1000) * (i % 4 ? 1 : -1));
            for (float_table* t : {&near_one, &mixed, &huge, &cancel, &subnormal}) {
                if (is_float)
                    for (double& v : t->values) v = double(float(v));
                out.push_back(*t);
            }
        }
    }
    // The reported cases.
    out.push_back({"float 2^24 then ones", true, {16777216.0, 1.0, 1.0}});
    out.push_back({"float 3e38 twice", true, {3e38, 3e38}});
    out.push_back({"double 1.5e308, 1.5e308, -1.5e308", false, {1.5e308, 1.5e308, -1.5e308}});
    return out;
}

// Runs the oracle over one line per table; its lines, or nothing without python3.
std::vector<std::string> exact_oracle(const std::string& input) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) return {};
    {
        std::ofstream("oracle_in.txt", std::ios::binary) << input;
    }
    std::string command = "python3 '" VORU_SOURCE_DIR "/tests/ops/exact_float_sum.py' < oracle_in.txt > oracle_out.txt";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> lines;
    std::ifstream in("oracle_out.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Infinities and NaNs give what adding them in order gives, and a sum of -0.0 alone stays -0.0.
void check_non_finite_sums(temp_db& db) {
    struct special_case {
        const char* name;
        const char* type;
        std::vector<const char*> values;
        double sum, mean; // NaN: the result is a NaN
    };
    int k = 0;
    for (const special_case& c : std::vector<special_case>{
             {"inf and a number", "double", {"inf", "1"}, INFINITY, INFINITY},
             {"-inf among numbers", "float", {"1", "-inf", "2"}, -INFINITY, -INFINITY},
             {"inf and -inf", "double", {"inf", "-inf"}, NAN, NAN},
             {"nan among numbers", "float", {"1", "nan"}, NAN, NAN},
             {"negative zeros", "double", {"-0.0", "-0.0"}, -0.0, -0.0},
             {"a zero sum of opposites", "double", {"2.5", "-2.5"}, 0.0, 0.0},
         }) {
        std::string name = "n" + std::to_string(k++);
        ASSERT_TRUE(db.ok("create " + name + " v " + c.type));
        for (size_t i = 0; i < c.values.size(); i++)
            ASSERT_TRUE(db.ok("push x " + name + " v values " + c.values[i] + " at " + row_time(i))) << c.name;
        outcome r = db.run("view " + name + " v@sum v@avg");
        ASSERT_TRUE(r.ok) << c.name;
        for (int column : {1, 2}) {
            const value_cell& cell = r.rs.rows[0].cells[column];
            double want = column == 1 ? c.sum : c.mean;
            double v = cell.type.size == type_size_4 ? double(value_load<float>(cell)) : value_load<double>(cell);
            if (std::isnan(want)) {
                EXPECT_TRUE(std::isnan(v)) << c.name;
                continue;
            }
            EXPECT_EQ(v, want) << c.name;
            EXPECT_EQ(std::signbit(v), std::signbit(want)) << c.name;
        }
    }
}

// @sum and @avg of a float or double column are the exact sum and mean, rounded once in the
// column's type: no row is lost once the sum passes 2^24, and no finite sum or mean is lost to an
// overflow on the way. Infinities and NaNs keep their meaning.
TEST(ExactAggregates, FloatSumsMatchExactRationals) {
    temp_db db;
    check_non_finite_sums(db);
    std::vector<float_table> tables = random_tables();
    std::string oracle_input;
    std::vector<std::string> got;
    for (size_t k = 0; k < tables.size(); k++) {
        const float_table& t = tables[k];
        std::string name = "g" + std::to_string(k);
        ASSERT_TRUE(db.ok("create " + name + " h " + (t.is_float ? "float" : "double")));
        for (size_t i = 0; i < t.values.size(); i++)
            ASSERT_TRUE(db.ok("push x " + name + " h values " + number_text(t.values[i], t.is_float) + " at " + row_time(i)));
        std::string rows = " max " + std::to_string(t.values.size());
        // The oracle adds the values as stored.
        outcome stored = db.run("view " + name + " h" + rows);
        ASSERT_TRUE(stored.ok) << t.name;
        ASSERT_EQ(stored.rs.rows.size, t.values.size()) << t.name;
        oracle_input += t.is_float ? "f" : "d";
        for (uint64_t i = 0; i < stored.rs.rows.size; i++) oracle_input += " " + cell_bits(stored.rs.rows[i].cells[1]);
        oracle_input += "\n";
        outcome folded = db.run("view " + name + " h@sum h@avg" + rows);
        ASSERT_TRUE(folded.ok) << t.name;
        got.push_back(cell_bits(folded.rs.rows[0].cells[1]) + " " + cell_bits(folded.rs.rows[0].cells[2]));
        EXPECT_EQ(type_text(folded.rs.rows[0].cells[1]), t.is_float ? "2,2,1" : "3,2,1") << t.name;
    }
    std::vector<std::string> expected = exact_oracle(oracle_input);
    if (expected.empty()) GTEST_SKIP() << "no python3";
    ASSERT_EQ(expected.size(), tables.size());
    for (size_t k = 0; k < tables.size(); k++) EXPECT_EQ(got[k], expected[k]) << tables[k].name;

    // The reported cases, readably: 16777218 and 5592406; 3e38 (the sum inf); 1.5e308 and 5e307.
    size_t n = tables.size();
    EXPECT_EQ(got[n - 3], cell_bits(value_of_float(16777218.0f)) + " " + cell_bits(value_of_float(5592406.0f)));
    EXPECT_EQ(got[n - 2], cell_bits(value_of_float(INFINITY)) + " " + cell_bits(value_of_float(3e38f)));
    EXPECT_EQ(got[n - 1], cell_bits(value_of_double(1.5e308)) + " " + cell_bits(value_of_double(5e307)));
}

// @max and @min of strings compare unsigned bytes, so UTF-8 text orders by code point.
TEST(ExactAggregates, StringsOrderByUnsignedBytes) {
    temp_db db;
    ASSERT_TRUE(db.ok("create s v string"));
    ASSERT_TRUE(db.ok("push x s v values z at " + row_time(0)));
    ASSERT_TRUE(db.ok("push x s v values \"\xc3\xa9\" at " + row_time(1)));
    outcome r = db.run("view s v@max");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "\xc3\xa9");
    EXPECT_EQ(cell_time(r.rs.rows[0].cells[0]), row_time(1));
    r = db.run("view s v@min");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), "z");

    // Random strings of every byte but 0, written as escapes, against std::string's order
    // (char_traits<char> compares as unsigned char).
    std::mt19937_64 rng(41);
    std::vector<std::string> values;
    ASSERT_TRUE(db.ok("create r v string"));
    for (int i = 0; i < 300; i++) {
        std::string value, quoted = "\"";
        for (uint64_t n = rng() % 6; n-- > 0;) {
            // Mostly a few shared leading bytes, so that prefixes and later bytes decide too.
            uint8_t byte = rng() % 3 ? uint8_t(0x70 + rng() % 32) : uint8_t(1 + rng() % 255);
            value.push_back(char(byte));
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            quoted += escape;
        }
        values.push_back(value);
        ASSERT_TRUE(db.ok("push x r v values " + quoted + "\" at " + row_time(uint64_t(i)))) << quoted;
    }
    r = db.run("view r v@max v@min max 300");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[1]), *std::max_element(values.begin(), values.end()));
    EXPECT_EQ(cell_text(r.rs.rows[0].cells[2]), *std::min_element(values.begin(), values.end()));
}

} // namespace
} // namespace zu::test
