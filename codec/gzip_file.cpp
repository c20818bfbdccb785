/*
 * Packs one file into a gzip member and unpacks it again. Packing writes the header, runs the
 * input through a deflate_stream in chunks while summing its CRC, and ends with a trailer of CRC
 * and size. Unpacking reads the header to find where the data starts, takes the trailer from the
 * file's last 8 bytes, then decodes between them and accepts the output only if size and CRC
 * agree. Output files are first created exclusively, and a failed write is kept apart from damage
 * of the input.
 */
#include "codec/gzip_file.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/crc32.h"
#include "base/file_name_check.h"
#include "base/little_endian.h"
#include "base/message_sink.h"
#include "codec/deflate.h"
#include "codec/inflate.h"
#include "platform/files.h"

namespace zu::codec {

namespace {

const char k_comment[] = "pk by qlx g.";

using platform::read_exact;
using platform::write_all;

// Size of a file just opened (so standing at its start); -1 when it cannot be measured.
int64_t measure(FILE* f) {
    uint64_t size = 0;
    if (!platform::stream_file_size(f, size) || size > static_cast<uint64_t>(INT64_MAX)) return -1;
    return static_cast<int64_t>(size);
}

// Reads a zero-terminated field (at most gzip_field_limit bytes) into out, zero byte included.
bool read_field(FILE* f, adt::xstring& out) {
    out.release();
    // The limit counts the zero byte, so a field with no zero among its first gzip_field_limit
    // bytes is refused.
    for (uint64_t n = 0; n < gzip_field_limit; n++) {
        int c = std::fgetc(f);
        if (c == EOF) return false;
        out.push_back(static_cast<char>(c));
        if (c == 0) return true;
    }
    return false;
}

struct file_writer {
    FILE* file;
    bool write(const void* data, size_t n) { return write_all(file, data, n); }
};

bool pack_sink(void* context, const uint8_t* data, size_t length) {
    return static_cast<file_writer*>(context)->write(data, length);
}

// The file being unpacked into, and the error of the first write that failed (a full disk, say),
// which must be told as such rather than as a damaged member.
struct unpack_output {
    FILE* file;
    int write_error = 0;
};

bool unpack_sink(void* context, const uint8_t* data, size_t length) {
    auto* out = static_cast<unpack_output*>(context);
    if (write_all(out->file, data, length)) return true;
    // Just the first error is kept, and EIO stands in when errno is 0, so a nonzero write_error is
    // proof that a write failed.
    if (out->write_error == 0) out->write_error = errno ? errno : EIO;
    return false;
}

// Compresses `in` (of `size` bytes) into `out` after the header; false on any failed read or write.
bool pack_stream(FILE* in, uint64_t size, file_writer& out) {
    std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[deflate_chunk_size]);
    if (!chunk) return false;
    deflate_stream stream;
    if (!stream.open()) return false;
    // Closed on every way out, an exception (memory running out in the coder) included.
    struct closer {
        deflate_stream& s;
        ~closer() { s.close(); }
    } close_stream{stream};
    bool ok = true;
    uint32_t crc = 0;
    uint64_t consumed = 0;
    for (;;) {
        // The last chunk is known from the size, not from reading to the end: 600000 bytes go as
        // 524288 and 75712, exactly 524288 as one final chunk, and an empty file as one final
        // chunk of 0 bytes.
        bool last = consumed + deflate_chunk_size >= size;
        uint64_t n = last ? size - consumed : deflate_chunk_size;
        // A file that shrinks while it is packed fails here instead of giving a wrong member.
        if (!read_exact(in, chunk.get(), n)) {
            ok = false;
            break;
        }
        crc = crc32_update(crc, chunk.get(), n);
        if (!stream.write(chunk.get(), n, last, pack_sink, &out)) {
            ok = false;
            break;
        }
        consumed += n;
        if (last) break;
    }
    if (!ok) return false;
    uint8_t trailer[8];
    store_le32(trailer, crc);
    // The trailer has room for the size modulo 2^32 only, which is why decode_once compares 32
    // bits as well.
    store_le32(trailer + 4, static_cast<uint32_t>(size));
    return out.write(trailer, 8);
}

struct unpack_attempt {
    inflate_report report;
    uint32_t size32 = 0;
    bool ok = false;
};

// One decoding pass from data_start into a truncated output file.
unpack_attempt decode_once(FILE* in, uint64_t data_start, uint64_t limit, unpack_output& out, stored_alignment alignment,
                           uint32_t want_crc, uint32_t want_size) {
    unpack_attempt a;
    if (!platform::stream_seek(in, data_start)) return a;
    inflate_source source{in, limit, 0};
    inflate_options options;
    options.alignment = alignment;
    options.collect_messages = true;
    options.compute_crc = true;
    inflate_file(source, unpack_sink, &out, options, a.report);
    a.size32 = static_cast<uint32_t>(a.report.output_size);
    // A reserved block type also counts as an end of the data; the size and CRC then decide
    // whether the output is whole.
    bool decoded = a.report.status == inflate_status::done || a.report.status == inflate_status::reserved_type;
    a.ok = decoded && a.size32 == want_size && a.report.crc == want_crc;
    return a;
}

} // namespace

