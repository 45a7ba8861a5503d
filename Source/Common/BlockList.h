// The block list: loader digests that must not run, each with the message
// the loading screen shows when the running loader is one of them.
//
//   record (repeated until fewer than 16 bytes remain; integers little-endian)
//     offset size field
//       0    16   digest: Digest128 words w0, w1, w2, w3, 4 bytes each
//      16     4   N, the message length in UTF-16 code units (read as 0 when
//                 fewer than 4 bytes remain)
//      20    2N   N UTF-16LE code units of message text, no terminator
//
// The file comes from the network, so nothing in it is trusted: a count
// larger than what remains takes only the whole code units that remain, a
// record cut short is read as far as it goes, and nothing is ever read past
// the end. A message ends at its first zero unit (the text is shown as it
// is, the rest of the record's units are skipped). Any thread may call these
// functions.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "Common/Digest.h"
#include "Common/WideString.h"

namespace Nimbo
{

constexpr std::size_t kBlockListDigestSize = 16;
constexpr std::size_t kBlockListHeaderSize = kBlockListDigestSize + 4;

struct BlockListRecord
{
    Digest128 mDigest;
    WideString mMessage;
};

// All records in order. Never fails; malformed tails are read as described.
std::vector<BlockListRecord> ReadBlockList(const void* data, std::size_t size);

// The first record whose digest equals `digest`: true and its message (may
// be empty). False, with `message` untouched, when no record matches.
bool FindBlockListMatch(const void* data, std::size_t size, const Digest128& digest, WideString& message);

// The file form of `records` (the exact inverse of ReadBlockList).
std::string WriteBlockList(const std::vector<BlockListRecord>& records);

} // namespace Nimbo
