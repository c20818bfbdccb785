// Gzip files (RFC 1952) of one member, packed and unpacked with the engine's own DEFLATE code.
//
// Member written by gzip_pack: 1f 8b 08, FLG 0x1a (FHCRC, FNAME, FCOMMENT), MTIME, XFL 0, OS 0, the
// packed path and its zero byte, the comment "pk by qlx g." and its zero byte, the low 16 bits of the
// CRC-32 of the header bytes before them, the DEFLATE stream, CRC-32 and size of the data.
// Callers: the backup and restore commands, under the engine's exclusive lock.
#pragma once

#include <cstdint>
#include <cstdio>

#include "base/xstring.h"

namespace zu::codec {

// CM, the compression method: 8 (deflate) is the only one defined.
inline constexpr uint8_t gzip_deflate_method = 8;

struct gzip_header {
    static constexpr uint8_t FTEXT = 0x01;
    static constexpr uint8_t FHCRC = 0x02;
    static constexpr uint8_t FEXTRA = 0x04;
    static constexpr uint8_t FNAME = 0x08;
    static constexpr uint8_t FCOMMENT = 0x10;
    static constexpr uint8_t reserved_flags = 0xE0;
    static constexpr uint8_t XFL_FASTEST = 4;
    static constexpr uint8_t XFL_MAXIMUM = 2;

    // When present, the text followed by its zero byte: the length is what the field takes in the file.
    adt::xstring comment;
    adt::xstring name;
    uint16_t crc16 = 0;
    uint8_t id1 = 0x1f;
    uint8_t id2 = 0x8b;
    uint8_t cm = gzip_deflate_method;
    uint8_t flg = 0;
    uint32_t mtime = 0;
    uint8_t xfl = 0;
    uint8_t os = 0;
};

// Longest text read for FNAME or FCOMMENT; a longer field makes the header unreadable.
inline constexpr uint64_t gzip_field_limit = 65536;
// Longest path gzip_pack accepts (its ".gz" name must fit 255 bytes) and longest unpacked name.
inline constexpr uint64_t gzip_path_limit = 252;
inline constexpr uint64_t gzip_unpacked_limit = 254;

// The header's bytes: fixed fields, then name, comment and CRC16 as FLG says.
adt::xstring gzip_header_write(const gzip_header& header);

// Reads a member header at the file's position into `header`. True when the identification bytes
// and the method (deflate) match and every flagged field was read (FEXTRA is skipped); the file then stands at the data.
bool gzip_header_read(FILE* file, gzip_header& header);

// Compresses the file at path into a new file path + ".gz", which must not exist yet (it is created
// exclusively; an existing file is left alone). False when the input cannot be read, the output
// cannot be created or a write fails; a failed pack removes the output it created.
bool gzip_pack(const char* path);
// The same with a given MTIME (gzip_pack takes the current time).
bool gzip_pack_at(const char* path, uint32_t mtime);
// Compresses the file at path into `out` (open for writing; the caller flushes, checks and closes
// it), storing `stored_name` as FNAME. False when the input cannot be read or a write fails.
bool gzip_pack_into(const char* path, const char* stored_name, std::FILE* out, uint32_t mtime);

// Decompresses the one-member gzip file at path into the file that gzip_unpacked_name names, which
// must not exist yet, and checks its size and CRC-32 against the trailer. False (printing
// "size = %d is error\n" or "crc = %04X is error\n" for a mismatch, and the decoder's messages for
// a damaged stream) when the check fails; a write that fails (a full disk) is told instead as
// "writing the unpacked file <path> failed: <reason>". The output stays on disk once created: the
// caller removes it. Files whose stored blocks follow the older alignment are read as well.
bool gzip_unpack(const char* path);
// The same into `out_path`, created exclusively, whatever name the member stores. On false,
// `*file_error` (when given) is the errno of a file step that failed (an open, a read, a write),
// ENOMEM when memory ran out, or 0 when the input itself is no sound gzip file.
bool gzip_unpack_to(const char* path, const char* out_path, int* file_error = nullptr);

// The name under which gzip_unpack writes the member: the stored name's last part (after the last
// '/' or '\'), when valid_file_name accepts it; without a stored name, the path less its last three
// bytes. False when there is no usable name.
bool gzip_unpacked_name(const gzip_header& header, const char* path, adt::xstring& out);

} // namespace zu::codec
