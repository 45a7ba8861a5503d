#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Common/Compression.h"
#include "Common/LoaderPackage.h"
#include "Common/Memory.h"
#include "Common/TestSupport.h"

namespace Nimbo
{
namespace
{

using Bytes = std::vector<_byte>;

// Something shaped like a module: a header-like start and mixed content.
Bytes ModuleBytes(std::size_t size)
{
    Bytes bytes(size);
    _dword seed = 0x5EED;
    for (std::size_t i = 0; i < size; ++i)
    {
        seed = seed * 1103515245 + 12345;
        bytes[i] = (i / 512) % 2 ? static_cast<_byte>(seed >> 16) : static_cast<_byte>("MZ loader "[i % 10]);
    }
    return bytes;
}

Bytes Packed(const Bytes& content, bool lzma)
{
    ByteBuffer buffer;
    buffer.Assign(content.data(), static_cast<int>(content.size()), true);
    EXPECT_TRUE(Compress(buffer, lzma));
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

void SetStoredSize(Bytes& container, _dword size)
{
    for (int i = 0; i < 4; ++i)
        container[16 + i] = static_cast<_byte>(size >> (8 * i));
}

ByteBuffer BufferOf(const Bytes& bytes, const _char* name)
{
    ByteBuffer buffer;
    buffer.Assign(bytes.data(), static_cast<int>(bytes.size()), true);
    buffer.SetSourceName(name);
    return buffer;
}

Bytes BytesOf(const ByteBuffer& buffer)
{
    return Bytes(buffer.Data(), buffer.Data() + buffer.Size());
}

TEST(LoaderPackageTest, ContainersAreUnpackedAndPlainModulesKept)
{
    const Bytes module = ModuleBytes(20000);
    Bytes nineteen = Packed(module, false);
    nineteen.resize(19); // too short to be a container: used as it is
    struct Case
    {
        const char* mName;
        Bytes mInput;
        Bytes mExpected;
    };
    const Case cases[] = {
        {"plain module", module, module},
        {"empty", {}, {}},
        {"zlib container", Packed(module, false), module},
        {"lzma container", Packed(module, true), module},
        {"19 bytes starting with the magic", nineteen, nineteen},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        ByteBuffer buffer = BufferOf(c.mInput, u"nimbo3d.lod");
        ASSERT_TRUE(UnpackLoaderPackage(buffer));
        EXPECT_EQ(BytesOf(buffer), c.mExpected);
        EXPECT_EQ(buffer.SourceName(), u"nimbo3d.lod");
    }
}

TEST(LoaderPackageTest, MalformedContainersFailAndLeaveTheBuffer)
{
    Testing::LogCapture quiet;
    const Bytes module = ModuleBytes(20000);
    struct Case
    {
        const char* mName;
        Bytes mInput;
    };
    std::vector<Case> cases;
    for (bool lzma : {false, true})
    {
        const Bytes whole = Packed(module, lzma);
        Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
        cases.push_back({lzma ? "lzma body cut in half" : "zlib body cut in half", cut});
        Bytes headerOnly(whole.begin(), whole.begin() + kCompressedHeaderSize);
        cases.push_back({lzma ? "lzma header only" : "zlib header only", headerOnly});
        Bytes damaged = whole;
        for (std::size_t i = kCompressedHeaderSize; i < damaged.size(); i += 7)
            damaged[i] ^= 0x5A;
        cases.push_back({lzma ? "lzma body damaged" : "zlib body damaged", damaged});
    }
    // A zlib stream that goes on past its stated size. (An LZMA stream has
    // no end of its own: the stored size is where it ends.)
    Bytes smaller = Packed(module, false);
    SetStoredSize(smaller, static_cast<_dword>(module.size() - 1));
    cases.push_back({"zlib stored size one short", smaller});
    // A whole zlib stream that ends before the stated size: the generic
    // decoder gives what it produced; a loader must be complete.
    Bytes larger = Packed(module, false);
    SetStoredSize(larger, static_cast<_dword>(module.size() + 1));
    cases.push_back({"zlib stream ends before the stored size", larger});
    Bytes muchLarger = Packed(module, false);
    SetStoredSize(muchLarger, 0x7FFFFFF0u);
    cases.push_back({"zlib stored size far beyond the stream", muchLarger});

    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mName);
        ByteBuffer buffer = BufferOf(c.mInput, u"download");
        EXPECT_FALSE(UnpackLoaderPackage(buffer));
        EXPECT_EQ(BytesOf(buffer), c.mInput);
        EXPECT_EQ(buffer.SourceName(), u"download");
    }
}

TEST(LoaderPackageTest, StoredSizeZeroIsAnEmptyModule)
{
    Bytes container = Packed(ModuleBytes(100), false);
    container.resize(kCompressedHeaderSize);
    SetStoredSize(container, 0);
    ByteBuffer buffer = BufferOf(container, u"x");
    ASSERT_TRUE(UnpackLoaderPackage(buffer));
    EXPECT_EQ(buffer.Size(), 0);
}

TEST(LoaderPackageTest, DigestTextIsTheEngineDigestInLowerCase)
{
    // Under 56 bytes the engine digest is standard MD5; on a whole number of
    // 64-byte blocks it leaves the padding out, so it differs from MD5 there.
    const std::string abc = "abc";
    const std::string block(64, 'a');
    struct Case
    {
        const char* mName;
        const std::string* mData;
        const char16_t* mText;
    };
    const std::string empty;
    const Case cases[] = {
        {"empty", &empty, u"7e42f8ec980980e904b2008fd98c1dd4"},     // MD5 d41d8cd9...
        {"abc", &abc, u"727fe1287d3f96d6b04fd23c98500190"},         // MD5 90015098...
        {"one block", &block, u"0033e32569cade33125cd96289d4ff56"}, // no padding block
    };
    for (const Case& c : cases)
        EXPECT_EQ(Testing::ToU16(PackageDigestText(c.mData->data(), c.mData->size())), std::u16string(c.mText))
            << c.mName;
}

} // namespace
} // namespace Nimbo
