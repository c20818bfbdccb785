"""A Python host of the library through ctypes: the same round trip as the C++ host, or a push
ended by SIGINT.

    python3 ctypes_host.py <library> round_trip|interrupt
"""
import ctypes
import os
import signal
import struct
import sys
import time

lib = ctypes.CDLL(sys.argv[1])
mode = sys.argv[2]
P, I, U64 = ctypes.c_void_p, ctypes.c_int, ctypes.c_uint64
PI = ctypes.POINTER(I)
SIGNATURES = {
    "exec": (P, [ctypes.c_char_p, I]), "del_datas": (None, [P]), "print": (None, [P]),
    "rows_of": (U64, [P]), "cols_of": (U64, [P]), "sid_of": (U64, [P, U64]),
    "col_name": (P, [PI, P, I]), "at": (P, [U64, U64, P]),
    "val_size": (I, [P]), "val_type": (I, [P]), "val_sign": (I, [P]),
    "as_int8": (ctypes.c_int8, [P]), "as_uint8": (ctypes.c_uint8, [P]),
    "as_int16": (ctypes.c_int16, [P]), "as_uint16": (ctypes.c_uint16, [P]),
    "as_int32": (ctypes.c_int32, [P]), "as_uint32": (ctypes.c_uint32, [P]),
    "as_int64": (ctypes.c_int64, [P]), "as_uint64": (ctypes.c_uint64, [P]),
    "as_float": (ctypes.c_float, [P]), "as_double": (ctypes.c_double, [P]),
    "as_str": (None, [ctypes.POINTER(P), ctypes.POINTER(U64), P]),
    "as_date": (None, [PI] * 3 + [P]), "as_time": (None, [PI] * 4 + [P]), "as_datetime": (None, [PI] * 7 + [P]),
}
for name, (result, args) in SIGNATURES.items():
    getattr(lib, name).restype = result
    getattr(lib, name).argtypes = args
libc = ctypes.CDLL(None)
libc.free.argtypes = [P]


def run(command):
    return lib.exec(command, len(command))


def ok(command):
    r = run(command)
    lib.del_datas(r)
    return 1 if r else 0


def ints(n, reader, c):
    parts = [I() for _ in range(n)]
    reader(*[ctypes.byref(p) for p in parts], c)
    return [p.value for p in parts]


def cell_text(c):
    kind, size, sign = lib.val_type(c), lib.val_size(c), lib.val_sign(c)
    if kind == 0:
        reader = {1: "int8", 2: "int16", 4: "int32", 8: "int64"}[size]
        value = str(getattr(lib, ("as_u" if sign else "as_") + reader)(c))
    elif kind == 1:
        value = "%.9g" % (lib.as_float(c) if size == 4 else lib.as_double(c))
    elif kind == 2:
        data, n = P(), U64(99)
        lib.as_str(ctypes.byref(data), ctypes.byref(n), c)
        value = "'" + ctypes.string_at(data, n.value).decode() + "'"
        libc.free(data)
    elif kind == 3:
        value = "%04d-%02d-%02d" % tuple(ints(3, lib.as_date, c))
    elif kind == 4:
        value = "%02d:%02d:%02d.%09d" % tuple(ints(4, lib.as_time, c))
    elif kind == 5:
        value = "%04d-%02d-%02d %02d:%02d:%02d.%09d" % tuple(ints(7, lib.as_datetime, c))
    else:
        value = "null"
    return "%d/%d/%d %s" % (kind, size, sign, value)


def print_result(r):
    print("rows %d cols %d" % (lib.rows_of(r), lib.cols_of(r)))
    for col in range(lib.cols_of(r)):
        length = I(-1)
        name = lib.col_name(ctypes.byref(length), r, col)
        raw = ctypes.string_at(name, length.value + 1)
        print("col %d '%s' nul %d" % (col, raw[:-1].decode(), 1 if raw[-1:] == b"\0" else 0))
    for row in range(lib.rows_of(r)):
        print("row %d id %d" % (row, lib.sid_of(r, row)))
        for col in range(lib.cols_of(r)):
            print("  " + cell_text(lib.at(row, col, r)))


def at_time(second):
    return struct.pack("<BHBBBBBI", 1, 2024, 5, 1, 10, 0, second, 0)


def round_trip():
    r = run(b"create all a i08 b u08 c i16 d u16 e i32 f u32 g i64 h u64 i float j double k string "
            b"l date m time n datetime")
    print("create: %s rows %d cols %d" % ("ok" if r else "failed", lib.rows_of(r), lib.cols_of(r)))
    lib.del_datas(r)
    print("push: %d" % ok("push into all a b c d e f g h i j k l m n values -5 250 -300 60000 -70000 4000000000 "
                          "-5000000000 18000000000000000000 1.5 -2.25 h\u00e9llo 2024-02-29 23:59:58.5 "
                          "2024-05-01 10:00:00.125 at 2024-05-01 10:00:00".encode()))
    string_area = (struct.pack("<HB", 4, 3) + b"xyz").ljust(256, b"\0")
    push = (b"\x00" + struct.pack("<H", 3) + b"all" + struct.pack("<BH", 1, 2) + b"\x01a\x7b" + b"\x01k" +
            string_area + at_time(1))
    print("binary push: %d" % ok(push))
    append = b"\x08" + struct.pack("<H", 3) + b"all" + at_time(2) + b"\xff" + b"\0" * 319
    print("raw append: %d" % ok(append))
    print("failed command: %d" % (1 if run(b"push into nosuch a values 1") else 0))

    r = run(b"view all a b c d e f g h i j k l m n")
    print_result(r)
    when = lib.at(0, 14, r)
    print("datetime parts %d %d %d %d %d %d %d" % tuple(ints(3, lib.as_date, when) + ints(4, lib.as_time, when)))
    data, n = P(), U64(99)
    lib.as_str(ctypes.byref(data), ctypes.byref(n), lib.at(0, 1, r))
    print("integer as text: %d bytes, block %d" % (n.value, 1 if data.value else 0))
    libc.free(data)
    lib.del_datas(r)

    r = run(b"show x")
    print_result(r)
    lib.del_datas(r)


if mode == "round_trip":
    round_trip()
elif mode == "interrupt":
    ok(b"create t a i32")
    ok(b"push into t a values 7 at 2024-05-01 10:00:00")
    sys.stdout.flush()
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(60)
sys.stdout.flush()
