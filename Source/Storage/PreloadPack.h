// Installing a preload pack into the per-user data directory, and the pack
// merge under it.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

class IDataArchive;
class IResourceManager;
class StorageCore;

struct MergeResult
{
    int mItems = 0;   // items in the source
    int mCopied = 0;  // written into the target
    int mSkipped = 0; // could not be read or written
    _qword mBytes = 0;
};

// Called after each item with the items done and the total.
using MergeProgress = void (*)(int done, int total, void* user);

// Copies every item of `source` into `target` under its key name: read whole
// and decompressed, written with the stream's digest (so uncompressed and
// without a stored name); an item both hold takes the source's copy. Items
// that cannot be read or written are counted as skipped and the walk goes
// on. Streams are given back through `manager` when there is one.
void MergeArchiveItems(IDataArchive& source, IDataArchive& target, IResourceManager* manager, MergeResult& result,
                       MergeProgress progress = _null, void* user = _null);

// The same merge of two pack files on a core of the caller's, without a
// resource manager (the tool and the fault-injection tests use it). False
// only when the source cannot be opened or the target cannot be opened for
// writing.
bool MergeHashPacks(StorageCore& core, const _char* sourcePath, const _char* targetPath, MergeResult* result,
                    MergeProgress progress = _null, void* user = _null);

// The preload installation of pack `name` from `packFolder` into
// `dataDirectory`: copies "nimbo3d.lod", "<name>.fob" and "<name>.foc" when
// present; copies "<name>.fod" when the data directory has none, else merges
// it into the installed one through the resource manager. The manager is
// created for the merge and destroyed afterwards (with its stream leak
// report); a manager that already exists is used and left alive. False when
// a merge cannot open the source pack, or the installed pack for writing, or
// leaves an item out (it could not be read or written: `result` counts it as
// skipped; the items that were written stay); every other outcome, a missing
// source included, is true.
bool InstallPreloadPack(const _char* packFolder, const _char* dataDirectory, const _char* name,
                        MergeResult* result = _null);

} // namespace Nimbo
