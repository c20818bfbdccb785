#include "transfer/backup_names.h"

#include "base/text_escape.h"

namespace zu::transfer {

namespace {

constexpr char hex_digits[] = "0123456789abcdef";

} // namespace

adt::xstring backup_stamp(const datetime& now) {
    adt::xstring stamp = format_date(now);
    stamp.push_back(' ');
    stamp.append(format_time(now));
    // ":" is no file-name character everywhere a backup may be carried to.
    for (uint64_t i = 0; i < stamp.length; ++i)
        if (stamp.data[i] == ':') stamp.data[i] = '_';
    return stamp;
}

adt::xstring backup_member_name(adt::text_view table, const adt::xstring& stamp) {
    adt::xstring name;
    for (uint64_t i = 0; i < table.length; ++i) {
        uint8_t b = static_cast<uint8_t>(table.text[i]);
        name.push_back(hex_digits[b >> 4]);
        name.push_back(hex_digits[b & 15]);
    }
    name.push_back('_');
    name.append(stamp);
    return name;
}

bool member_table_name(adt::text_view member, adt::xstring& table) {
    table.release();
    uint64_t end = 0;
    while (end < member.length && member.text[end] != '_') ++end;
    if (end == member.length) return false;
    // An odd last character is ignored, as archives of earlier versions may hold one.
    for (uint64_t i = 0; i + 1 < end; i += 2) {
        int high = hex_digit_value(member.text[i]), low = hex_digit_value(member.text[i + 1]);
        if (high < 0 || low < 0) return false;
        table.push_back(static_cast<char>(high << 4 | low));
    }
    return true;
}

} // namespace zu::transfer
