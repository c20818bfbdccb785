"""Prints each TOML file named on the command line in the canonical form of the config tests.

One line per file: the document, or "error" when tomllib refuses it. Times carry microseconds,
every NaN prints as "f:nan", table keys are sorted by their UTF-8 bytes.
"""
import datetime
import math
import struct
import sys

try:
    import tomllib
except ImportError:
    print("no tomllib")
    sys.exit(3)


def text_hex(s):
    return s.encode("utf-8", "surrogatepass").hex()


def clock(t):
    return "%02d:%02d:%02d.%06d" % (t.hour, t.minute, t.second, t.microsecond)


def dump(v):
    if isinstance(v, bool):
        return "b:true" if v else "b:false"
    if isinstance(v, int):
        return "i:%d" % v
    if isinstance(v, float):
        if math.isnan(v):
            return "f:nan"
        return "f:" + struct.pack(">d", v).hex()
    if isinstance(v, str):
        return "s:" + text_hex(v)
    if isinstance(v, datetime.datetime):
        base = "%04d-%02d-%02dT%s" % (v.year, v.month, v.day, clock(v))
        if v.tzinfo is None:
            return "ldt:" + base
        minutes = int(v.utcoffset().total_seconds() // 60)
        return "odt:%s%+d" % (base, minutes)
    if isinstance(v, datetime.date):
        return "d:%04d-%02d-%02d" % (v.year, v.month, v.day)
    if isinstance(v, datetime.time):
        return "t:" + clock(v)
    if isinstance(v, list):
        return "[" + ",".join(dump(x) for x in v) + "]"
    if isinstance(v, dict):
        keys = sorted(v, key=lambda k: k.encode("utf-8", "surrogatepass"))
        return "{" + ",".join(text_hex(k) + "=" + dump(v[k]) for k in keys) + "}"
    raise TypeError(type(v))


for path in sys.argv[1:]:
    try:
        with open(path, "rb") as f:
            print(dump(tomllib.load(f)))
    except Exception:
        print("error")