adt::xstring gzip_header_write(const gzip_header& h) {
    adt::xstring s;
    uint8_t fixed[10] = {h.id1, h.id2, h.cm, h.flg, 0, 0, 0, 0, h.xfl, h.os};
    store_le32(fixed + 4, h.mtime);
    s.append_bytes(fixed, sizeof fixed);
    // Name and comment must carry their own zero byte, as none is added here; without it a reader
    // would run on into the next field.
    if (h.flg & gzip_header::FNAME) s.append_bytes(h.name.data, h.name.length);
    if (h.flg & gzip_header::FCOMMENT) s.append_bytes(h.comment.data, h.comment.length);
    if (h.flg & gzip_header::FHCRC) s.append_le(h.crc16, 2);
    return s;
}

bool gzip_header_read(FILE* file, gzip_header& h) {
    if (!file) return false;
    int c = std::fgetc(file);
    // The signature is compared with the id bytes already in h, so the caller must hand in a
    // header that holds the expected ones.
    if (c == EOF || static_cast<uint8_t>(c) != h.id1) return false;
    c = std::fgetc(file);
    if (c == EOF || static_cast<uint8_t>(c) != h.id2) return false;
    uint8_t fixed[8];
    if (!read_exact(file, fixed, sizeof fixed)) return false;
    h.cm = fixed[0];
    // Deflate is the only method a gzip file defines; any other byte is no gzip file we can read.
    if (h.cm != gzip_deflate_method) return false;
    h.flg = fixed[1];
    h.mtime = load_le32(fixed + 2);
    h.xfl = fixed[6];
    h.os = fixed[7];
    if (h.flg & gzip_header::FEXTRA) {
        uint8_t xlen[2];
        if (!read_exact(file, xlen, 2)) return false;
        unsigned n = load_le16(xlen);
        for (unsigned i = 0; i < n; i++)
            if (std::fgetc(file) == EOF) return false;
    }
    if ((h.flg & gzip_header::FNAME) && !read_field(file, h.name)) return false;
    if ((h.flg & gzip_header::FCOMMENT) && !read_field(file, h.comment)) return false;
    if (h.flg & gzip_header::FHCRC) {
        uint8_t crc[2];
        if (!read_exact(file, crc, 2)) return false;
        h.crc16 = load_le16(crc);
    }
    return true;
}

bool gzip_pack(const char* path) { return gzip_pack_at(path, static_cast<uint32_t>(std::time(nullptr))); }

