"""A host program of qlx_voru_lib_local in Python: loading the library opens the database in the
working folder; the catalogue is saved when the process ends. Run it in a fresh folder (a second
run in the same folder finds its table there and fails at "create"). From the checkout:

    p=$PWD && d=$(mktemp -d) && (cd "$d" && python3 "$p/lib/examples/host.py" "$p/build/libqlx_voru_lib_local.so")
"""
import ctypes
import sys

lib = ctypes.CDLL(sys.argv[1] if len(sys.argv) > 1 else "libqlx_voru_lib_local.so")
P, I, U64 = ctypes.c_void_p, ctypes.c_int, ctypes.c_uint64
for name, result, args in [
    ("exec", P, [ctypes.c_char_p, I]), ("del_datas", None, [P]), ("print", None, [P]),
    ("rows_of", U64, [P]), ("cols_of", U64, [P]), ("sid_of", U64, [P, U64]),
    ("col_name", ctypes.c_char_p, [ctypes.POINTER(I), P, I]), ("at", P, [U64, U64, P]),
    ("val_type", I, [P]), ("val_size", I, [P]), ("val_sign", I, [P]),
    ("as_int32", ctypes.c_int32, [P]), ("as_uint32", ctypes.c_uint32, [P]),
    ("as_int64", ctypes.c_int64, [P]), ("as_float", ctypes.c_float, [P]), ("as_double", ctypes.c_double, [P]),
    ("as_str", None, [ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(U64), P]),
    ("as_datetime", None, [ctypes.POINTER(I)] * 7 + [P]),
]:
    getattr(lib, name).restype = result
    getattr(lib, name).argtypes = args
libc = ctypes.CDLL(None)
libc.free.argtypes = [P]


def run(command):
    """Runs one command; the result set, or None when it failed (release it with del_datas)."""
    data = command.encode()
    return lib.exec(data, len(data))


def cell_value(c):
    kind, size = lib.val_type(c), lib.val_size(c)
    if kind == 0:
        if size == 4:
            return lib.as_uint32(c) if lib.val_sign(c) else lib.as_int32(c)
        return lib.as_int64(c)
    if kind == 1:
        return lib.as_float(c) if size == 4 else lib.as_double(c)
    if kind == 2:
        data, n = ctypes.c_void_p(), U64()
        lib.as_str(ctypes.byref(data), ctypes.byref(n), c)
        text = ctypes.string_at(data, n.value).decode()
        libc.free(data)
        return text
    if kind == 5:
        parts = [I() for _ in range(7)]
        lib.as_datetime(*[ctypes.byref(p) for p in parts], c)
        y, mo, d, h, mi, s, _ = (p.value for p in parts)
        return f"{y:04}-{mo:02}-{d:02} {h:02}:{mi:02}:{s:02}"
    return None


for command in ["create ticks price double qty i32 note string",
                "push into ticks price qty note values 10.5 3 first at 2024-05-01 10:00:00",
                "push into ticks price qty note values 11.25 7 second at 2024-05-01 10:00:01"]:
    result = run(command)
    if not result:
        print("failed:", command)
    lib.del_datas(result)

r = run("view ticks price qty note")
for row in range(lib.rows_of(r)):
    cells = []
    for col in range(lib.cols_of(r)):
        length = I()
        name = lib.col_name(ctypes.byref(length), r, col).decode()
        cells.append(f"{name}={cell_value(lib.at(row, col, r))}")
    print(f"row {lib.sid_of(r, row)}: " + " ".join(cells))
sys.stdout.flush()
lib.print(r)  # the same result as a text table, written past Python's own buffer
lib.del_datas(r)
