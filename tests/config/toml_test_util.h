// Helpers of the configuration reader tests: read a TOML text the way the server does, and print
// a document in a canonical form that a Python tomllib dump can be compared with.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/xstring.h"
#include "config/grammar_match.h"
#include "config/toml_build.h"
#include "config/toml_document.h"
#include "config/toml_grammar.h"

namespace zu::config::testing {

// Passes the size explicitly, so the length does not depend on a terminating NUL.
inline adt::xstring xs(const std::string& s) {
    return adt::xstring::from_bytes(s.data(), s.size());
}

// One read of a text: match from the start rule, then build when the match covers the text.
struct toml_read {
    // Owns the grammar, slots, tree and root; the destructor releases them through
    // toml_reader_free.
    toml_reader reader;
    adt::xstring text; // the tree points into it
    bool matched = false;
    bool whole = false;
    bool too_deep = false;
    int64_t furthest = -1; // offset of the furthest failure, -1 when none
    // The same pointer as reader.root, kept for convenience; it must not be freed separately.
    toml_table* root = nullptr;

    // With build_prefix, a document is also built from a match that stops before the end of the
    // text.
    explicit toml_read(const std::string& source, bool build_prefix = false) {
        toml_reader_init(&reader);
        // Stored in the member before matching, because a tree built over a temporary would
        // dangle.
        text = xs(source);
        match_context m(reader.slots);
        reader.tree = match_node(reader.start_rule, text.c_str(), text.length, &m);
        // The context ends with the constructor, so the depth flag and the failure offset are
        // copied out.
        too_deep = m.too_deep;
        if (m.furthest_position) furthest = m.furthest_position - text.c_str();
        matched = reader.tree != nullptr;
        // For x = 1, a line feed and [a], the match covers 6 of 9 bytes: matched is true, whole is
        // false, and nothing is built by default.
        whole = matched && static_cast<uint64_t>(reader.tree->length) == text.length;
        if (whole || (matched && build_prefix)) reader.root = toml_build(reader.tree);
        root = reader.root;
    }
    ~toml_read() { toml_reader_free(&reader); }
    // A copy would free the same reader twice, and its tree would still point into the other
    // object's text.
    toml_read(const toml_read&) = delete;
    toml_read& operator=(const toml_read&) = delete;

    // Walks one table per dot-separated part and returns null when a part is missing or there is
    // no root. A key that itself contains a dot cannot be reached this way.
    const toml_value* get(const std::string& dotted) const {
        const toml_table* t = root;
        const toml_value* v = nullptr;
        size_t from = 0;
        while (t) {
            const size_t dot = dotted.find('.', from);
            // For the last part dot is npos, and substr cuts the oversized count at the end of the
            // string.
            v = toml_table_find(t, xs(dotted.substr(from, dot - from)));
            if (dot == std::string::npos || !v) return v;
            t = v->as_table();
            from = dot + 1;
        }
        return nullptr;
    }
};

inline std::string hex_of(const char* p, uint64_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint64_t i = 0; i < n; ++i) {
        // Plain char may be signed; without the cast, a byte such as 0xe9 could give a negative
        // index.
        const auto b = static_cast<unsigned char>(p[i]);
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Declared separately because GCC does not accept the attribute in this position on a definition.
// It makes the compiler check arguments against the format.
inline std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline std::string format(const char* fmt, ...) {
    // Longer output is cut to 127 characters, so strings of open length are joined by the callers
    // instead.
    char buf[128];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// Needed ahead of its definition, since values and tables print each other recursively.
std::string canonical(const toml_table* t);

// Canonical text of a value. Times carry microseconds (what tomllib keeps); NaN has one form.
inline std::string canonical(const toml_value* v) {
    switch (v->type) {
    case toml_type::boolean: return *v->as_boolean() ? "b:true" : "b:false";
    case toml_type::integer: return format("i:%" PRId64, *v->as_integer());
    case toml_type::floating: {
        const double d = *v->as_float();
        if (std::isnan(d)) return "f:nan";
        // The bit pattern makes the comparison exact and keeps -0.0 apart from 0.0; 1.0 prints as
        // f:3ff0000000000000.
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return format("f:%016" PRIx64, bits);
    }
    case toml_type::offset_datetime: {
        const auto* o = static_cast<const toml_offset_datetime*>(v->payload);
        // The sign applies to the whole sum: -05:30 gives -330, and -00:30 still gives -30.
        const int minutes = (o->negative ? -1 : 1) * (o->offset_hours * 60 + o->offset_minutes);
        return format("odt:%04u-%02u-%02uT%02u:%02u:%02u.%06u%+d", o->date.year, o->date.month,
                      o->date.day, o->time.hour, o->time.minute, o->time.second,
                      o->time.nanosecond / 1000, minutes);
    }
    case toml_type::local_datetime: {
        const auto* o = static_cast<const toml_datetime*>(v->payload);
        return format("ldt:%04u-%02u-%02uT%02u:%02u:%02u.%06u", o->date.year, o->date.month,
                      o->date.day, o->time.hour, o->time.minute, o->time.second,
                      o->time.nanosecond / 1000);
    }
    case toml_type::local_date: {
        const auto* o = static_cast<const toml_date*>(v->payload);
        return format("d:%04u-%02u-%02u", o->year, o->month, o->day);
    }
    case toml_type::local_time: {
        const auto* o = static_cast<const toml_time*>(v->payload);
        return format("t:%02u:%02u:%02u.%06u", o->hour, o->minute, o->second, o->nanosecond / 1000);
    }
    case toml_type::string: {
        const adt::xstring* s = v->as_string();
        // Hex keeps commas, brackets and control bytes in a string from being confused with the
        // surrounding syntax.
        return "s:" + hex_of(s->data, s->length);
    }
    case toml_type::array:
    // Both array types print alike, as Python has a single list type for them.
    case toml_type::table_array: {
        std::string out = "[";
        const toml_value_array* a = v->as_array();
        for (uint64_t i = 0; i < a->size; ++i) {
            if (i) out += ",";
            out += canonical(a->data[i]);
        }
        return out + "]";
    }
    case toml_type::table: return canonical(v->as_table());
    }
    return "?";
}

// Keys sorted by their bytes, unsigned, as Python sorts UTF-8 encoded keys.
inline std::string canonical(const toml_table* t) {
    std::vector<std::pair<std::string, const toml_value*>> entries;
    for (auto* n = t->keys.first(); n; n = t->keys.next(n)) {
        // The map yields an index into values. An empty key may have null data, which std::string
        // must not be given.
        entries.emplace_back(std::string(n->key.data ? n->key.data : "", n->key.length),
                             t->values[n->value]);
    }
    // std::string compares chars as unsigned, so bytes from 0x80 up sort after ASCII. Sorting also
    // removes any dependence on map order.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    // A table holding only a = 1 prints as {61=i:1}.
    std::string out = "{";
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ",";
        out += hex_of(entries[i].first.data(), entries[i].first.size()) + "=" +
               canonical(entries[i].second);
    }
    return out + "}";
}

} // namespace zu::config::testing
