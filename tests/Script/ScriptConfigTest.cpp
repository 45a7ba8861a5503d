/*
 * These tests feed hand-built config buffers to RunBuffer. A well-formed buffer is loaded,
 * registered as a config and passed through the script's __luaconf.box hook, then saved back byte
 * for byte. Malformed buffers must log a load failure and never run as Lua. A buffer cut inside a
 * child node keeps what was read before the cut. SampleConfig builds the bytes with U32, and
 * BufferOf wraps them for RunBuffer.
 */
#include <cstring>
#include <vector>

#include "Common/Memory.h"
#include "Script/ScriptTestSupport.h"

using namespace Nimbo;
using namespace Nimbo::Testing;

namespace
{

// Little-endian: 0x01020304 is written as 04 03 02 01.
void U32(std::vector<unsigned char>& out, unsigned value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// "LUC1", name, strings {"alpha", "beta"}, root with one value element and
// one hash entry holding a child node with no members.
std::vector<unsigned char> SampleConfig(const std::string& name)
{
    std::vector<unsigned char> out = {'L', 'U', 'C', '1'};
    U32(out, static_cast<unsigned>(name.size()));
    out.insert(out.end(), name.begin(), name.end());
    for (const char* text : {"alpha", "beta"})
    {
        U32(out, static_cast<unsigned>(std::strlen(text)));
        out.insert(out.end(), text, text + std::strlen(text));
    }
    U32(out, 0xFFFFFFFFu);
    U32(out, 1); // array count
    U32(out, 1); // hash count
    out.insert(out.end(), 16, 0);
    out.push_back(3); // element type: a value
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<unsigned char>(0x10 + i));
    std::vector<unsigned char> entry(24, 0xAB);
    entry[21] = 4; // entry holds a child node
    out.insert(out.end(), entry.begin(), entry.end());
    // The child node has zero array and hash counts, then the same 16 zero bytes as the root,
    // which gives it no members.
    U32(out, 0);
    U32(out, 0);
    out.insert(out.end(), 16, 0);
    return out;
}

ByteBuffer BufferOf(const std::vector<unsigned char>& bytes)
{
    ByteBuffer buffer;
    buffer.Assign(bytes.data(), static_cast<int>(bytes.size()), true);
    buffer.SetSourceName(u"settings.luc");
    return buffer;
}

} // namespace

using ScriptConfigTest = ScriptTest;

TEST_F(ScriptConfigTest, LoadsRegistersBoxesAndSavesUnchanged)
{
    // The test expects settings.boxed to be userdata afterwards, so the loaded config must reach
    // box as a userdata value.
    Run(u"local host = {} setmetatable(_G, { host, __index = host }) "
        u"__luaconf = { box = function(h) return { boxed = h } end }");
    std::vector<unsigned char> bytes = SampleConfig("settings");
    EXPECT_TRUE(mManager->RunBuffer(BufferOf(bytes), kScriptConvertResult).IsEmpty());
    ASSERT_EQ(mManager->ConfigCount(), 1);
    EXPECT_TRUE(Run(u"return type(settings.boxed) == 'userdata'").GetBool());

    TempFolder folder;
    WideString path = folder.Join(u"saved.luc");
    // Saving under "_G.settings" must reproduce the input bytes exactly.
    ASSERT_TRUE(mManager->SaveConfig(mManager->ConfigAt(0), u"_G.settings", path.Text()));
    EXPECT_EQ(ReadFileBytes(path.Text()), bytes);
    // Restores _G's metatable so that later scripts in the fixture see the plain globals table.
    Run(u"setmetatable(_G, nil)");
}

TEST_F(ScriptConfigTest, MalformedBuffersAreRefusedAndNeverRunAsLua)
{
    std::vector<unsigned char> good = SampleConfig("settings");
    std::vector<std::vector<unsigned char>> cases;
    cases.push_back({'L', 'U', 'C', '1'});                                        // no name length
    // Thirty bytes is magic 4 + length 4 + "settings" 8 + "alpha" 9 + length 4, plus one byte of
    // "beta".
    cases.push_back(std::vector<unsigned char>(good.begin(), good.begin() + 30)); // string table cut
    // The name length 0x7FFFFFFF is far larger than the buffer.
    std::vector<unsigned char> hugeName = {'L', 'U', 'C', '1', 0xFF, 0xFF, 0xFF, 0x7F};
    cases.push_back(hugeName);
    // A name that would inject code into the boxing chunk.
    cases.push_back(SampleConfig("x=1 injected=true --"));
    cases.push_back({'L', 'U', 'C', '1', 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}); // no root node
    for (const auto& bytes : cases)
    {
        mLog.Clear();
        mManager->RunBuffer(BufferOf(bytes), kScriptConvertResult);
        // Every case must log the node-load failure, including the injection name.
        EXPECT_NE(Trace().find("[LS] Load config nodes failed"), std::string::npos);
    }
    EXPECT_EQ(mManager->ConfigCount(), 0);
    // Still nil, so the name's code never ran.
    EXPECT_TRUE(Run(u"return injected == nil").GetBool());

    mLog.Clear();
    EXPECT_FALSE(mManager->SaveConfig(nullptr, u"x", u"unused"));
    EXPECT_NE(Trace().find("[LS] Convert config needs a conf object"), std::string::npos);
}

TEST_F(ScriptConfigTest, CutShortNodeKeepsWhatWasRead)
{
    std::vector<unsigned char> bytes = SampleConfig("cfg");
    // The child is 24 bytes long, so this cut leaves only its first 4 bytes.
    bytes.resize(bytes.size() - 20); // inside the child node's header
    mManager->RunBuffer(BufferOf(bytes), kScriptDiscardResult);
    ASSERT_EQ(mManager->ConfigCount(), 1);
    const LuaConfigNode* root = mManager->ConfigAt(0)->mRoot;
    ASSERT_NE(root, nullptr);
    // The element read before the cut stays, but the hash entry whose child failed to load is
    // dropped.
    EXPECT_EQ(root->mElements.size(), 1u);
    EXPECT_EQ(root->mEntries.size(), 0u);
}
