// qlx_voru_digest: prints the digest of a password for the server's configuration file. The
// password is read from standard input (not echoed on a terminal), never from the command line,
// where other users of the machine could see it; the user name, which is no secret, may be given
// there.
//
//     ./qlx_voru_digest [user]     # type the password
//     printf '%s' "$PASS" | ./qlx_voru_digest ann
//
// A password that no login frame can carry beside the user's name (an empty name when none is
// given) is refused (status 1), not given a digest.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/secret_input.h"
#include "server/password_digest.h"
#include "wire/wire.h"

namespace {

using zu::server::max_login_password_length;
using zu::server::max_login_payload_length;

// Its digest would match no login: the server reads no login frame that could hold it. Says so
// and returns false.
bool password_fits(uint64_t password_length, const char* user) {
    uint64_t user_length = user ? std::strlen(user) : 0;
    if (user_length > max_login_password_length) {
        std::fprintf(stderr,
                     "a user name of %llu bytes can never log in: a login frame holds at most %u bytes, the user name "
                     "and two 4-byte lengths included; no digest printed\n",
                     (unsigned long long)user_length, unsigned(max_login_payload_length));
        return false;
    }
    uint64_t room = max_login_password_length - user_length;
    if (password_length <= room) return true;
    if (user)
        std::fprintf(stderr,
                     "a password of %llu bytes can never log in as a user whose name has %llu bytes: a login frame "
                     "holds at most %u bytes, the user name and two 4-byte lengths included, so a password of at "
                     "most %llu bytes; no digest printed\n",
                     (unsigned long long)password_length, (unsigned long long)user_length,
                     unsigned(max_login_payload_length), (unsigned long long)room);
    else
        std::fprintf(stderr,
                     "a password of %llu bytes can never log in: a login frame holds at most %u bytes, the user "
                     "name and two 4-byte lengths included, so a password of at most %llu bytes, one byte less for "
                     "each byte of the user name (give the name to check against it); no digest printed\n",
                     (unsigned long long)password_length, unsigned(max_login_payload_length),
                     (unsigned long long)room);
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::fprintf(stderr, "usage: qlx_voru_digest [user]; the password is read from standard input\n");
        return 2;
    }
    const char* user = argc == 2 ? argv[1] : nullptr;
    std::string password;
    if (!zu::platform::read_secret_line("password: ", password)) {
        std::fprintf(stderr, "no password on standard input\n");
        return 1;
    }
    if (!password_fits(password.size(), user)) {
        zu::server::wipe_bytes(password.data(), password.size());
        return 1;
    }
    zu::adt::xstring bytes = zu::adt::xstring::from_bytes(password.data(), password.size());
    zu::server::wipe_bytes(password.data(), password.size());
    zu::adt::xstring digest = zu::server::password_digest(bytes);
    zu::server::wipe_release(bytes);
    std::printf("%s\n", digest.c_str());
    return 0;
}
