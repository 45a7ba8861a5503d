/*
 * Keeps each resource as a byte vector in a list, in order of first writing, with a hash map from
 * canonical name to list iterator for lookups. Every public method takes the core's storage lock,
 * and every lookup goes through Find, which makes a name canonical by combining it with an empty
 * base path. Open rebuilds the archive from an image by handing each decoded entry to Write.
 * OpenStream gives back a MemStream filled with the item's bytes.
 */
#include "Storage/MemArchive.h"

#include "Common/Compression.h"
#include "Common/Endian.h"
#include "Common/StringFormatter.h"
#include "Storage/DataStream.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

MemArchive::MemArchive(StorageCore* core, const _char* mountName, const _char* category) : DataArchive(core, mountName)
{
    mCategory.Assign(category ? category : u"");
}

MemArchive::Item* MemArchive::Find(const _char* name, WideString* canonical)
{
    // Null and empty names match nothing and leave canonical unset, and Write treats an empty
    // canonical name as a refusal.
    if (name == _null || name[0] == 0)
        return _null;
    const WideString item = StringFormatter::CombinePath(u"", name);
    if (canonical)
        *canonical = item;
    auto found = mIndex.find(std::u16string(item.Text(), static_cast<std::size_t>(item.Length())));
    return found == mIndex.end() ? _null : &*found->second;
}

void MemArchive::Clear()
{
    mIndex.clear();
    mItems.clear();
}

bool MemArchive::Open(const void* data, _dword size)
{
    StorageLockGuard guard(mCore->Lock());
    // Clearing first means a zero-sized image opens as an empty archive, and a refused image
    // leaves the archive empty.
    Clear();
    if (size == 0)
        return true;
    if (data == _null || size > kMaxAllocation)
        return false;
    ByteBuffer image;
    if (!image.Assign(data, static_cast<int>(size), true) || !Decompress(image))
        return false;
    const _byte* bytes = image.Data();
    const _qword total = static_cast<_qword>(image.Size());
    _qword at = 0;
    // Takes a little-endian word only if four bytes remain; comparing against total - at cannot
    // overflow because at never passes total.
    auto take32 = [&](_dword& value) {
        if (total - at < 4)
            return false;
        value = ReadLittle32(bytes + at);
        at += 4;
        return true;
    };
    while (at < total)
    {
        // An entry is a 32-bit name length in UTF-16 units, the name plus a terminator, a 32-bit
        // data length, then the data. A name of 3 units needs (3 + 1) * 2 = 8 bytes after its
        // length word.
        _dword nameLength = 0;
        _dword dataLength = 0;
        // Every count is checked against what is left before it is used.
        if (!take32(nameLength) || nameLength == 0 || (static_cast<_qword>(nameLength) + 1) * 2 > total - at)
        {
            Clear();
            return false;
        }
        WideString name;
        for (_dword i = 0; i < nameLength; ++i)
            name.AppendChar(static_cast<_char>(bytes[at + 2 * i] | (bytes[at + 2 * i + 1] << 8)));
        at += (static_cast<_qword>(nameLength) + 1) * 2;
        // Entries go through Write, so a later entry with the same canonical name replaces the
        // earlier one, and every item gets a default digest.
        if (!take32(dataLength) || dataLength > total - at || !Write(name.Text(), bytes + at, dataLength, Digest128()))
        {
            Clear();
            return false;
        }
        at += dataLength;
    }
    return true;
}

IDataStream* MemArchive::OpenStream(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    Item* item = Find(name);
    if (item == _null)
        return _null;
    const _dword length = static_cast<_dword>(item->mBytes.size());
    MemStream* stream = new MemStream(mCore, item->mName.Text(), length, item->mDigest);
    // An empty item gives a stream with nothing written; if filling fails, the stream is released
    // and null returned.
    if (length > 0 && !stream->Write(item->mBytes.data(), length, 0))
    {
        IDataStream* failed = stream;
        ReleaseStream(failed);
        return _null;
    }
    return stream;
}

bool MemArchive::Write(const _char* name, const void* data, _dword length, const Digest128& digest)
{
    StorageLockGuard guard(mCore->Lock());
    // Null data is refused only when there are bytes to copy.
    if (length > kMaxAllocation || (length > 0 && data == _null))
        return false;
    WideString canonical;
    Item* item = Find(name, &canonical);
    if (canonical.IsEmpty())
        return false;
    const _byte* bytes = static_cast<const _byte*>(data);
    std::vector<_byte> copy(bytes, bytes + length);
    if (item == _null)
    {
        // std::prev(end) is the item just pushed. List iterators stay valid when other items are
        // added or erased, so the index never needs rebuilding.
        mItems.push_back(Item{canonical, std::move(copy), digest});
        mIndex.emplace(std::u16string(canonical.Text(), static_cast<std::size_t>(canonical.Length())),
                       std::prev(mItems.end()));
        return true;
    }
    // An existing item keeps its place and its stored name; only its bytes and digest change.
    item->mBytes.swap(copy);
    item->mDigest = digest;
    return true;
}

bool MemArchive::Remove(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    Item* item = Find(name);
    if (item == _null)
        return false;
    // The map entry is found again by the stored canonical name for its list iterator; item
    // dangles once the list entry is erased.
    auto found = mIndex.find(std::u16string(item->mName.Text(), static_cast<std::size_t>(item->mName.Length())));
    mItems.erase(found->second);
    mIndex.erase(found);
    return true;
}

bool MemArchive::GetInfo(const _char* name, _dword* length, Digest128* digest)
{
    StorageLockGuard guard(mCore->Lock());
    Item* item = Find(name);
    if (item == _null)
        return false;
    if (length)
        *length = static_cast<_dword>(item->mBytes.size());
    if (digest)
        *digest = item->mDigest;
    return true;
}

bool MemArchive::Exists(const _char* name)
{
    StorageLockGuard guard(mCore->Lock());
    return Find(name) != _null;
}

int MemArchive::Enumerate(ArchiveEnumCallback callback, void* user1, void* user2)
{
    StorageLockGuard guard(mCore->Lock());
    // A copy of the names: the callback may write or remove items.
    std::vector<WideString> names;
    // Runs even with a null callback, so the count is still returned; a callback that gives false
    // stops the walk with -1.
    for (const Item& item : mItems)
        names.push_back(item.mName);
    for (const WideString& name : names)
        if (callback && !callback(name.Text(), user1, user2))
            return -1;
    return static_cast<int>(names.size());
}

} // namespace Nimbo
