// Arbitrary bytes as a hash-archive pack: opened writable and read-only,
// enumerated, every item opened and read, an item removed and one written,
// then reopened, and merged into a fresh pack. Nothing may read or write outside the file, crash, or
// allocate from a forged count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

#include "Common/EngineContext.h"
#include "Common/Memory.h"
#include "FuzzSupport.h"
#include "Platform/File.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/PreloadPack.h"
#include "Storage/StorageCore.h"

using namespace Nimbo;

namespace
{

bool CollectNames(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}

void Exercise(StorageCore& core, const WideString& path, bool writable)
{
    HashArchive archive(&core, u"");
    if (!archive.Open(path.Text(), writable, 0, 0))
        return;
    std::vector<WideString> names;
    archive.Enumerate(CollectNames, &names, nullptr);
    for (const WideString& name : names)
    {
        IDataStream* stream = archive.OpenStream(name.Text());
        if (stream == nullptr)
            continue;
        ByteBuffer bytes;
        stream->ReadAll(bytes, true);
        stream->IsCompressed();
        ReleaseStream(stream);
    }
    if (writable)
    {
        if (!names.empty())
            archive.Remove(names[names.size() / 2].Text());
        const char data[] = "fuzz item";
        archive.Write(u"fuzz\\item", data, sizeof(data), Digest128());
        if (!names.empty())
            archive.Write(names[0].Text(), data, 4, Digest128());
    }
    archive.Close();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceEngineLogs();
    std::string name = "archive-fuzz-" + std::to_string(static_cast<long>(getpid())) + ".fod";
    const WideString path(std::u16string(name.begin(), name.end()).c_str());
    if (!WriteWholeFile(path.Text(), data, static_cast<int>(size)))
        return 0;
    StorageCore core;
    Exercise(core, path, false);
    Exercise(core, path, true);
    Exercise(core, path, false);
    // The merge reads items by their records, many at a time.
    const std::string targetName = "archive-fuzz-" + std::to_string(static_cast<long>(getpid())) + "-target.fod";
    const WideString target(std::u16string(targetName.begin(), targetName.end()).c_str());
    {
        HashArchive fresh(&core, u"");
        if (fresh.Create(target.Text(), 64))
        {
            fresh.Close();
            MergeHashPacks(core, path.Text(), target.Text(), nullptr);
        }
    }
    DeleteFile(target.Text());
    DeleteFile(path.Text());
    return 0;
}
