// Compiled configuration buffers ("LUC1"): a name, a string table and a
// tree of nodes that the scripts' own configuration module boxes. The host
// only moves them: it reads them into a tree with its own Lua state and
// writes them back.
//
// Layout (little-endian):
//   "LUC1", u32 name length n, n name bytes,
//   string table: {u32 length, bytes}..., ended by a length of 0xFFFFFFFF,
//   root node.
// Node: i32 array count, i32 hash count, four 32-bit words (ignored
// on reading; written as zero), then per array element a type byte and
// either a child node (type 4) or 8 value bytes, then per hash entry a
// 24-byte record and a child node when the record's byte 21 is 4.
// Reading stops at the end of the buffer: a node cut short keeps what was
// read. Everything read is checked against the bytes that are really there.
#pragma once

#include <string>
#include <vector>

#include "Common/Types.h"

struct lua_State;

namespace Nimbo
{

constexpr _byte kConfigNodeType = 4;
constexpr int kConfigEntryBytes = 24;
constexpr int kConfigEntryTypeOffset = 21;
// Deeper trees are refused rather than risking the native stack.
constexpr int kConfigMaxDepth = 128;

struct LuaConfigNode
{
    struct Element
    {
        _byte mType = 0;
        _byte mValue[8] = {};
        LuaConfigNode* mChild = _null;
    };
    struct Entry
    {
        _byte mRecord[kConfigEntryBytes] = {};
        LuaConfigNode* mChild = _null;
    };

    LuaConfigNode() = default;
    LuaConfigNode(const LuaConfigNode&) = delete;
    LuaConfigNode& operator=(const LuaConfigNode&) = delete;
    ~LuaConfigNode();

    // The counts as stored in the header (a cut-short node holds fewer).
    std::int32_t mArrayCount = 0;
    std::int32_t mHashCount = 0;
    std::vector<Element> mElements;
    std::vector<Entry> mEntries;
};

// The parsed form of a buffer, without any script state.
struct LuaConfigImage
{
    std::string mName;
    std::vector<std::string> mStrings;
    LuaConfigNode* mRoot = _null;

    LuaConfigImage() = default;
    LuaConfigImage(const LuaConfigImage&) = delete;
    LuaConfigImage& operator=(const LuaConfigImage&) = delete;
    ~LuaConfigImage();
};

// A loaded configuration: its own Lua state holds the strings at stack
// positions 2, 3, ... (position 1 holds the root's box).
struct LuaConfigTree
{
    LuaConfigTree() = default;
    LuaConfigTree(const LuaConfigTree&) = delete;
    LuaConfigTree& operator=(const LuaConfigTree&) = delete;
    ~LuaConfigTree();

    std::string mName;
    lua_State* mState = _null;
    LuaConfigNode* mRoot = _null;
};

bool IsConfigBuffer(const _byte* data, int size);
// False when the header, the string table or the root node header cannot
// be read; `reason` then says which.
bool ParseConfigBuffer(const _byte* data, int size, LuaConfigImage& image, const char** reason);
// Appends the node tree in the buffer layout.
void WriteConfigNode(const LuaConfigNode& node, std::vector<_byte>& out);

} // namespace Nimbo
