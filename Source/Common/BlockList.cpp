#include "Common/BlockList.h"

#include "Common/Endian.h"

namespace Nimbo
{

namespace
{

// A message longer than a WideString can hold is cut there; its record still
// spans all its units.
constexpr std::size_t kMaxMessageUnits = 0x3FFFFFFE;

// Walks the records of a block list. Each Next() reads one record and
// advances past every byte it spans (as far as the data goes).
class BlockListReader
{
public:
    BlockListReader(const void* data, std::size_t size)
        : mData(static_cast<const _byte*>(data)), mSize(data != nullptr ? size : 0)
    {
    }

    bool Next(Digest128& digest, const _byte*& units, std::size_t& count)
    {
        const std::size_t left = mSize - mPosition;
        if (left < kBlockListDigestSize)
            return false;
        const _byte* record = mData + mPosition;
        for (int word = 0; word < 4; ++word)
            digest.mWords[word] = ReadLittle32(record + 4 * word);

        std::size_t stated = 0;
        std::size_t used = kBlockListDigestSize;
        if (left >= kBlockListHeaderSize)
        {
            stated = ReadLittle32(record + kBlockListDigestSize);
            used = kBlockListHeaderSize;
        }
        // Only the whole units that are really there.
        const std::size_t available = (left - used) / 2;
        count = stated < available ? stated : available;
        units = record + used;
        used += 2 * count;
        mPosition += used;
        return true;
    }

private:
    const _byte* mData;
    std::size_t mSize;
    std::size_t mPosition = 0;
};

// The message of `count` UTF-16LE units, up to the first zero unit.
WideString MessageOf(const _byte* units, std::size_t count)
{
    std::size_t length = 0;
    while (length < count && length < kMaxMessageUnits && ReadLittle16(units + 2 * length) != 0)
        ++length;
    std::u16string text(length, u'\0');
    for (std::size_t i = 0; i < length; ++i)
        text[i] = static_cast<_char>(ReadLittle16(units + 2 * i));
    return WideString(text.data(), static_cast<int>(length));
}

} // namespace

std::vector<BlockListRecord> ReadBlockList(const void* data, std::size_t size)
{
    std::vector<BlockListRecord> records;
    BlockListReader reader(data, size);
    Digest128 digest;
    const _byte* units = nullptr;
    std::size_t count = 0;
    while (reader.Next(digest, units, count))
    {
        BlockListRecord record;
        record.mDigest = digest;
        record.mMessage = MessageOf(units, count);
        records.push_back(std::move(record));
    }
    return records;
}

bool FindBlockListMatch(const void* data, std::size_t size, const Digest128& digest, WideString& message)
{
    BlockListReader reader(data, size);
    Digest128 recordDigest;
    const _byte* units = nullptr;
    std::size_t count = 0;
    while (reader.Next(recordDigest, units, count))
    {
        // Only the matching record's text is decoded.
        if (recordDigest == digest)
        {
            message = MessageOf(units, count);
            return true;
        }
    }
    return false;
}

std::string WriteBlockList(const std::vector<BlockListRecord>& records)
{
    std::string file;
    for (const BlockListRecord& record : records)
    {
        const int length = record.mMessage.Length();
        _byte header[kBlockListHeaderSize];
        for (int word = 0; word < 4; ++word)
            WriteLittle32(header + 4 * word, record.mDigest.mWords[word]);
        WriteLittle32(header + kBlockListDigestSize, static_cast<_dword>(length));
        file.append(reinterpret_cast<const char*>(header), sizeof header);
        for (int i = 0; i < length; ++i)
        {
            _byte unit[2];
            WriteLittle16(unit, record.mMessage.Text()[i]);
            file.append(reinterpret_cast<const char*>(unit), sizeof unit);
        }
    }
    return file;
}

} // namespace Nimbo
