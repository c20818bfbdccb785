/*
 * Appends files to an archive stream, rebuilds the index from one and unpacks it into the working
 * folder. Reading and unpacking walk the stream front to back: each entry head gives the size that
 * leads to the next head, so one misread size would misplace the entries behind it. Appending
 * writes head, then data, and only then the new count at offset 6. That count comes from the
 * index, so the index must already match the entries in the stream before a further append.
 */
#include "codec/qtar_archive.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "base/little_endian.h"
#include "base/message_sink.h"
#include "platform/files.h"

namespace zu::codec {

namespace {

using platform::read_exact;
using platform::write_all;

// The entry head: name length, name and size. False when the stream ends first.
bool read_entry_head(FILE* f, adt::xstring& name, uint64_t& size) {
    // The length byte reaches 255 at most, so the name always fits the array. On success the
    // stream stands at the entry's first data byte, which both callers rely on.
    uint8_t n;
    if (!read_exact(f, &n, 1)) return false;
    char bytes[255];
    if (!read_exact(f, bytes, n)) return false;
    uint8_t s[8];
    if (!read_exact(f, s, 8)) return false;
    name.assign_bytes(bytes, n);
    size = load_le64(s);
    return true;
}

// A name that stays in the working folder: not empty, no separator, drive colon or zero byte,
// and neither "." nor "..".
bool plain_file_name(const adt::xstring& name) {
    if (name.length == 0) return false;
    for (uint64_t i = 0; i < name.length; i++) {
        char c = name.data[i];
        if (c == '\\' || c == '/' || c == ':' || c == '\0') return false;
    }
    // Only names of one or two bytes can be "." or "..". For ".a" the second byte clears the flag
    // and the name passes; for ".." it stays set and the name is refused.
    bool dots = name.length <= 2;
    for (uint64_t i = 0; i < name.length && dots; i++) dots = name.data[i] == '.';
    return !dots;
}

// The copy buffer: as large as the largest piece asked for so far, at most 64 MiB.
struct buffer {
    std::unique_ptr<uint8_t[]> data;
    size_t capacity = 0;
    // Growing drops the old contents, so callers refill the buffer before each write. Size 0
    // succeeds without allocating and leaves the pointer null, which is harmless because the copy
    // loops then run zero times.
    bool reserve(uint64_t size) {
        size_t want = static_cast<size_t>(size < qtar_copy_buffer ? size : qtar_copy_buffer);
        if (want <= capacity) return true;
        data.reset(new (std::nothrow) uint8_t[want]);
        capacity = data ? want : 0;
        return data != nullptr;
    }
};

} // namespace

qtar_entry* qtar_entry_init(qtar_entry* entry) {
    entry->name.release();
    entry->size = 0;
    return entry;
}

bool qtar_write_empty_header(FILE* stream) {
    // The four bytes behind the magic stay zero and form the entry count. Nothing seeks here: the
    // header lands at the stream's current position.
    uint8_t head[qtar_header_size] = {};
    std::memcpy(head, qtar_magic, 6);
    return stream && write_all(stream, head, sizeof head);
}

bool qtar_archive::read_index(FILE* from) {
    if (!from || !platform::stream_seek(from, 0)) return false;
    for (char m : qtar_magic) {
        int c = std::fgetc(from);
        if (c == EOF || c != static_cast<unsigned char>(m)) return false;
    }
    // A file that holds the magic alone reads as an archive without entries.
    uint8_t count_bytes[4] = {};
    size_t got = std::fread(count_bytes, 1, 4, from);
    if (got != 0 && got != 4) return false;
    uint64_t count = load_le32(count_bytes);
    for (uint64_t i = 0; i < count; i++) {
        qtar_entry e;
        if (!read_entry_head(from, e.name, e.size)) return false;
        if (!platform::stream_skip(from, e.size))
            return false;
        index.push_back(e);
    }
    return true;
}

bool qtar_archive::append_file(adt::xstring path) {
    // The name to open needs its own string, because path is moved into the other parameter within
    // the same call.
    adt::xstring source = path;
    return append_file_as(source.c_str(), std::move(path));
}

bool qtar_archive::append_file_as(const char* source, adt::xstring path) {
    if (!stream || !source) return false;
    if (index.size == 0 && !qtar_write_empty_header(stream)) return false;
    if (path.length == 0 || path.length > 255) return false; // the length byte holds at most 255
    FILE* file = platform::open_stream(source, "rb").release();
    if (!file) return false;
    uint64_t size = 0;
    bool ok = platform::stream_seek_end(file) && platform::stream_offset(file, size) && platform::stream_seek(file, 0);
    if (!ok) {
        std::fclose(file);
        return false;
    }
    buffer copy;
    // Size and buffer are settled before the head is written, so a failure up to here adds no part
    // of the entry.
    if (!copy.reserve(size)) {
        std::fclose(file);
        return false;
    }

    uint8_t head[1 + 255 + 8];
    head[0] = static_cast<uint8_t>(path.length);
    std::memcpy(head + 1, path.data, path.length);
    store_le64(head + 1 + path.length, size);
    // The previous append left the stream at offset 10, just behind the count; without this seek
    // the new head would overwrite the first entry.
    ok = platform::stream_seek_end(stream) && write_all(stream, head, 1 + path.length + 8);
    // The head already records the measured size: a file that shrinks meanwhile fails the entry.
    for (uint64_t done = 0; ok && done < size;) {
        size_t piece = static_cast<size_t>(size - done < qtar_copy_buffer ? size - done : qtar_copy_buffer);
        ok = read_exact(file, copy.data.get(), piece) && write_all(stream, copy.data.get(), piece);
        done += piece;
    }
    std::fclose(file);
    if (!ok) return false;

    qtar_entry entry;
    entry.name = path;
    entry.size = size;
    index.push_back(entry);
    uint8_t count[4];
    store_le32(count, static_cast<uint32_t>(index.size));
    return platform::stream_seek(stream, 6) && write_all(stream, count, 4) && std::fflush(stream) == 0;
}

bool qtar_archive::extract_all() {
    if (!stream) return false;
    buffer copy;
    uint8_t count_bytes[4] = {};
    if (!platform::stream_seek(stream, 6)) return false;
    size_t got = std::fread(count_bytes, 1, 4, stream);
    if (got != 0 && got != 4) return false;
    // The count is taken from the stream, not from the index, so read_index need not run first.
    uint64_t count = load_le32(count_bytes);
    for (uint64_t i = 0; i < count; i++) {
        adt::xstring name;
        uint64_t size;
        if (!read_entry_head(stream, name, size)) return false;
        if (!plain_file_name(name) || !copy.reserve(size)) return false;
        // Created exclusively: an existing file is never overwritten.
        FILE* out = platform::open_stream(name.c_str(), "wbx").release();
        if (!out) {
            if (errno == EEXIST) message("exists file %.*s\n", static_cast<int>(name.length), name.data);
            return false;
        }
        bool ok = true;
        // An entry of 150 MiB moves as pieces of 64, 64 and 22 MiB.
        for (uint64_t done = 0; ok && done < size;) {
            size_t piece = static_cast<size_t>(size - done < qtar_copy_buffer ? size - done : qtar_copy_buffer);
            ok = read_exact(stream, copy.data.get(), piece) && write_all(out, copy.data.get(), piece);
            done += piece;
        }
        // Closing flushes buffered bytes, so a failed write may first show here.
        if (std::fclose(out) != 0) ok = false;
        if (!ok) {
            platform::remove_file(name.c_str()); // ours, and incomplete
            return false;
        }
    }
    return true;
}

void qtar_archive::release() { index.release(); }

} // namespace zu::codec
