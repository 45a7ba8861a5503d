// Helpers shared by the files of the hash archive (HashArchive*.cpp), not
// meant for anything else.
#pragma once

#include "Common/Digest.h"
#include "Storage/HashArchive.h"

namespace Nimbo
{
namespace HashPack
{

// Failures go to the trace log and, unless both logs share a sink, to the
// error log too.
void LogFailure(const _char* format, ...);

PackKey ToPackKey(const Digest128& key);
// The digest and the key a record holds.
Digest128 DigestOf(const ItemRecord& record);
Digest128 KeyOf(const ItemRecord& record);
// All zeros: an empty record.
void ClearRecord(ItemRecord* record);

// The key of a name that is only looked up; false for a name no item can
// have (null, or canonical past the limit).
bool LookupKey(const _char* name, PackKey& key);

} // namespace HashPack
} // namespace Nimbo
