// The login digest: the configuration file holds, per user, the digest text of the password, and a
// login compares the digest of the password it was given with it. The construction is this
// system's own: the password framed by two letters, mixed with two salts in three passes of
// digest_hash, base64-encoded and hashed once more. Pure functions, safe on any thread.
//
// The letters, salts and selection tables are fixed in password_digest.cpp; every digest ever put
// in a configuration file depends on them, so they never change.
#pragma once

#include <cstdint>

#include "base/xstring.h"

namespace zu::server {

using adt::string::xstring;

// Length of every digest text: 32 upper-case hexadecimal digits.
inline constexpr uint64_t digest_text_length = 32;

// The digest text of a password (any bytes, zero included; the empty password too). Intermediate
// texts that held the password are wiped before they are released.
xstring password_digest(const xstring& password);

// 32 upper-case hexadecimal digits of the data, or the empty text for empty data. Data whose
// length is no multiple of 64 is padded first; several 64-byte blocks are hashed down recursively.
xstring digest_hash(const xstring& data);

// Data extended to a multiple of 64 bytes by bytes drawn from a Mersenne Twister re-seeded along
// the way; data already a multiple of 64 (empty included) comes back unchanged.
xstring digest_pad(const xstring& data);

// Standard base64 (RFC 4648 alphabet, "=" padding, no line breaks).
xstring base64_encode(const xstring& data);

// A copy of the text with the suffix letter appended.
xstring digest_add_suffix(const xstring& text);

// Overwrites n bytes in a way the compiler may not drop (password bytes in buffers).
void wipe_bytes(void* p, uint64_t n);
// Wipes the string's bytes, then releases it.
void wipe_release(xstring& s);

// True when the two texts are equal; takes the same time for every pair of texts of one length,
// wherever they differ.
bool equal_in_constant_time(const char* a, uint64_t la, const char* b, uint64_t lb);

} // namespace zu::server