bool gzip_pack_at(const char* path, uint32_t mtime) {
    if (!path) return false;
    size_t path_length = std::strlen(path);
    if (path_length == 0 || path_length > gzip_path_limit) return false;
    adt::xstring out_name = adt::xstring::concat_text(adt::xstring::from_bytes(path, path_length), ".gz");
    // Exclusive create: an existing file (an earlier backup, say) is never appended to.
    FILE* out = platform::open_stream(out_name.c_str(), "wbx").release();
    if (!out) return false;
    bool ok = gzip_pack_into(path, path, out, mtime);
    // fclose writes out what is still buffered, so its failure means an incomplete file. The .gz
    // file was created by this call, so a failed one can be removed without losing an earlier
    // file.
    if (std::fclose(out) != 0) ok = false;
    if (!ok) platform::remove_file(out_name.c_str());
    return ok;
}

bool gzip_pack_into(const char* path, const char* stored_name, FILE* out, uint32_t mtime) {
    if (!path || !stored_name || !out) return false;
    platform::stream_ptr input = platform::open_stream(path, "rb");
    FILE* in = input.get();
    if (!in) return false;
    int64_t size = measure(in);
    if (size < 0) return false;
    gzip_header h;
    // The + 1 takes in the terminating zero that ends the field in the header; sizeof does the
    // same for the comment.
    h.name.assign_bytes(stored_name, std::strlen(stored_name) + 1);
    h.flg |= gzip_header::FNAME;
    h.mtime = mtime;
    h.comment.assign_bytes(k_comment, sizeof k_comment);
    h.flg |= gzip_header::FCOMMENT | gzip_header::FHCRC;
    // The header CRC covers the bytes before it, so the header is built twice: first with crc16 as
    // it stands, then with the low 16 bits of the sum. For the name a.txt it has 10 + 6 + 13 + 2 =
    // 31 bytes, and the CRC runs over 29.
    adt::xstring bytes = gzip_header_write(h);
    h.crc16 = static_cast<uint16_t>(crc32_update(0, bytes.data, bytes.length - 2));
    bytes = gzip_header_write(h);

    file_writer w{out};
    return w.write(bytes.data, bytes.length) && pack_stream(in, static_cast<uint64_t>(size), w);
}

bool gzip_unpacked_name(const gzip_header& header, const char* path, adt::xstring& out) {
    out.release();
    if (header.name.length != 0) {
        // The stored text ends at its zero byte.
        const void* zero = std::memchr(header.name.data, 0, header.name.length);
        uint64_t n = zero ? static_cast<uint64_t>(static_cast<const char*>(zero) - header.name.data)
                          : header.name.length;
        const char* text = header.name.data;
        // Only what follows the last slash or backslash is kept, so dir/a.txt gives a.txt and the
        // stored directories do not steer where the output goes. gzip_pack_at stores the path as
        // given, so such names do occur.
        for (uint64_t i = 0; i < n; i++)
            if (header.name.data[i] == '/' || header.name.data[i] == '\\') text = header.name.data + i + 1;
        uint64_t length = n - static_cast<uint64_t>(text - header.name.data);
        if (length > gzip_unpacked_limit || !valid_file_name(adt::text_view{text, length})) return false;
        out.assign_bytes(text, length);
        return true;
    }
    if (!path) return false;
    size_t n = std::strlen(path);
    // Without a stored name the last three characters are dropped, whatever they are: a.txt.gz
    // gives a.txt. The check keeps at least one character.
    if (n <= 3 || n - 3 > gzip_unpacked_limit) return false;
    out.assign_bytes(path, n - 3);
    return true;
}

bool gzip_unpack(const char* path) {
    if (!path || std::strlen(path) <= 3) return false;
    platform::stream_ptr in = platform::open_stream(path, "rb");
    if (!in) return false;
    gzip_header h;
    bool named = gzip_header_read(in.get(), h);
    in.reset();
    adt::xstring name;
    if (!named || !gzip_unpacked_name(h, path, name)) return false;
    return gzip_unpack_to(path, name.c_str());
}

