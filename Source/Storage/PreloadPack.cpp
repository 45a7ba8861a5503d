#include "Storage/PreloadPack.h"

#include "Common/EngineContext.h"
#include "Common/Log.h"
#include "Common/Memory.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Storage/DataStream.h"
#include "Storage/HashArchive.h"
#include "Storage/ResourceManager.h"
#include "Storage/StorageCore.h"

namespace Nimbo
{

namespace
{

struct MergeWalk
{
    IDataArchive* mSource;
    IDataArchive* mTarget;
    HashArchive* mPack;       // the target when it is a pack, which can take items straight from a stream
    HashArchive* mSourcePack; // the source when it is a pack too: items go file to file
    IResourceManager* mManager;
    MergeResult* mResult;
    MergeProgress mProgress;
    void* mUser;
    int mDone;
    // One buffer for every item: memory stays at the largest item.
    ByteBuffer mBuffer;
};

bool MergeItem(const _char* name, void* user1, void*)
{
    MergeWalk& walk = *static_cast<MergeWalk*>(user1);
    bool copied = false;
    _dword length = 0;
    const HashArchive::StreamCopy packed = walk.mSourcePack ? walk.mPack->CopyFromPack(*walk.mSourcePack, name, &length)
                                                            : HashArchive::StreamCopy::kNotTaken;
    if (packed == HashArchive::StreamCopy::kWritten)
    {
        copied = true;
        walk.mResult->mBytes += length;
    }
    IDataStream* stream = packed == HashArchive::StreamCopy::kNotTaken ? walk.mSource->OpenStream(name) : _null;
    if (stream)
    {
        const HashArchive::StreamCopy direct = walk.mPack
                                                   ? walk.mPack->WriteFromStream(name, *stream, stream->GetDigest())
                                                   : HashArchive::StreamCopy::kNotTaken;
        if (direct == HashArchive::StreamCopy::kWritten)
        {
            copied = true;
            walk.mResult->mBytes += stream->GetLength();
        }
        else if (direct == HashArchive::StreamCopy::kNotTaken)
        {
            copied = stream->ReadAll(walk.mBuffer, true) &&
                     walk.mTarget->Write(name, walk.mBuffer.Data(), static_cast<_dword>(walk.mBuffer.Size()),
                                         stream->GetDigest());
            if (copied)
                walk.mResult->mBytes += static_cast<_qword>(walk.mBuffer.Size());
        }
        walk.mManager ? walk.mManager->Release(stream) : ReleaseStream(stream);
    }
    copied ? ++walk.mResult->mCopied : ++walk.mResult->mSkipped;
    if (walk.mProgress)
        walk.mProgress(++walk.mDone, walk.mResult->mItems, walk.mUser);
    // A failed item never stops the walk.
    return true;
}

// Failures go to the trace log and, unless both logs share a sink, to the
// error log too.
void LogFailure(const _char* format, const _char* argument)
{
    Trace(format, argument);
    if (!ChannelsShareSink())
        Error(format, argument);
}

} // namespace

void MergeArchiveItems(IDataArchive& source, IDataArchive& target, IResourceManager* manager, MergeResult& result,
                       MergeProgress progress, void* user)
{
    result = MergeResult();
    result.mItems = source.Enumerate(_null, _null, _null);
    // A pack target takes the new items in groups: a few large writes instead
    // of three small ones per item. Items of a group that could not be
    // written are counted as skipped at the end.
    HashArchive* pack = dynamic_cast<HashArchive*>(&target);
    HashArchive* sourcePack = pack ? dynamic_cast<HashArchive*>(&source) : _null;
    MergeWalk walk{&source, &target, pack, sourcePack, manager, &result, progress, user, 0, ByteBuffer()};
    if (pack)
        pack->BeginGroup();
    source.Enumerate(MergeItem, &walk, _null);
    if (pack)
    {
        const HashArchive::GroupResult dropped = pack->EndGroup();
        result.mCopied -= dropped.mDroppedItems;
        result.mSkipped += dropped.mDroppedItems;
        result.mBytes -= dropped.mDroppedBytes;
    }
}

bool MergeHashPacks(StorageCore& core, const _char* sourcePath, const _char* targetPath, MergeResult* result,
                    MergeProgress progress, void* user)
{
    MergeResult local;
    MergeResult& out = result ? *result : local;
    out = MergeResult();
    HashArchive source(&core, u"");
    if (!source.Open(sourcePath, false, 0, 0))
    {
        LogFailure(u"[RM] Open hash archive failed : %ls => ", sourcePath);
        return false;
    }
    HashArchive target(&core, u"");
    if (!target.Open(targetPath, true, 0, 0) || target.IsReadOnly())
    {
        LogFailure(u"[RM] Open hash archive failed : %ls => ", targetPath);
        return false;
    }
    MergeArchiveItems(source, target, _null, out, progress, user);
    return true;
}

namespace
{

// The merge through the resource manager: the source pack mounted read-only
// without a mount name, the installed pack writable under the data
// directory's name.
bool MergeThroughManager(const WideString& source, const WideString& installed, const _char* dataDirectory,
                         MergeResult& result)
{
    // A manager that exists already belongs to someone else: use it, keep it.
    const bool ownManager = GetEngineContext().mResourceManager == _null;
    IResourceManager* manager = GetResourceManager();
    bool merged = false;
    IDataArchive* from = manager->OpenHashArchive(u"", source.Text(), false, 0, 0);
    IDataArchive* into = from ? manager->OpenHashArchive(dataDirectory, installed.Text(), true, 0, 0) : _null;
    if (into && into->IsReadOnly())
    {
        // A pack that cannot be written would take no item, yet the merge
        // would report success.
        LogFailure(u"[RM] Installed pack cannot be written : %ls", installed.Text());
        manager->CloseArchive(into);
    }
    if (from && into)
    {
        MergeArchiveItems(*from, *into, manager, result);
        // Items left out keep the installed pack stale: not an installation.
        merged = result.mSkipped == 0;
        if (!merged)
            LogFailure(u"[RM] Preload pack merged incompletely : %ls", installed.Text());
    }
    if (into)
        manager->CloseArchive(into);
    if (from)
        manager->CloseArchive(from);
    if (ownManager)
        manager->Destroy();
    return merged;
}

} // namespace

bool InstallPreloadPack(const _char* packFolder, const _char* dataDirectory, const _char* name, MergeResult* result)
{
    MergeResult local;
    MergeResult& out = result ? *result : local;
    out = MergeResult();
    const WideString loader = StringFormatter::FormatString(u"%ls\\nimbo3d.lod", packFolder);
    if (FileExists(loader.Text()))
        CopyFile(loader.Text(), StringFormatter::FormatString(u"%ls\\nimbo3d.lod", dataDirectory).Text());
    for (const _char* format : {u"%ls\\%ls.fob", u"%ls\\%ls.foc"})
    {
        const WideString from = StringFormatter::FormatString(format, packFolder, name);
        if (FileExists(from.Text()))
            CopyFile(from.Text(), StringFormatter::FormatString(format, dataDirectory, name).Text());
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
    return MergeThroughManager(source, installed, dataDirectory, out);
}

} // namespace Nimbo
