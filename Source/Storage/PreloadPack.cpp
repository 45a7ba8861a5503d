#include "Storage/PreloadPack.h"

#include <vector>

#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

namespace
{
bool CollectName(const _char* name, void* user1, void*)
{
    static_cast<std::vector<WideString>*>(user1)->push_back(WideString(name));
    return true;
}
} // namespace

bool MergeHashPacks(StorageCore& core, const _char* sourcePath, const _char* targetPath, MergeResult* result,
                    MergeProgress progress, void* user)
{
    MergeResult local;
    MergeResult& out = result ? *result : local;
    out = MergeResult();
    HashArchive source(&core, u"");
    if (!source.Open(sourcePath, false, 0, 0))
    {
        Trace(u"[RM] Open hash archive failed : %ls => %ls", sourcePath, u"");
        return false;
    }
    HashArchive target(&core, u"");
    if (!target.Open(targetPath, true, 0, 0) || target.IsReadOnly())
    {
        Trace(u"[RM] Open hash archive failed : %ls => %ls", targetPath, u"");
        return false;
    }
    std::vector<WideString> names;
    source.Enumerate(CollectName, &names, _null);
    out.mItems = static_cast<int>(names.size());
    // One buffer reused for every item: memory stays at the largest item.
    ByteBuffer buffer;
    int done = 0;
    for (const WideString& name : names)
    {
        IDataStream* stream = source.OpenStream(name.Text());
        bool copied = false;
        if (stream)
        {
            if (stream->ReadAll(buffer, true))
                copied = target.Write(name.Text(), buffer.Data(), static_cast<_dword>(buffer.Size()),
                                      stream->GetDigest());
            if (copied)
                out.mBytes += static_cast<_qword>(buffer.Size());
            ReleaseStream(stream);
        }
        copied ? ++out.mCopied : ++out.mSkipped;
        if (progress)
            progress(++done, out.mItems, user);
    }
    return true;
}

bool InstallPreloadPack(const _char* packFolder, const _char* dataDirectory, const _char* name,
                        MergeResult* result)
{
    const WideString loader = StringFormatter::FormatString(u"%ls\\nimbo3d.lod", packFolder);
    if (FileExists(loader.Text()))
        CopyFile(loader.Text(), StringFormatter::FormatString(u"%ls\\nimbo3d.lod", dataDirectory).Text());
    for (const _char* extension : {u"fob", u"foc"})
    {
        const WideString from = StringFormatter::FormatString(u"%ls\\%ls.%ls", packFolder, name, extension);
        if (FileExists(from.Text()))
            CopyFile(from.Text(), StringFormatter::FormatString(u"%ls\\%ls.%ls", dataDirectory, name, extension).Text());
    }
    const WideString source = StringFormatter::FormatString(u"%ls\\%ls.fod", packFolder, name);
    if (!FileExists(source.Text()))
        return true;
    const WideString installed = StringFormatter::FormatString(u"%ls\\%ls.fod", dataDirectory, name);
    if (!FileExists(installed.Text()))
    {
        CopyFile(source.Text(), installed.Text());
        return true;
    }
    StorageCore core;
    const bool merged = MergeHashPacks(core, source.Text(), installed.Text(), result);
    ReportStreamLeaks(core.LiveStreams());
    return merged;
}

} // namespace Nimbo
