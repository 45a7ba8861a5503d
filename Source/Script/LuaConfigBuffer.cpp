/*
 * Parses and writes "LUC1" configuration buffers. A bounds-checked Reader walks the bytes,
 * ParseConfigBuffer reads the name and string table, and the recursive ReadNode reads the node
 * tree. WriteConfigNode turns a tree back into bytes. Each node owns its children through raw
 * pointers, which the destructors free recursively. Counts from the file are never trusted: every
 * read is checked against the bytes left, and a node whose bytes run out keeps what it read.
 */
#include "Script/LuaConfigBuffer.h"

#include <cstring>

#include <lua.hpp>

#include "Common/Endian.h"

namespace Nimbo
{

namespace
{

// Four 32-bit words follow the two counts (the format comes from a 32-bit
// program, where they were pointers); they mean nothing here.
constexpr int kNodeHeaderBytes = 24;

// A cursor over a byte block. A read fails without moving the cursor when too few bytes are left.
struct Reader
{
    const _byte* mData;
    int mSize;
    int mPosition;

    int Left() const
    {
        return mSize - mPosition;
    }
    bool ReadU32(_dword& value)
    {
        if (Left() < 4)
            return false;
        value = ReadLittle32(mData + mPosition);
        mPosition += 4;
        return true;
    }
    bool ReadBytes(void* target, int count)
    {
        if (count < 0 || Left() < count)
            return false;
        std::memcpy(target, mData + mPosition, static_cast<std::size_t>(count));
        mPosition += count;
        return true;
    }
};

// Null when not even the node header is there.
LuaConfigNode* ReadNode(Reader& reader, int depth)
{
    // Depth is 0 at the root, so at most 129 nested levels are read, and a deeper child is
    // refused.
    if (depth > kConfigMaxDepth || reader.Left() < kNodeHeaderBytes)
        return _null;
    _dword arrayCount = 0, hashCount = 0;
    // These two reads cannot fail, since the check above left at least 24 bytes.
    reader.ReadU32(arrayCount);
    reader.ReadU32(hashCount);
    reader.mPosition += kNodeHeaderBytes - 8;

    LuaConfigNode* node = new LuaConfigNode();
    // A stored count above 0x7FFFFFFF turns negative here, and its loop below then reads nothing.
    node->mArrayCount = static_cast<std::int32_t>(arrayCount);
    node->mHashCount = static_cast<std::int32_t>(hashCount);
    // Counts come from the file: never reserve by them, read while bytes
    // remain.
    for (std::int64_t i = 0; i < node->mArrayCount && reader.Left() > 0; ++i)
    {
        LuaConfigNode::Element element;
        // This read cannot fail, because the loop runs only while bytes remain.
        reader.ReadBytes(&element.mType, 1);
        if (element.mType == kConfigNodeType)
        {
            element.mChild = ReadNode(reader, depth + 1);
            // A refused or missing child ends this node. That element is dropped, and the elements
            // read before it are kept.
            if (element.mChild == _null)
                return node;
        }
        else if (!reader.ReadBytes(element.mValue, 8))
        {
            return node;
        }
        node->mElements.push_back(element);
    }
    for (std::int64_t i = 0; i < node->mHashCount && reader.Left() > 0; ++i)
    {
        LuaConfigNode::Entry entry;
        if (!reader.ReadBytes(entry.mRecord, kConfigEntryBytes))
            return node;
        if (entry.mRecord[kConfigEntryTypeOffset] == kConfigNodeType)
        {
            entry.mChild = ReadNode(reader, depth + 1);
            if (entry.mChild == _null)
                return node;
        }
        node->mEntries.push_back(entry);
    }
    return node;
}

void AppendU32(std::vector<_byte>& out, _dword value)
{
    _byte bytes[4];
    WriteLittle32(bytes, value);
    out.insert(out.end(), bytes, bytes + 4);
}

} // namespace

LuaConfigNode::~LuaConfigNode()
{
    for (Element& element : mElements)
        delete element.mChild;
    for (Entry& entry : mEntries)
        delete entry.mChild;
}

LuaConfigImage::~LuaConfigImage()
{
    delete mRoot;
}

LuaConfigTree::~LuaConfigTree()
{
    // The tree's own Lua state is closed before its node tree is freed.
    if (mState != _null)
        lua_close(mState);
    delete mRoot;
}

bool IsConfigBuffer(const _byte* data, int size)
{
    // Needs at least the four magic bytes and looks at nothing beyond them.
    return data != _null && size >= 4 && std::memcmp(data, "LUC1", 4) == 0;
}

bool ParseConfigBuffer(const _byte* data, int size, LuaConfigImage& image, const char** reason)
{
    const char* unused;
    // Points at a local so the failure paths below can write a reason without a null check.
    if (reason == _null)
        reason = &unused;
    if (!IsConfigBuffer(data, size))
    {
        *reason = "no LUC1 magic";
        return false;
    }
    // Starts past the four magic bytes.
    Reader reader{data, size, 4};
    _dword nameLength = 0;
    if (!reader.ReadU32(nameLength) || nameLength > static_cast<_dword>(reader.Left()))
    {
        *reason = "name cut short";
        return false;
    }
    // The name's bytes are copied as they stand; the buffer holds no terminator for it.
    image.mName.assign(reinterpret_cast<const char*>(data + reader.mPosition), nameLength);
    reader.mPosition += static_cast<int>(nameLength);

    for (;;)
    {
        _dword length = 0;
        // On any failure the image keeps the name and the strings read so far.
        if (!reader.ReadU32(length))
        {
            *reason = "string table not terminated";
            return false;
        }
        if (length == 0xFFFFFFFFu)
            break;
        if (length > static_cast<_dword>(reader.Left()))
        {
            *reason = "string cut short";
            return false;
        }
        image.mStrings.emplace_back(reinterpret_cast<const char*>(data + reader.mPosition), length);
        reader.mPosition += static_cast<int>(length);
    }

    image.mRoot = ReadNode(reader, 0);
    // Only a missing root header fails. A root cut short inside still counts as parsed.
    if (image.mRoot == _null)
    {
        *reason = "root node missing";
        return false;
    }
    return true;
}

void WriteConfigNode(const LuaConfigNode& node, std::vector<_byte>& out)
{
    // The counts written are the ones really present, so a cut-short node
    // read earlier is written as a consistent one.
    AppendU32(out, static_cast<_dword>(node.mElements.size()));
    AppendU32(out, static_cast<_dword>(node.mEntries.size()));
    // The four ignored words are written as 16 zero bytes.
    out.insert(out.end(), static_cast<std::size_t>(kNodeHeaderBytes - 8), 0);
    for (const LuaConfigNode::Element& element : node.mElements)
    {
        if (element.mChild != _null)
        {
            out.push_back(kConfigNodeType);
            WriteConfigNode(*element.mChild, out);
        }
        else
        {
            // An element typed as a node but without a child is written as type 0, because a
            // reader would otherwise expect a child node after it.
            out.push_back(element.mType == kConfigNodeType ? 0 : element.mType);
            out.insert(out.end(), element.mValue, element.mValue + 8);
        }
    }
    for (const LuaConfigNode::Entry& entry : node.mEntries)
    {
        LuaConfigNode::Entry copy = entry;
        // The same holds for an entry: byte 21 is written as the node type only when a child
        // follows.
        if (entry.mChild == _null && copy.mRecord[kConfigEntryTypeOffset] == kConfigNodeType)
            copy.mRecord[kConfigEntryTypeOffset] = 0;
        out.insert(out.end(), copy.mRecord, copy.mRecord + kConfigEntryBytes);
        if (entry.mChild != _null)
            WriteConfigNode(*entry.mChild, out);
    }
}

} // namespace Nimbo
