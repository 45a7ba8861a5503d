// Resource names to 128-bit keys and back to key names ("<" + 32 hex digits).
#pragma once

#include "Common/Digest.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Longest canonical name a pack stores, in units.
constexpr int kMaxCanonicalName = 1023;

// The key of `name` and its canonical form (empty for key names). False for
// a null name and for canonical names longer than kMaxCanonicalName.
bool MakeResourceKey(const _char* name, Digest128& key, WideString& canonical);

// "<" and w3, w2, w1, w0 as 8 lower-case hex digits each.
WideString KeyName(const Digest128& key);

bool IsKeyName(const _char* name);

} // namespace Nimbo
