/*
 * Checks two sets of tables: the classes that stored rows are sorted into by width, and the type
 * codes with their names, sizes and indexes. The row tests pin the class boundaries by hand, then
 * walk through the widths to confirm that each chosen class is large enough. The type tests go
 * from word to code to index and back, and make sure that codes outside the known set get the "no
 * index" marker instead of a number usable in a table.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/field_types.h"
#include "store/row_class.h"

namespace zu {
namespace {

// A code without a name yields an empty text, so tests can compare with "" and need not look at
// the pointer.
std::string name_of(const type_code& t) {
    adt::text_view v = type_name(t);
    return std::string(v.text ? v.text : "", v.length);
}

struct width_case {
    const char* label;
    uint64_t width;
    uint64_t row_class;
};

TEST(FieldTypes, RowClassBoundaries) {
    // The rows sit on both sides of each boundary they test, where an off-by-one would show. From
    // width 1024 on, the class is 13 + width / 1024: 145408 / 1024 = 142 gives 155, and 262143 /
    // 1024 rounds down to 255 and gives 268. Class 13 would need a quotient of 0, which is why it
    // never comes up.
    const width_case cases[] = {
        {"width 0 gives class 0", 0, 0},
        {"width 1 gives class 0", 1, 0},
        {"width 4 gives class 0", 4, 0},
        {"width 5 gives class 1", 5, 1},
        {"width 8 gives class 1", 8, 1},
        {"width 9 gives class 2", 9, 2},
        {"width 16 gives class 2", 16, 2},
        {"width 17 gives class 3", 17, 3},
        {"width 64 gives class 4", 64, 4},
        {"width 65 gives class 5", 65, 5},
        {"width 96 gives class 5", 96, 5},
        {"width 97 gives class 6", 97, 6},
        {"width 128 gives class 6", 128, 6},
        {"width 129 gives class 7", 129, 7},
        {"width 256 gives class 10", 256, 10},
        {"width 257 gives class 11", 257, 11},
        {"width 512 gives class 11", 512, 11},
        {"width 513 gives class 12", 513, 12},
        {"width 1023 gives class 12", 1023, 12},
        {"width 1024 gives class 14, never 13", 1024, 14},
        {"width 2047 gives class 14", 2047, 14},
        {"width 2048 gives class 15", 2048, 15},
        {"width 3071 gives class 15", 3071, 15},
        {"width 3072 gives class 16", 3072, 16},
        {"width 145408 gives class 155", 145408, 155},
        {"width 261120 gives class 268", 261120, 268},
        {"width 262143 gives class 268", 262143, 268},
        {"width 262144 has no class", 262144, 269},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(row_class_of(c.width), c.row_class) << c.label;
        // Whenever a class exists, its payload holds the width.
        if (c.row_class < row_class_count) {
            EXPECT_GE(row_payload_size(c.row_class), c.width) << c.label;
        }
    }
}

TEST(FieldTypes, EveryWidthFitsItsClassAndClass13IsNeverChosen) {
    uint64_t previous = 0;
    for (uint64_t w = 0; w <= row_width_max; w++) {
        uint64_t c = row_class_of(w);
        // The ASSERT forms end the test at the first bad width; EXPECT would repeat the failure
        // for the many widths after it.
        ASSERT_LT(c, row_class_count) << w;
        ASSERT_NE(c, 13u) << w;
        ASSERT_GE(row_payload_size(c), w) << w;
        // A wider row must never get a lower class, so classes can be searched in order of size.
        ASSERT_GE(c, previous) << w;
        previous = c;
    }
    // The largest possible width must be refused too. Rounding it up by addition could wrap around
    // to a small number and yield a valid-looking class.
    EXPECT_GE(row_class_of(UINT64_MAX), row_class_count);
}

TEST(FieldTypes, PayloadAndRowSizes) {
    EXPECT_EQ(row_payload_size(0), 4u);
    EXPECT_EQ(stored_row_size(0), 16u);
    EXPECT_EQ(stored_row_size(1), 16u);
    // Class 5 holds up to 96 bytes, and the stored row takes 8 more. The smallest class is an
    // exception: its payload is 4 bytes, yet its row takes 16, the same as class 1.
    EXPECT_EQ(stored_row_size(5), 104u);
    EXPECT_EQ(stored_row_size(12), 1032u);
    EXPECT_EQ(stored_row_size(13), 1032u);
    EXPECT_EQ(row_payload_size(14), 2048u);
    EXPECT_EQ(stored_row_size(268), 262152u);
    // 269 is one past the last class, and the size 0 marks it as not existing.
    EXPECT_EQ(stored_row_size(269), 0u);
}

// The first two arguments are an inclusive range of classes, the third a width; the result is the
// first class in the range that holds the width. For 0 to 4 and width 33 that is class 4. Width
// 513 needs class 12, which lies outside 6 to 11, so the answer is -1, as it is for a range whose
// start is past its end.
TEST(FieldTypes, RowSizeLowerBound) {
    EXPECT_EQ(row_size_lower_bound(0, 4, 0), 0);
    EXPECT_EQ(row_size_lower_bound(0, 4, 33), 4);
    EXPECT_EQ(row_size_lower_bound(0, 4, 65), -1);
    EXPECT_EQ(row_size_lower_bound(6, 11, 97), 6);
    EXPECT_EQ(row_size_lower_bound(6, 11, 257), 11);
    EXPECT_EQ(row_size_lower_bound(6, 11, 513), -1);
    EXPECT_EQ(row_size_lower_bound(3, 2, 1), -1);
}

struct word_case {
    const char* word;
    int type_index; // -1: the null type
};

TEST(FieldTypes, ParseTypeName) {
    const word_case cases[] = {
        {"i08", type_i08}, {"u08", type_u08}, {"i16", type_i16}, {"u16", type_u16}, {"i32", type_i32},
        {"u32", type_u32}, {"i64", type_i64}, {"u64", type_u64}, {"float", type_float}, {"double", type_double},
        {"string", type_string}, {"date", type_date}, {"time", type_time}, {"datetime", type_datetime},
        // Refused words: a type is named whole, byte for byte.
        {"i128", -1}, {"float64", -1}, {"txt", -1}, {"dog", -1}, {"str", -1}, {"i32zz", -1}, {"I32", -1},
        {"datetimes", -1}, {"i8", -1}, {"dt", -1}, {"dat", -1}, {"dates", -1}, {"int", -1}, {"u99", -1},
        {"xyz", -1}, {"", -1},
    };
    for (const auto& c : cases) {
        // An arbitrary starting value that makes a write visible: a refused word must leave the
        // caller's size alone.
        uint64_t size = 12345;
        type_code t = parse_type_name(c.word, std::char_traits<char>::length(c.word), &size);
        // This test must come before the tables are used, since -1 is no valid subscript.
        if (c.type_index < 0) {
            EXPECT_EQ(t, null_type_code) << c.word;
            EXPECT_EQ(size, 12345u) << c.word << ": size must stay unwritten";
        } else {
            EXPECT_EQ(t, field_type_codes[c.type_index]) << c.word;
            EXPECT_EQ(size, field_type_sizes[c.type_index]) << c.word;
            // Closes the circle: the parsed code must lead back to the same index.
            EXPECT_EQ(type_index_of(t), c.type_index) << c.word;
        }
    }
}

TEST(FieldTypes, TypeNamesAndIndexes) {
    // The order matters, since position i must match index i in the code table. A new type has to
    // be added here at the same place.
    const char* names[] = {"i08", "u08", "i16", "u16", "i32", "u32", "i64", "u64", "float", "double",
                           "string", "date", "time", "datetime"};
    for (unsigned i = 0; i < field_type_count; i++) {
        EXPECT_EQ(name_of(field_type_codes[i]), names[i]);
        EXPECT_EQ(type_index_of(field_type_codes[i]), i);
    }
    // These codes are written out as numbers instead of taken from the table, so renumbering the
    // table is noticed even if names and indexes still agree with each other.
    EXPECT_EQ(name_of({3, 1, 0}), "u64");
    EXPECT_EQ(name_of({2, 2, 1}), "float");
    EXPECT_EQ(name_of({3, 2, 1}), "double");
    EXPECT_EQ(name_of({5, 2, 6}), "");
    EXPECT_EQ(name_of({4, 0, 0}), "");
    EXPECT_EQ(name_of({0, 0, 200}), "");
}

TEST(FieldTypes, CodesWithoutIndexNeverReachATable) {
    EXPECT_EQ(type_index_of(null_type_code), type_index_none);
    EXPECT_EQ(type_index_of({0, 2, 0}), type_index_none);
    EXPECT_EQ(type_index_of({6, 0, 0}), type_index_none);
    EXPECT_EQ(type_index_of({0, 3, 0}), type_index_none);
    EXPECT_EQ(type_index_of({0, 0, 7}), type_index_none);
    EXPECT_EQ(type_index_of({255, 255, 255}), type_index_none);
    // Exactly fourteen of all codes within range have an index.
    unsigned with_index = 0;
    // Walks through 256 * 4 * 8 = 8192 codes, far more than the valid ones, to find any that gets
    // an index by accident.
    for (unsigned s = 0; s < 256; s++)
        for (unsigned k = 0; k < 4; k++)
            for (unsigned c = 0; c < 8; c++)
                if (type_index_of({uint8_t(s), uint8_t(k), uint8_t(c)}) != type_index_none) with_index++;
    // The known codes each have their own index, as the test above shows, so an equal count means
    // that no other code in this range has one.
    EXPECT_EQ(with_index, field_type_count);
}

} // namespace
} // namespace zu
