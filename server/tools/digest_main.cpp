// qlx_voru_digest: prints the digest of a password for the server's configuration file. The
// password is read from standard input (not echoed on a terminal), never from the command line,
// where other users of the machine could see it.
//
//     ./qlx_voru_digest            # type the password
//     printf '%s' "$PASS" | ./qlx_voru_digest
//
// A password longer than any login frame can carry is refused (status 1), not given a digest.
#include <cstdio>
#include <string>

#include "platform/secret_input.h"
#include "server/password_digest.h"
#include "wire/wire.h"

int main() {
    std::string password;
    if (!zu::platform::read_secret_line("password: ", password)) {
        std::fprintf(stderr, "no password on standard input\n");
        return 1;
    }
    // Its digest would match no login: the server reads no login frame that could hold it.
    if (password.size() > zu::server::max_login_password_length) {
        zu::server::wipe_bytes(password.data(), password.size());
        std::fprintf(stderr,
                     "a password of %zu bytes can never log in: a login frame holds at most %u bytes, its user name "
                     "and two 4-byte lengths included, so a password of at most %u bytes; no digest printed\n",
                     password.size(), unsigned(zu::server::max_login_payload_length),
                     unsigned(zu::server::max_login_password_length));
        return 1;
    }
    zu::adt::xstring bytes = zu::adt::xstring::from_bytes(password.data(), password.size());
    zu::server::wipe_bytes(password.data(), password.size());
    zu::adt::xstring digest = zu::server::password_digest(bytes);
    zu::server::wipe_release(bytes);
    std::printf("%s\n", digest.c_str());
    return 0;
}
