// Arbitrary bytes as a zip package: opened from memory, enumerated, every
// item opened and read whole, one item replaced and one removed. Nothing may
// crash, read outside the input, or allocate from a size the package states
// without the data to back it (run with -malloc_limit_mb to check that).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Common/EngineContext.h"
#include "Common/Memory.h"
#include "FuzzSupport.h"
#include "Storage/DataStream.h"
#include "Storage/StorageCore.h"
#include "Storage/ZipArchive.h"

using namespace Nimbo;

namespace
{

bool CollectNames(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceEngineLogs();
    // A copy of exactly `size` bytes, so any read past the input is caught.
    std::vector<uint8_t> input(data, data + size);
    StorageCore core;
    ZipArchive archive(&core, u"", u"");
    if (!archive.OpenPackage(input.data(), input.size()))
    {
        if (archive.Enumerate(nullptr, nullptr, nullptr) != 0)
            __builtin_trap(); // a failed open leaves nothing behind
        return 0;
    }
    std::vector<WideString> names;
    archive.Enumerate(CollectNames, &names, nullptr);
    for (const WideString& name : names)
    {
        IDataStream* stream = archive.OpenStream(name.Text());
        if (stream == nullptr)
            __builtin_trap(); // every enumerated item opens
        ByteBuffer bytes;
        stream->ReadAll(bytes, false);
        if (Md5(bytes.Data(), static_cast<std::size_t>(bytes.Size())) != stream->GetDigest())
            __builtin_trap(); // the digest describes the bytes read
        ReleaseStream(stream);
    }
    if (!names.empty())
    {
        const char replacement[] = "fuzz";
        archive.Write(names[0].Text(), replacement, sizeof(replacement), Digest128());
        archive.Remove(names[names.size() / 2].Text());
    }
    return 0;
}
