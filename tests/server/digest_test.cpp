// The password digest: golden vectors freeze its letters, salts and tables; the helpers meet their
// forms; the operator's tool prints the same digest.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "server/password_digest.h"
#include "tests/server/server_harness.h"

namespace {

using zu::adt::xstring;
using namespace zu::server;

xstring bytes(const std::string& s) { return xstring::from_bytes(s.data(), s.size()); }
std::string text(const xstring& s) { return std::string(s.c_str(), s.length); }

// Frozen outputs of the digest and its hash.
constexpr char golden_empty[] = "EAAA76D2FF60CEBE8C8AA49EDEA8BE73";
constexpr char golden_secret[] = "1D36F0801DF0653AE55ED837EC150BB6";
constexpr char golden_secret_upper[] = "E44BA94B65586828DD768AA9D81F766A";
constexpr char golden_secret_blank[] = "5946E46C50B39050CF5E9789A87B1C41";
constexpr char golden_zero[] = "80209F056BAFB67038C2331CA2A7A29D";
constexpr char golden_high[] = "D47008AFA6567DC46693220B83DCFE3D";
constexpr char golden_long[] = "3E9AE650B681600F2B716F0CC42668BF";
constexpr char golden_hash_64[] = "00000000B6FDFCD600000000B6FDFCD6";
constexpr char golden_hash_65[] = "FFE7BF1C83384DB2FFE7BF1C00000000";

bool is_digest_text(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

TEST(Digest, GoldenVectors) {
    // Every configuration file depends on these: a change here locks every user out.
    struct vector_case {
        const char* name;
        std::string password;
        const char* digest;
    } cases[] = {
        {"empty password", "", golden_empty},
        {"secret", "secret", golden_secret},
        {"letter case counts", "Secret", golden_secret_upper},
        {"trailing blank counts", "secret ", golden_secret_blank},
        {"zero byte inside", std::string("se\0cret", 7), golden_zero},
        {"high bytes", "\xe5\xaf\x86\xe7\xa0\x81\x80\xff", golden_high},
        {"long password", std::string(200, 'p'), golden_long},
    };
    for (const auto& c : cases) {
        std::string got = text(password_digest(bytes(c.password)));
        EXPECT_EQ(got, c.digest) << c.name;
        EXPECT_TRUE(is_digest_text(got)) << c.name;
        EXPECT_EQ(text(password_digest(bytes(c.password))), got) << c.name << ": same on every call";
    }
}

// The digests of a second implementation, written in Python from the digest's description with its
// own Mersenne Twisters (tests/server/digest_oracle.py): the golden values above came from this
// code, these do not. "secret" gives the README's sample digest.
TEST(Digest, AgreesWithAnIndependentImplementation) {
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
    const std::string passwords[] = {
        "secret", "", "her password", std::string("se\0cret", 7), "\xe5\xaf\x86\xe7\xa0\x81\x80\xff",
        std::string(63, 'x'), std::string(64, 'y'), std::string(200, 'p'),
    };
    std::string input;
    for (const std::string& p : passwords) {
        static const char digits[] = "0123456789abcdef";
        for (unsigned char c : p) input += {digits[c >> 4], digits[c & 15]};
        input += "\n";
    }
    std::string in_file = ::testing::TempDir() + "digest_oracle_in.txt";
    FILE* f = std::fopen(in_file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(input.data(), 1, input.size(), f);
    std::fclose(f);
    std::string command = "python3 '" VORU_SOURCE_DIR "/tests/server/digest_oracle.py' < '" + in_file + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::vector<std::string> lines;
    char line[128];
    while (std::fgets(line, sizeof line, p)) lines.push_back(std::string(line, std::strcspn(line, "\n")));
    EXPECT_EQ(pclose(p), 0);
    std::remove(in_file.c_str());
    ASSERT_EQ(lines.size(), std::size(passwords));
    EXPECT_EQ(lines[0], "1D36F0801DF0653AE55ED837EC150BB6") << "the README's sample";
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(text(password_digest(bytes(passwords[i]))), lines[i]) << "password " << i;
}

TEST(Digest, HashAndPadForms) {
    EXPECT_EQ(text(digest_hash(xstring{})), "");
    EXPECT_EQ(text(digest_hash(bytes(std::string(64, 'a')))), golden_hash_64);
    EXPECT_EQ(text(digest_hash(bytes(std::string(65, 'a')))), golden_hash_65);
    EXPECT_TRUE(is_digest_text(text(digest_hash(bytes("x")))));

    // Padding: to a multiple of 64, keeping the data as its prefix; nothing for 0 or 128 bytes.
    struct pad_case {
        const char* name;
        std::string data;
        size_t padded;
    } pads[] = {{"one byte", "a", 64},        {"63 bytes", std::string(63, 'b'), 64},
                {"65 bytes", std::string(65, 'c'), 128}, {"128 bytes", std::string(128, 'd'), 128},
                {"empty", "", 0},             {"high first byte", "\x90z", 64}};
    for (const auto& p : pads) {
        std::string got = text(digest_pad(bytes(p.data)));
        EXPECT_EQ(got.size(), p.padded) << p.name;
        EXPECT_EQ(got.substr(0, p.data.size()), p.data) << p.name;
    }
    // The first byte seeds the generator as a signed number: 0x90 and 0x10 pad differently.
    EXPECT_NE(text(digest_pad(bytes("\x90"))).substr(1), text(digest_pad(bytes("\x10"))).substr(1));
}

TEST(Digest, Base64MatchesTheStandardVectors) {
    const char* vectors[][2] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) EXPECT_EQ(text(base64_encode(bytes(v[0]))), v[1]) << v[0];
    EXPECT_EQ(text(base64_encode(bytes("\xff\xfe\x00"))).size(), 4u);
    EXPECT_EQ(text(digest_add_suffix(bytes("ab"))).size(), 3u);
}

TEST(Digest, ConstantTimeComparison) {
    EXPECT_TRUE(equal_in_constant_time("ABC", 3, "ABC", 3));
    EXPECT_FALSE(equal_in_constant_time("ABC", 3, "ABD", 3));
    EXPECT_FALSE(equal_in_constant_time("ABC", 3, "AB", 2));
    EXPECT_FALSE(equal_in_constant_time("", 0, "A", 1));
    EXPECT_TRUE(equal_in_constant_time("", 0, "", 0));
}

TEST(Digest, ToolPrintsTheDigestOfStandardInput) {
    std::string command = "printf 'secret\\n' | " + server_test::built_program("qlx_voru_digest");
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char line[128] = {};
    ASSERT_NE(fgets(line, sizeof line, p), nullptr);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(std::string(line), std::string(golden_secret) + "\n");
}

// A password no login frame can carry beside the user's name gets no digest: the tool names the
// limit and fails. The longest that one can carry still gets its digest, which does not depend on
// the name.
TEST(Digest, ToolRefusesAPasswordNoLoginCanCarry) {
    const std::string long_name(4089, 'u');
    struct {
        const char* name;
        std::string user; // empty: no user name given
        size_t length;
        std::string refusal; // empty: the digest is printed
    } cases[] = {
        {"no name: the longest a login carries", "", 4088, ""},
        {"no name: one byte more", "", 4089,
         "a password of 4089 bytes can never log in: a login frame holds at most 4096 bytes, the user name and two "
         "4-byte lengths included, so a password of at most 4088 bytes, one byte less for each byte of the user "
         "name (give the name to check against it); no digest printed\n"},
        {"named: the longest beside the name", "ann", 4085, ""},
        {"named: one byte more", "ann", 4086,
         "a password of 4086 bytes can never log in as a user whose name has 3 bytes: a login frame holds at most "
         "4096 bytes, the user name and two 4-byte lengths included, so a password of at most 4085 bytes; no "
         "digest printed\n"},
        {"named: a short password", "ann", 6, ""},
        {"a name no login frame holds", long_name, 1,
         "a user name of 4089 bytes can never log in: a login frame holds at most 4096 bytes, the user name and two "
         "4-byte lengths included; no digest printed\n"},
    };
    for (const auto& c : cases) {
        std::string command = "head -c " + std::to_string(c.length) + " /dev/zero | tr '\\0' p | " +
                              server_test::built_program("qlx_voru_digest") + (c.user.empty() ? "" : " " + c.user) +
                              " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string out;
        char block[512];
        for (size_t n; (n = fread(block, 1, sizeof block, p)) > 0;) out.append(block, n);
        int status = pclose(p);
        if (c.refusal.empty()) {
            EXPECT_EQ(status, 0) << c.name;
            EXPECT_EQ(out, text(password_digest(bytes(std::string(c.length, 'p')))) + "\n") << c.name;
        } else {
            EXPECT_NE(status, 0) << c.name;
            EXPECT_EQ(out, c.refusal) << c.name;
        }
    }
}

} // namespace
