"""Outside oracle for the float and double sums and means of a view.

Each input line is "f" or "d" followed by the hexadecimal bit patterns of a column's finite values.
Each output line gives the bit patterns of their sum and of their mean, each the exact rational
rounded once to nearest, ties to even, in the column's type (an infinity beyond its range).
"""
import struct
import sys
from fractions import Fraction

FORMATS = {
    # precision, exponent of the smallest subnormal step, exponent of the first overflow
    "f": (24, -149, 128, "<I", "<f"),
    "d": (53, -1074, 1024, "<Q", "<d"),
}


def value_of(bits, kind):
    _, _, _, int_form, float_form = FORMATS[kind]
    return struct.unpack(float_form, struct.pack(int_form, int(bits, 16)))[0]


def bits_of(value, kind):
    _, _, _, int_form, float_form = FORMATS[kind]
    return "%x" % struct.unpack(int_form, struct.pack(float_form, value))[0]


def rounded(q, kind):
    precision, lowest, overflow, _, _ = FORMATS[kind]
    if q == 0:
        return 0.0
    negative = q < 0
    q = abs(q)
    e = q.numerator.bit_length() - q.denominator.bit_length()
    if Fraction(2) ** e > q:
        e -= 1
    step = max(e - (precision - 1), lowest)
    scaled = q / Fraction(2) ** step
    m = scaled.numerator // scaled.denominator
    rest = scaled - m
    if rest > Fraction(1, 2) or (rest == Fraction(1, 2) and m % 2 == 1):
        m += 1
    if m * Fraction(2) ** step >= Fraction(2) ** overflow:
        v = float("inf")
    else:
        v = float(m * Fraction(2) ** step)  # exact: m has at most `precision` bits
    return -v if negative else v


for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    kind, values = words[0], [Fraction(value_of(b, words[0])) for b in words[1:]]
    total = sum(values, Fraction(0))
    print(bits_of(rounded(total, kind), kind), bits_of(rounded(total / len(values), kind), kind))
