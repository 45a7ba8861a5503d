// The engine's 128-bit digests and keys.
//
// `Md5` is standard MD5 (RFC 1321), used for request signatures. The engine
// digest is the MD5 compression function with a different end-of-data rule
// (see EngineDigest); the loader check, the self-update and the resource keys
// depend on it, so that rule must never be "fixed". None of these functions
// fail: unreadable files give the all-zero value. Any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Four 32-bit words. For MD5 and the engine digest w0..w3 are the MD5 state
// words A, B, C, D.
struct Digest128
{
    _dword mWords[4] = {0, 0, 0, 0};

    bool IsZero() const
    {
        return (mWords[0] | mWords[1] | mWords[2] | mWords[3]) == 0;
    }
    bool operator==(const Digest128& other) const
    {
        return mWords[0] == other.mWords[0] && mWords[1] == other.mWords[1] && mWords[2] == other.mWords[2] &&
               mWords[3] == other.mWords[3];
    }
    bool operator!=(const Digest128& other) const
    {
        return !(*this == other);
    }
};

// Standard MD5 of `count` bytes.
Digest128 Md5(const void* bytes, std::size_t count);
// Standard MD5 in pieces: every piece but the last must be a multiple of 64
// bytes and continue from the previous result (null for the first), and
// every call gets the final length. Lets a file be digested in chunks.
Digest128 Md5(const Digest128* state, const void* bytes, std::size_t count, std::int64_t totalLength, bool last);

// Runs the MD5 compression function over `bytes` in 64-byte blocks, from
// `state` or, when it is null, from the MD5 initial values. The padding
// carries totalLength * 8 as bit count (-1: `count` itself). How the data ends
// decides the padding:
//   - 0..56 bytes in the last block: 0x80 at that offset, zeros, and the bit
//     count at 56..63 of the same block (with 56 bytes the count overwrites
//     the 0x80);
//   - 57..63 bytes: 0x80 and zeros complete the block, then one block of
//     zeros with the bit count;
//   - a non-zero multiple of 64 bytes: no padding at all.
// The last rule lets callers digest data in pieces that are multiples of 64
// bytes, passing each result as the next state and the final length as
// totalLength on every call.
Digest128 EngineDigest(const Digest128* state, const void* bytes, std::size_t count, std::int64_t totalLength = -1);

// 32 lower-case hex digits: w3, w2, w1, w0.
WideString DigestText(const Digest128& digest);
// Text form into `buffer` (33 units: 32 digits and the terminator).
void DigestText(const Digest128& digest, _char buffer[33]);

// The inverse of DigestText, reading the text's hex digits from the end: the
// last 8 give w0, the 8 before them w1, then w2, then w3. Units that are not
// hex digits are passed over (a downloaded text may end in a line break);
// with fewer than 32 digits the higher words stay 0 and digits before the
// last 32 are ignored. Null reads as "".
Digest128 ParseDigestText(const _char* text);
// True when the text is exactly 32 hex digits, the form DigestText writes.
bool IsDigestText(const _char* text);

// Key of a resource. A name starting with "<" is the key written as digest
// text. Otherwise the key is {H1, H2, H3, 0} of CombinePath(folder, name),
// each hash folding a-z to A-Z: H1 is the engine's text hash (HashText), H2
// the multiply-by-31 hash, H3 four byte sums (unit i goes to sum i mod 4)
// combined as L0 | L1 << 8 | L2 << 16 | L3 << 24.
Digest128 ResourceKey(const _char* folder, const _char* name);
// The same for `length` units of a name that CombinePath leaves as it is
// (StringFormatter::IsCanonicalPath), without looking at it again.
Digest128 CanonicalResourceKey(const _char* units, int length);

// XORs the first four bytes of every 8-byte unit of a stream with the
// little-endian bytes of key word (unit number mod 4); bytes 4..7 of a unit
// stay as they are. `streamOffset` is the stream position of bytes[0], so a
// stream can be processed in pieces of any size. Applying it twice restores
// the data.
void ScrambleUnits(void* bytes, std::size_t count, const Digest128& key, std::uint64_t streamOffset);

// Key for ScrambleUnits from a text: 16 bytes made from the repeated text and
// the program's own 128-byte table, then EngineDigest of them. An empty or
// null text gives the all-zero key.
Digest128 KeyFromText(const _char* text);

} // namespace Nimbo
