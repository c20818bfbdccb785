// DEFLATE decoder (RFC 1951).
//
// The decoder never trusts its input: it reads nothing past the compressed bytes it is given or past
// its buffers, bounds its memory (an input window of up to 4 MiB for files, one output window of
// 32 KiB of history plus 256 KiB), and ends a damaged stream with one of its messages instead of
// guessing.
// Messages go to standard output unless the caller asks to collect them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace zu::codec {

// Where the compressed bytes of one gzip member come from; built and owned by the caller.
struct inflate_source {
    FILE* file;        // open for binary reading, at the first compressed byte
    uint64_t limit;    // compressed bytes of the member
    uint64_t consumed; // bytes read so far (0 to start)
};

enum class inflate_status : uint8_t {
    done,          // a final block ended the stream
    bad_data,      // a block failed; its message says why
    truncated,     // the compressed bytes ended inside the stream
    reserved_type, // a block of type 3 ended the stream
    write_failed,  // the output refused bytes
    no_memory,
};

// Where a stored block's LEN begins after a Huffman block. `standard` is RFC 1951 (the next byte
// boundary). `legacy` reads files from older writers, which skipped one whole byte when the block
// header ended on a byte boundary and skipped nothing when one bit of the byte was left.
enum class stored_alignment : uint8_t { standard, legacy };

struct inflate_options {
    stored_alignment alignment = stored_alignment::standard;
    bool collect_messages = false; // keep messages in the report instead of printing them
    bool compute_crc = false;      // CRC-32 of the output (gzip's)
};

struct inflate_report {
    inflate_status status = inflate_status::done;
    bool final_seen = false;         // the stream ended at a block marked final
    bool alignment_mattered = false; // a stored block began where the two alignment rules differ
    uint64_t output_size = 0;
    uint32_t crc = 0;
    const char* messages[4] = {};    // collected messages, in order (the first four)
    unsigned message_count = 0;

    void print_messages() const;
};

// Receives decompressed bytes in order; false stops decoding with write_failed.
using inflate_sink = bool (*)(void* context, const uint8_t* data, size_t length);

// Decodes one stream from a file source into the sink. Returns true when a final block ended it.
bool inflate_file(inflate_source& source, inflate_sink sink, void* context, const inflate_options& options,
                  inflate_report& report);

// Decodes one stream held in memory, appending the bytes to out.
bool inflate_buffer(const uint8_t* data, size_t length, std::vector<uint8_t>& out, const inflate_options& options,
                    inflate_report& report);

// Decodes the stream of `source` and appends it to `out` (null: decode only), printing messages as
// they come. False only when decoding stopped at a non-final block of type 3; damage shows in the
// caller's size and CRC-32 check.
bool uk_h(inflate_source& source, FILE* out);

} // namespace zu::codec
