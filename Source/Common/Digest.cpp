/*
 * Computes MD5 digests, either in one call or in pieces of whole 64-byte blocks, and an engine
 * digest whose end-of-data handling differs; both run through DigestBytes and the single block
 * function. The same code turns digests into 32-digit hex text and back, derives resource keys
 * from folder and name paths, and derives scrambling keys from text through a fixed substitution
 * table and the engine digest. It also XOR-scrambles byte ranges with such a key at any stream
 * offset. Callers that stream carry the four-word state between calls and pass whole blocks until
 * the last call, which adds the tail and the length.
 */
#include "Common/Digest.h"

#include <cstring>

#include "Common/Hash.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"

namespace Nimbo
{

namespace
{

// MD5's standard initial chaining values, used whenever a call is given no state to continue from.
constexpr _dword kMd5Initial[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// Reads four bytes low byte first, so the result does not depend on the host's byte order.
inline _dword LoadLittle32(const _byte* p)
{
    return static_cast<_dword>(p[0]) | static_cast<_dword>(p[1]) << 8 | static_cast<_dword>(p[2]) << 16 |
           static_cast<_dword>(p[3]) << 24;
}

// Writes the value low byte first, as MD5's trailing bit count requires.
inline void StoreLittle64(_byte* p, _qword value)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<_byte>(value >> (8 * i));
}

// bits must lie in 1..31, because a shift by 32 is undefined; every step below uses 4 to 23.
inline _dword RotateLeft(_dword value, int bits)
{
    return value << bits | value >> (32 - bits);
}

// The four MD5 rounds, written in the usual reduced-operation forms.
#define NIMBO_MD5_STEP(f, a, b, c, d, x, t, s)                                                                         \
    a += f(b, c, d) + (x) + (t);                                                                                       \
    a = RotateLeft(a, s) + b
#define NIMBO_MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define NIMBO_MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define NIMBO_MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define NIMBO_MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// The MD5 compression function over `blocks` consecutive 64-byte blocks.
void Md5Blocks(_dword state[4], const _byte* data, std::size_t blocks)
{
    // Works on local copies and writes the state back once at the end. With blocks 0 the data
    // pointer is never read, so null data with zero blocks is allowed.
    _dword a = state[0], b = state[1], c = state[2], d = state[3];
    for (; blocks > 0; --blocks, data += 64)
    {
        _dword x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = LoadLittle32(data + 4 * i);
        // Kept for the feed-forward after the 64 steps, where each word adds its value from before
        // the block.
        const _dword sa = a, sb = b, sc = c, sd = d;

        NIMBO_MD5_STEP(NIMBO_MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
        NIMBO_MD5_STEP(NIMBO_MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
        NIMBO_MD5_STEP(NIMBO_MD5_F, c, d, a, b, x[2], 0x242070db, 17);
        NIMBO_MD5_STEP(NIMBO_MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
        NIMBO_MD5_STEP(NIMBO_MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
        NIMBO_MD5_STEP(NIMBO_MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
        NIMBO_MD5_STEP(NIMBO_MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
        NIMBO_MD5_STEP(NIMBO_MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
        NIMBO_MD5_STEP(NIMBO_MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
        NIMBO_MD5_STEP(NIMBO_MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
        NIMBO_MD5_STEP(NIMBO_MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
        NIMBO_MD5_STEP(NIMBO_MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
        NIMBO_MD5_STEP(NIMBO_MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
        NIMBO_MD5_STEP(NIMBO_MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
        NIMBO_MD5_STEP(NIMBO_MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
        NIMBO_MD5_STEP(NIMBO_MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

        NIMBO_MD5_STEP(NIMBO_MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
        NIMBO_MD5_STEP(NIMBO_MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
        NIMBO_MD5_STEP(NIMBO_MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
        NIMBO_MD5_STEP(NIMBO_MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
        NIMBO_MD5_STEP(NIMBO_MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
        NIMBO_MD5_STEP(NIMBO_MD5_G, d, a, b, c, x[10], 0x02441453, 9);
        NIMBO_MD5_STEP(NIMBO_MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
        NIMBO_MD5_STEP(NIMBO_MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
        NIMBO_MD5_STEP(NIMBO_MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
        NIMBO_MD5_STEP(NIMBO_MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
        NIMBO_MD5_STEP(NIMBO_MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
        NIMBO_MD5_STEP(NIMBO_MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
        NIMBO_MD5_STEP(NIMBO_MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
        NIMBO_MD5_STEP(NIMBO_MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
        NIMBO_MD5_STEP(NIMBO_MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
        NIMBO_MD5_STEP(NIMBO_MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

        NIMBO_MD5_STEP(NIMBO_MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
        NIMBO_MD5_STEP(NIMBO_MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
        NIMBO_MD5_STEP(NIMBO_MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
        NIMBO_MD5_STEP(NIMBO_MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
        NIMBO_MD5_STEP(NIMBO_MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
        NIMBO_MD5_STEP(NIMBO_MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
        NIMBO_MD5_STEP(NIMBO_MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
        NIMBO_MD5_STEP(NIMBO_MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
        NIMBO_MD5_STEP(NIMBO_MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
        NIMBO_MD5_STEP(NIMBO_MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
        NIMBO_MD5_STEP(NIMBO_MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
        NIMBO_MD5_STEP(NIMBO_MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
        NIMBO_MD5_STEP(NIMBO_MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
        NIMBO_MD5_STEP(NIMBO_MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
        NIMBO_MD5_STEP(NIMBO_MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
        NIMBO_MD5_STEP(NIMBO_MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

        NIMBO_MD5_STEP(NIMBO_MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
        NIMBO_MD5_STEP(NIMBO_MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
        NIMBO_MD5_STEP(NIMBO_MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
        NIMBO_MD5_STEP(NIMBO_MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
        NIMBO_MD5_STEP(NIMBO_MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
        NIMBO_MD5_STEP(NIMBO_MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
        NIMBO_MD5_STEP(NIMBO_MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
        NIMBO_MD5_STEP(NIMBO_MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
        NIMBO_MD5_STEP(NIMBO_MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
        NIMBO_MD5_STEP(NIMBO_MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
        NIMBO_MD5_STEP(NIMBO_MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
        NIMBO_MD5_STEP(NIMBO_MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
        NIMBO_MD5_STEP(NIMBO_MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
        NIMBO_MD5_STEP(NIMBO_MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
        NIMBO_MD5_STEP(NIMBO_MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
        NIMBO_MD5_STEP(NIMBO_MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

        a += sa;
        b += sb;
        c += sc;
        d += sd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

#undef NIMBO_MD5_STEP
#undef NIMBO_MD5_F
#undef NIMBO_MD5_G
#undef NIMBO_MD5_H
#undef NIMBO_MD5_I

// The full blocks, then the tail. `engineRule` selects the engine digest's
// end-of-data handling over standard MD5 padding.
Digest128 DigestBytes(const Digest128* start, const void* bytes, std::size_t count, _qword bitCount, bool engineRule)
{
    Digest128 result;
    // A null start begins fresh from the MD5 initial values; otherwise hashing continues from the
    // caller's state.
    std::memcpy(result.mWords, start ? start->mWords : kMd5Initial, sizeof result.mWords);
    const _byte* data = static_cast<const _byte*>(bytes);
    // Null data counts as empty, so only the padding and the length are hashed.
    if (data == _null)
        count = 0;

    std::size_t full = count / 64;
    Md5Blocks(result.mWords, data, full);
    std::size_t rest = count % 64;
    // Under the engine rule, data that fills whole blocks gets no 0x80 and no length. For example,
    // 64 bytes give one compression and nothing after it. Empty input still gets a padded block.
    if (engineRule && count > 0 && rest == 0)
        return result;

    // Zeroed so the padding zeros come for free; two blocks fit when the length does not fit after
    // the tail.
    _byte tail[128] = {};
    if (rest > 0)
        std::memcpy(tail, data + full * 64, rest);
    tail[rest] = 0x80;
    // MD5 needs room for the 0x80 and the count (up to 55 bytes fit in one
    // block); the engine lets the count overwrite the 0x80 at exactly 56.
    std::size_t limit = engineRule ? 56 : 55;
    // Example: in standard mode, rest 60 needs two blocks, with the length at bytes 120..127. Rest
    // 55 fits in one block, with 0x80 at byte 55 and the length at 56..63.
    std::size_t tailBlocks = rest <= limit ? 1 : 2;
    StoreLittle64(tail + tailBlocks * 64 - 8, bitCount);
    Md5Blocks(result.mWords, tail, tailBlocks);
    return result;
}

// The program's own substitution table for KeyFromText. Data scrambled with
// keys from it cannot be read with another table: never change it.
// clang-format off
constexpr _byte kKeyTable[128] = {
    0x38, 0x29, 0x5D, 0x3B, 0x0C, 0x5D, 0x84, 0x78, 0xB3, 0x30, 0x7B, 0x09, 0x95, 0xFD, 0x2D, 0x7A,
    0xD7, 0xD9, 0xDB, 0x2E, 0xB6, 0x89, 0x8C, 0x8B, 0x24, 0xA1, 0x85, 0xA6, 0x48, 0x8F, 0xD1, 0x45,
    0x95, 0xC0, 0xA7, 0xAB, 0xDD, 0xAE, 0xF3, 0x03, 0xEF, 0x3C, 0xBA, 0x26, 0x9A, 0x9A, 0x12, 0xAA,
    0x72, 0xFA, 0xCC, 0x78, 0xC0, 0x74, 0xDD, 0x09, 0x86, 0x3B, 0xB0, 0x5C, 0x2B, 0x9E, 0xFD, 0x8F,
    0xB0, 0xC3, 0xD4, 0xBA, 0xF0, 0x3D, 0x6C, 0xDF, 0x7A, 0xEC, 0x9B, 0xCA, 0xCA, 0x0A, 0x4A, 0xD4,
    0x5F, 0xE4, 0x1B, 0x45, 0xEC, 0x5B, 0xC5, 0x35, 0x0A, 0x3B, 0x65, 0xC8, 0x18, 0xA1, 0x04, 0x3C,
    0xEC, 0xD0, 0xBF, 0x22, 0xBF, 0x25, 0x84, 0xC7, 0x0C, 0x42, 0x17, 0xD1, 0xDD, 0xE4, 0xE7, 0x51,
    0xCB, 0x7C, 0x1C, 0x34, 0x19, 0x91, 0xA4, 0xCD, 0x4F, 0x12, 0x72, 0xA1, 0xD6, 0xFD, 0xBA, 0x45,
};
// clang-format on

int HexValue(_char unit)
{
    if (unit >= u'0' && unit <= u'9')
        return unit - u'0';
    if (unit >= u'a' && unit <= u'f')
        return unit - u'a' + 10;
    if (unit >= u'A' && unit <= u'F')
        return unit - u'A' + 10;
    return -1;
}

inline _dword FoldUnit(_char unit)
{
    return unit >= u'a' && unit <= u'z' ? static_cast<_dword>(unit - (u'a' - u'A')) : static_cast<_dword>(unit);
}

} // namespace

Digest128 Md5(const void* bytes, std::size_t count)
{
    return DigestBytes(_null, bytes, count, static_cast<_qword>(count) * 8, false);
}

// When last is false, only count/64 full blocks are hashed and any remainder is dropped, so
// callers must keep the partial tail themselves. When last is true, totalLength is the byte count
// over all calls, written as the bit length.
Digest128 Md5(const Digest128* state, const void* bytes, std::size_t count, std::int64_t totalLength, bool last)
{
    if (!last)
    {
        Digest128 result;
        std::memcpy(result.mWords, state ? state->mWords : kMd5Initial, sizeof result.mWords);
        Md5Blocks(result.mWords, static_cast<const _byte*>(bytes), bytes ? count / 64 : 0);
        return result;
    }
    return DigestBytes(state, bytes, count, static_cast<_qword>(totalLength) * 8, false);
}

Digest128 EngineDigest(const Digest128* state, const void* bytes, std::size_t count, std::int64_t totalLength)
{
    // -1 means all the data is in this call.
    _qword total = totalLength == -1 ? static_cast<_qword>(count) : static_cast<_qword>(totalLength);
    return DigestBytes(state, bytes, count, total * 8, true);
}

void DigestText(const Digest128& digest, _char buffer[33])
{
    static const char kDigits[] = "0123456789abcdef";
    int at = 0;
    // Writes mWords[3] down to mWords[0], each word most significant nibble first, in lower case.
    // For example, mWords[3] = 0x1 makes the text start with "00000001".
    for (int word = 3; word >= 0; --word)
        for (int shift = 28; shift >= 0; shift -= 4)
            buffer[at++] = static_cast<_char>(kDigits[(digest.mWords[word] >> shift) & 0xF]);
    // buffer must hold 33 units; the 33rd is the terminator.
    buffer[32] = 0;
}

WideString DigestText(const Digest128& digest)
{
    _char buffer[33];
    DigestText(digest, buffer);
    return WideString(buffer, 32);
}

Digest128 ParseDigestText(const _char* text)
{
    Digest128 result;
    int length = WideString::TextLength(text);
    int digits = 0;
    // Scans from the end and skips non-hex units, so the last digit lands in the low nibble of
    // mWords[0]. Text ending in "ab" ORs 0xAB into the low byte of mWords[0], which makes this the
    // inverse of DigestText. Digits before the last 32 are ignored.
    for (int i = length - 1; i >= 0 && digits < 32; --i)
    {
        int value = HexValue(text[i]);
        if (value < 0)
            continue;
        result.mWords[digits / 8] |= static_cast<_dword>(value) << (4 * (digits % 8));
        ++digits;
    }
    return result;
}

bool IsDigestText(const _char* text)
{
    // Stricter than ParseDigestText: exactly 32 units, each a hex digit in either case.
    if (WideString::TextLength(text) != 32)
        return false;
    for (int i = 0; i < 32; ++i)
        if (HexValue(text[i]) < 0)
            return false;
    return true;
}

Digest128 ResourceKey(const _char* folder, const _char* name)
{
    // A name starting with '<' is read as digest text rather than a path, and the folder is then
    // ignored.
    if (name != _null && name[0] == u'<')
        return ParseDigestText(name + 1);

    // Most names are canonical already: hashed as they are, without a copy.
    WideString path;
    const _char* units = name;
    int length = 0;
    // A name is hashed directly only when the folder is non-null and empty and IsCanonicalPath
    // accepts the name and reports its length. A null or non-empty folder always goes through
    // CombinePath, whose result path keeps units valid.
    if (folder == _null || folder[0] != 0 || !StringFormatter::IsCanonicalPath(name, &length))
    {
        path = StringFormatter::CombinePath(folder, name);
        units = path.Text();
        length = path.Length();
    }
    return CanonicalResourceKey(units, length);
}

Digest128 CanonicalResourceKey(const _char* units, int length)
{
    _dword h2 = 0;
    _dword sums[4] = {0, 0, 0, 0};
    // Example: "ab" folds to 65 and 66, so h2 = 31*65+66 = 2081, sums[0] = 65 and sums[1] = 66,
    // giving mWords[2] = 0x4241.
    for (int i = 0; i < length; ++i)
    {
        _dword n = FoldUnit(units[i]);
        h2 = 31 * h2 + n;
        // Adds only the low byte of each folded unit, into one of four lanes chosen by position
        // mod 4.
        sums[i % 4] += n & 0xFF;
    }
    Digest128 key;
    // HashText receives the units as given, not the folded values used by h2 and the sums.
    key.mWords[0] = HashText(units, length);
    key.mWords[1] = h2;
    // The sums may exceed a byte; they are ORed as they are.
    key.mWords[2] = sums[0] | sums[1] << 8 | sums[2] << 16 | sums[3] << 24;
    key.mWords[3] = 0;
    return key;
}

void ScrambleUnits(void* bytes, std::size_t count, const Digest128& key, std::uint64_t streamOffset)
{
    _byte* data = static_cast<_byte*>(bytes);
    // Null data makes the call a no-op.
    if (data == _null)
        return;
    for (std::size_t i = 0; i < count; ++i)
    {
        const std::uint64_t position = streamOffset + i;
        // Within each 8-byte unit of the stream, the first four bytes are XORed with the bytes of
        // one key word, low byte first, and the last four pass unchanged. Example: position 9
        // takes byte 1 of mWords[1], while position 13 is left as is.
        const unsigned inUnit = static_cast<unsigned>(position & 7);
        if (inUnit >= 4)
            continue;
        // The key pattern repeats every 32 stream bytes. Because it is plain XOR at absolute
        // positions, the same call with the same offset undoes it, and chunks can be processed
        // separately.
        const _dword word = key.mWords[(position >> 3) & 3];
        data[i] ^= static_cast<_byte>(word >> (8 * inUnit));
    }
}

Digest128 KeyFromText(const _char* text)
{
    const int length = WideString::TextLength(text);
    // Empty text yields a default-constructed Digest128 without hashing.
    if (length == 0)
        return Digest128();
    _byte block[16];
    for (int i = 0; i < 16; ++i)
    {
        // Only the low byte of each unit is used. Text shorter than 16 units repeats cyclically,
        // and only the first 16 units of longer text count. Masking with 0x7F keeps the index
        // inside the 128-entry table.
        const _byte x = static_cast<_byte>(text[i % length]);
        block[i] = static_cast<_byte>(kKeyTable[x & 0x7F] ^ x);
    }
    // Sixteen bytes leave a rest of 16, so the engine rule pads them into one block with a bit
    // length of 128.
    return EngineDigest(_null, block, sizeof block, 16);
}

} // namespace Nimbo
