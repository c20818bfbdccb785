"""The password digest written a second time, in Python and from its description alone, with the
Mersenne Twisters coded here by their published definitions: an outside check of the server's.

Reads one password per line of standard input, given as hex digits (so any byte can be in it), and
prints its digest per line.
"""
import base64
import sys

PREFIX = b"q"
SUFFIX = b"v"
FIRST_SALT = b"Zu7#kD2!mW9$pL4&"
SECOND_SALT = b"x5@Rn8"
T1 = [[2, 0, 3, 1], [1, 3, 0, 2], [3, 1, 2, 0], [0, 2, 1, 3]]
T2 = [[7, 2, 9, 4], [1, 8, 3, 6], [5, 0, 7, 2], [9, 4, 1, 8], [3, 6, 5, 0],
      [8, 1, 6, 3], [0, 5, 2, 9], [4, 9, 8, 1], [6, 3, 0, 7], [2, 7, 4, 5]]

M32 = 0xFFFFFFFF
M64 = 0xFFFFFFFFFFFFFFFF


class MT19937:
    def __init__(self, seed):
        self.mt = [seed & M32]
        for i in range(1, 624):
            self.mt.append((1812433253 * (self.mt[-1] ^ (self.mt[-1] >> 30)) + i) & M32)
        self.index = 624

    def next(self):
        if self.index >= 624:
            for i in range(624):
                y = (self.mt[i] & 0x80000000) | (self.mt[(i + 1) % 624] & 0x7FFFFFFF)
                self.mt[i] = self.mt[(i + 397) % 624] ^ (y >> 1) ^ (0x9908B0DF if y & 1 else 0)
            self.index = 0
        y = self.mt[self.index]
        self.index += 1
        y ^= y >> 11
        y ^= (y << 7) & 0x9D2C5680
        y ^= (y << 15) & 0xEFC60000
        y ^= y >> 18
        return y & M32


class MT19937_64:
    def __init__(self, seed):
        self.mt = [seed & M64]
        for i in range(1, 312):
            self.mt.append((6364136223846793005 * (self.mt[-1] ^ (self.mt[-1] >> 62)) + i) & M64)
        self.index = 312

    def next(self):
        if self.index >= 312:
            for i in range(312):
                x = (self.mt[i] & 0xFFFFFFFF80000000) | (self.mt[(i + 1) % 312] & 0x7FFFFFFF)
                self.mt[i] = self.mt[(i + 156) % 312] ^ (x >> 1) ^ (0xB5026F5AA96619E9 if x & 1 else 0)
            self.index = 0
        x = self.mt[self.index]
        self.index += 1
        x ^= (x >> 29) & 0x5555555555555555
        x ^= (x << 17) & 0x71D67FFFEDA60000
        x ^= (x << 37) & 0xFFF7EEE000000000
        x ^= x >> 43
        return x & M64


def signed_seed(byte):
    return (byte - 256 if byte >= 128 else byte) & M32


def pad(data):
    n = len(data)
    r = n % 64
    if r == 0:
        return data
    out = bytearray(data)
    gen = MT19937(signed_seed(data[0]))
    for i in range(64 - r):
        x = gen.next()
        y = gen.next()
        out.append((y >> 24) ^ data[x % n])
        gen = MT19937(signed_seed(out[i + 1]))
    return bytes(out)


def mixed_word(u):
    a = (((u[5] ^ u[10] ^ u[15]) & (u[6] ^ u[11] ^ u[13]) & (u[7] ^ u[9] ^ u[14])) | (u[7] ^ u[10] ^ u[13])
         | (u[5] ^ u[11] ^ u[14]) | (u[6] ^ u[9] ^ u[15])) ^ u[0]
    b = (((u[4] ^ u[10] ^ u[15]) & (u[7] ^ u[8] ^ u[14]) & (u[6] ^ u[11] ^ u[12])) | (u[4] ^ u[11] ^ u[14])
         | (u[7] ^ u[10] ^ u[12]) | (u[6] ^ u[8] ^ u[15])) ^ u[1]
    c = (((u[4] ^ u[9] ^ u[15]) & (u[7] ^ u[8] ^ u[13]) & (u[5] ^ u[11] ^ u[12])) | (u[5] ^ u[8] ^ u[15])
         | (u[4] ^ u[11] ^ u[13]) | (u[7] ^ u[9] ^ u[12])) ^ u[2]
    d = (((u[6] ^ u[8] ^ u[13]) & (u[4] ^ u[9] ^ u[14]) & (u[5] ^ u[10] ^ u[12])) | (u[6] ^ u[9] ^ u[12])
         | (u[5] ^ u[8] ^ u[14]) | (u[4] ^ u[10] ^ u[13])) ^ u[3]
    return (((a | b) & c) | d) & M32


def digest_hash(data):
    if not data:
        return b""
    if len(data) % 64:
        data = pad(data)
    out = b""
    chain = None
    for j in range(len(data) // 64):
        block = data[64 * j:64 * j + 64]
        words = [int.from_bytes(block[4 * k:4 * k + 4], "little") for k in range(16)]
        halves = []
        for w in words:
            seed = w if chain is None else w ^ chain
            gen = MT19937_64(seed)
            draws = []
            for _ in range(8):
                value = gen.next()
                draws.append(value)
                gen = MT19937_64(value)
            halves.append([h for d in draws for h in (d & M32, d >> 32)])
        mixed = []
        for k in range(16):
            m = mixed_word(halves[k])
            if k >= 2:
                for i in range(k - 1):
                    mixed[i] ^= m
            mixed.append(m)
        chain = mixed[0]
        t = chain >> 30
        a = T1[t][t]
        b = T1[a][t]
        e = T2[b][a]
        f = T2[e][1]
        out += b"".join(mixed[T2[f][i]].to_bytes(4, "little") for i in range(4))
    if len(out) == 16:
        return out.hex().upper().encode()
    return digest_hash(out)


def password_digest(password):
    x0 = PREFIX + password + SUFFIX
    x1 = digest_hash(x0) + FIRST_SALT + x0
    x2 = x1 + SECOND_SALT + digest_hash(x1)
    return digest_hash(base64.b64encode(digest_hash(x2)))


for line in sys.stdin:
    print(password_digest(bytes.fromhex(line.strip())).decode())