namespace {

// The error of a failed read of `in` (EIO when the system left none); 0 when the stream merely ended.
int read_error_of(FILE* in) { return std::ferror(in) ? (errno ? errno : EIO) : 0; }

} // namespace

bool gzip_unpack_to(const char* path, const char* out_path, int* file_error) {
    int ignored = 0;
    int& error = file_error ? *file_error : ignored;
    // Cleared first, so 0 after a false return means that no file error was noted, as with a
    // damaged member.
    error = 0;
    if (!path || !out_path) return false;
    platform::stream_ptr stream = platform::open_stream(path, "rb");
    if (!stream) {
        error = errno ? errno : EIO;
        return false;
    }
    FILE* in = stream.get();
    int64_t size = measure(in);
    if (size < 0) error = errno ? errno : EIO;
    gzip_header h;
    if (size < 0 || !gzip_header_read(in, h)) {
        if (error == 0) error = read_error_of(in);
        return false;
    }
    uint64_t data_start = 0;
    // At least the 8 trailer bytes must follow the header, or the subtraction below would wrap
    // around.
    if (!platform::stream_offset(in, data_start) || static_cast<uint64_t>(size) < data_start + 8) {
        return false;
    }
    // What lies between header and trailer: a 1000-byte file whose header takes 31 leaves 961
    // bytes for the decoder.
    uint64_t limit = static_cast<uint64_t>(size) - data_start - 8;
    uint8_t trailer[8];
    if (!platform::stream_seek(in, static_cast<uint64_t>(size) - 8) || !read_exact(in, trailer, 8)) {
        error = read_error_of(in);
        return false;
    }
    uint32_t want_crc = load_le32(trailer);
    uint32_t want_size = load_le32(trailer + 4);

    adt::xstring name = adt::xstring::from_bytes(out_path, std::strlen(out_path));
    FILE* out = platform::open_stream(name.c_str(), "wbx").release();
    if (!out) {
        error = errno ? errno : EIO;
        return false;
    }

    unpack_output sink{out};
    unpack_attempt first = decode_once(in, data_start, limit, sink, stored_alignment::standard, want_crc, want_size);
    bool ok = first.ok;
    // The second try is made just when the first pass reports that stored alignment mattered and
    // no write failed. The reopening uses wb without x because the file now exists, and it drops
    // the first pass's output.
    if (!ok && sink.write_error == 0 && first.report.alignment_mattered) {
        // Written by an older packer whose stored blocks began one byte or one bit off.
        if (std::fclose(out) == 0 && (out = platform::open_stream(name.c_str(), "wb").release()) != nullptr) {
            // The sink must follow the reopened stream, as the old one is closed.
            sink.file = out;
            ok = decode_once(in, data_start, limit, sink, stored_alignment::legacy, want_crc, want_size).ok;
        } else {
            out = nullptr;
        }
    }
    // Taken before the reset, since ferror needs the stream still open.
    int read_error = read_error_of(in);
    stream.reset();
    if (out && std::fclose(out) != 0) {
        if (ok && sink.write_error == 0) sink.write_error = errno ? errno : EIO;
        ok = false;
    }
    if (ok) return true;
    // A write failure outranks the other causes, since a full disk also spoils size and CRC.
    if (sink.write_error != 0) {
        error = sink.write_error;
        message("writing the unpacked file %s failed: %s\n", out_path, std::strerror(sink.write_error));
        return false;
    }
    // Memory that ran out is no damage of the input either.
    error = first.report.status == inflate_status::no_memory ? ENOMEM : read_error;

    // Messages, size and CRC come from the first pass even if a legacy pass followed.
    first.report.print_messages();
    if (first.size32 != want_size)
        message("size = %d is error\n", static_cast<int32_t>(first.size32));
    else if (first.report.crc != want_crc)
        message("crc = %04X is error\n", first.report.crc);
    return false;
}

} // namespace zu::codec
