// Installing a preload pack into the per-user data directory, and the pack
// merge under it.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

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

// Copies every item of the source pack into the target pack under its key
// name (uncompressed, without a stored name); an item both hold takes the
// source's copy. False only when one of the packs cannot be opened; items
// that fail are counted and the walk goes on.
bool MergeHashPacks(StorageCore& core, const _char* sourcePath, const _char* targetPath, MergeResult* result,
                    MergeProgress progress = _null, void* user = _null);

// The preload installation of pack `name` from `packFolder` into
// `dataDirectory`: copies "nimbo3d.lod", "<name>.fob" and "<name>.foc" when
// present; copies "<name>.fod" when the data directory has none, else merges
// it into the installed one. False only when a merge cannot open its packs.
bool InstallPreloadPack(const _char* packFolder, const _char* dataDirectory, const _char* name,
                        MergeResult* result = _null);

} // namespace Nimbo
