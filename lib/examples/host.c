/* A host program of qlx_voru_lib_local: the database opens in the working folder when the program
 * starts (the library is loaded with it), and the catalogue is saved when it ends. Run it in a
 * fresh folder: a second run in the same folder finds its table there and fails at "create".
 * The run path lets the program find the library where it was built. From the checkout:
 *
 *   d=$(mktemp -d) && cc lib/examples/host.c -I lib -L build -lqlx_voru_lib_local -Wl,-rpath,$PWD/build -o "$d/host" && (cd "$d" && ./host)
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "qlx_voru_lib.h"

static int run(const char* command) {
    qlx_result* r = exec(command, (int)strlen(command));
    if (!r) {
        printf("failed: %s\n", command);
        return 0;
    }
    del_datas(r);
    return 1;
}

static void print_cell(const qlx_cell* c) {
    int y, mo, d, h, mi, s, ns;
    char* bytes;
    uint64_t n;
    switch (val_type(c)) {
    case 0: /* integer: width and sign pick the reader */
        if (val_size(c) == 4 && val_sign(c))
            printf("%u", (unsigned)as_uint32(c));
        else if (val_size(c) == 4)
            printf("%d", (int)as_int32(c));
        else
            printf("%lld", (long long)as_int64(c));
        break;
    case 1:
        printf("%g", val_size(c) == 4 ? (double)as_float(c) : as_double(c));
        break;
    case 2:
        as_str(&bytes, &n, c);
        printf("%.*s", (int)n, bytes);
        free(bytes);
        break;
    case 5:
        as_datetime(&y, &mo, &d, &h, &mi, &s, &ns, c);
        printf("%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
        break;
    default:
        printf("?");
    }
}

int main(void) {
    run("create ticks price double qty i32 note string");
    run("push into ticks price qty note values 10.5 3 first at 2024-05-01 10:00:00");
    run("push into ticks price qty note values 11.25 7 second at 2024-05-01 10:00:01");

    const char* view = "view ticks price qty note";
    qlx_result* r = exec(view, (int)strlen(view));
    if (!r) return 1;
    for (uint64_t row = 0; row < rows_of(r); row++) {
        printf("row %llu:", (unsigned long long)sid_of(r, row));
        for (uint64_t col = 0; col < cols_of(r); col++) {
            int length;
            const char* name = col_name(&length, r, (int)col);
            printf(" %.*s=", length, name);
            print_cell(at(row, col, r));
        }
        printf("\n");
    }
    print(r); /* the same result as a text table */
    del_datas(r);
    return 0;
}
