// Where a failure happened, put before the reason of the inner step that failed (a line of a
// script around the statement's own reason).
#include <gtest/gtest.h>

#include <string>

#include "engine/refusal.h"

namespace {

using zu::db::last_refusal;
using zu::db::refusal_clear;
using zu::db::refusal_code;
using zu::db::refuse;
using zu::db::refuse_at;

std::string code_and_text() {
    return std::string(zu::db::refusal_code_name(last_refusal().code)) + ": " + last_refusal().text;
}

TEST(RefusalPlace, TheInnerReasonKeepsItsCodeAndGetsItsPlace) {
    struct {
        const char* name;
        const char* inner; // the inner step's text (no_such_field), or null when it stated none
        int places;        // refuse_at("line 3 of t.sm") calls around it
        const char* want;
    } cases[] = {
        {"no inner reason: the fallback, at its place", nullptr, 1, "bad_file: line 3 of t.sm: the statement failed"},
        {"an inner reason keeps its code", "no field named c", 1, "no_such_field: line 3 of t.sm: no field named c"},
        {"the same place is told once", "no field named c", 3, "no_such_field: line 3 of t.sm: no field named c"},
    };
    for (const auto& c : cases) {
        refusal_clear();
        if (c.inner) refuse(refusal_code::no_such_field, "%s", c.inner);
        for (int i = 0; i < c.places; ++i)
            EXPECT_FALSE(refuse_at(refusal_code::bad_file, "the statement failed", "line %d of %s", 3, "t.sm"));
        EXPECT_EQ(code_and_text(), c.want) << c.name;
    }
}

TEST(RefusalPlace, APlaceThatWouldCutTheReasonIsLeftOut) {
    refusal_clear();
    std::string reason(sizeof(zu::db::refusal::text) - 50, 'r');
    refuse(refusal_code::io_error, "%s", reason.c_str());
    refuse_at(refusal_code::bad_file, "unused", "line 1 of %s", std::string(60, 'f').c_str());
    EXPECT_EQ(code_and_text(), "io_error: " + reason);
    refuse_at(refusal_code::bad_file, "unused", "line 1 of a");
    EXPECT_EQ(code_and_text(), "io_error: line 1 of a: " + reason);
    refusal_clear();
}

} // namespace
