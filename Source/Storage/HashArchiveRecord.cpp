// The record format of a pack: the 72-byte record between its scrambled
// file form and the in-memory ItemRecord.
#include "Storage/HashArchive.h"

#include <cstddef>
#include <cstring>

#include "Common/Endian.h"
#include "Storage/HashArchiveInternal.h"

namespace Nimbo
{

using namespace HashPack;

namespace HashPack
{

PackKey ToPackKey(const Digest128& key)
{
    return PackKey{{key.mWords[0], key.mWords[1], key.mWords[2]}};
}

Digest128 DigestOf(const ItemRecord& record)
{
    Digest128 digest;
    for (int i = 0; i < 4; ++i)
        digest.mWords[i] = ReadLittle32(record.mDigest + 4 * i);
    return digest;
}

Digest128 KeyOf(const ItemRecord& record)
{
    Digest128 key;
    key.mWords[0] = record.mKey[0];
    key.mWords[1] = record.mKey[1];
    key.mWords[2] = record.mKey[2];
    return key;
}

void ClearRecord(ItemRecord* record)
{
    std::memset(record, 0, sizeof(*record));
}

} // namespace HashPack

namespace
{

_byte RecordMask(_dword index)
{
    const _dword position = index * kRecordSize;
    return static_cast<_byte>((position & 0xFF) + ((position >> 8) & 0xFF) + ((position >> 16) & 0xFF) +
                              ((position >> 24) & 0xFF) + kRecordMaskConstant);
}

} // namespace

// The record's fields lie in memory in file order without padding, so a
// record is its unscrambled bytes with each 32-bit field in host order.
static_assert(offsetof(ItemRecord, mChunkOffset) == 4 && offsetof(ItemRecord, mKey) == 36 &&
                  offsetof(ItemRecord, mFileIndex) == 48 && offsetof(ItemRecord, mDigest) == 56,
              "ItemRecord follows the record layout");

namespace
{
constexpr int kRecordWords = 14; // the 32-bit fields before the digest

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool kLittleEndianHost = true;
#else
constexpr bool kLittleEndianHost = false;
#endif

// The record's 32-bit fields between file order (little-endian) and host
// order; nothing to do on a little-endian host.
void SwapRecordFields(_byte* bytes)
{
    if (kLittleEndianHost)
        return;
    for (int i = 0; i < kRecordWords; ++i)
    {
        const _dword value = ReadLittle32(bytes + 4 * i);
        std::memcpy(bytes + 4 * i, &value, 4);
    }
}
} // namespace

void DecodeRecord(const _byte* bytes, _dword index, ItemRecord& record)
{
    const _byte mask = RecordMask(index);
    _byte plain[kRecordSize];
    for (int i = 0; i < kRecordSize; ++i)
        plain[i] = bytes[i] ^ mask;
    SwapRecordFields(plain);
    std::memcpy(&record, plain, kRecordSize);
}

void EncodeRecord(const ItemRecord& record, _dword index, _byte* bytes)
{
    std::memcpy(bytes, &record, kRecordSize);
    // The file index is known only in memory.
    std::memset(bytes + offsetof(ItemRecord, mFileIndex), 0, 8);
    SwapRecordFields(bytes);
    const _byte mask = RecordMask(index);
    for (int i = 0; i < kRecordSize; ++i)
        bytes[i] ^= mask;
}

} // namespace Nimbo
