/*
 * Turns a resource name into its 128-bit key: a name starting with '<' is hashed as given and gets
 * an empty canonical form, while any other name is also combined into a canonical path that must
 * pass the length check.
 */
#include "Storage/ResourceName.h"

#include "Common/StringFormatter.h"

namespace Nimbo
{

bool IsKeyName(const _char* name)
{
    return name != _null && name[0] == u'<';
}

bool MakeResourceKey(const _char* name, Digest128& key, WideString& canonical)
{
    if (name == _null)
        return false;
    if (IsKeyName(name))
    {
        canonical = u"";
        key = ResourceKey(u"", name);
        return true;
    }
    canonical = StringFormatter::CombinePath(u"", name);
    // A canonical name of 1023 units still passes; one of 1024 units fails.
    if (canonical.Length() > kMaxCanonicalName)
        return false;
    key = ResourceKey(u"", name);
    return true;
}

WideString KeyName(const Digest128& key)
{
    WideString text(u"<");
    text += DigestText(key);
    return text;
}

} // namespace Nimbo
