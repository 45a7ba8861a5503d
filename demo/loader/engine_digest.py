#!/usr/bin/env python3
"""Prints a file's engine digest text, the value `nimbo-tool digest` prints and
the launcher compares for its loader, and writes it to an output file.

usage: engine_digest.py FILE OUT

The engine digest is the MD5 compression function over the file's 64-byte
blocks with one difference at the end (Source/Common/Digest.h, EngineDigest):
data that ends on a whole block (and is not empty) gets no padding at all;
otherwise the tail gets 0x80, zeros and the bit count in the last 8 bytes of
its block, where a tail of exactly 56 bytes lets the count overwrite the 0x80
(57 to 63 bytes take a second block). The text is the four state words,
highest first, each as 8 lower-case hex digits.

Used at build time for the demo loader DLL: running the Windows nimbo-tool
through the emulator would be slow, and a native one may not be built.
"""
import math
import struct
import sys

_K = [int(abs(math.sin(i + 1)) * 2**32) & 0xFFFFFFFF for i in range(64)]
_SHIFTS = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
_INITIAL = (0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476)


def _rotate(value, bits):
    return ((value << bits) | (value >> (32 - bits))) & 0xFFFFFFFF


def _compress(state, block):
    a, b, c, d = state
    words = struct.unpack("<16I", block)
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | ~d), (7 * i) % 16
        f = (f + a + _K[i] + words[g]) & 0xFFFFFFFF
        a, d, c = d, c, b
        b = (b + _rotate(f, _SHIFTS[i])) & 0xFFFFFFFF
    return tuple((x + y) & 0xFFFFFFFF for x, y in zip(state, (a, b, c, d)))


def engine_digest(data):
    state = _INITIAL
    full = len(data) // 64
    for i in range(full):
        state = _compress(state, data[64 * i:64 * i + 64])
    rest = len(data) % 64
    if data and rest == 0:
        return state
    tail = bytearray(128)
    tail[:rest] = data[64 * full:]
    tail[rest] = 0x80
    blocks = 1 if rest <= 56 else 2
    tail[blocks * 64 - 8:blocks * 64] = struct.pack("<Q", len(data) * 8)
    for i in range(blocks):
        state = _compress(state, bytes(tail[64 * i:64 * i + 64]))
    return state


def digest_text(state):
    return "".join("%08x" % word for word in reversed(state))


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__.split("\n\n")[1] + "\n")
        return 2
    with open(argv[1], "rb") as source:
        text = digest_text(engine_digest(source.read()))
    with open(argv[2], "w", newline="") as out:
        out.write(text)
    print("%s digest text: %s" % (argv[1].replace("\\", "/").split("/")[-1], text))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
