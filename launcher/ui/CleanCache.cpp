/*
 * Deletes the launcher's downloads and the game's cache files from one folder, touching only plain
 * files that sit directly in it. CleanCache first trims the folder path and deletes the fixed
 * launcher names. When the application name is a bare file name, it then deletes the names built
 * from kAppFileFormats and every file DeleteMatchingCacheFiles finds. Each deletion goes through
 * DeletePlainFile, which checks the attributes first.
 */
#include "ui/CleanCache.h"

#include <windows.h>

#include "Common/Log.h"
#include "Common/StringFormatter.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{

const _char* const kLauncherFiles[] = {
    u"nimbo3d.fob", u"nimbomclient.tmp", u"nimbonotifier.exe", u"nimbosetup.exe", u"loading.swf",
};
// Each %ls takes the application name: for "game" these give game.fob, @game.fob, game.foc,
// game.fod and game.shr.
const _char* const kAppFileFormats[] = {
    u"%ls.fob", u"@%ls.fob", u"%ls.foc", u"%ls.fod", u"%ls.shr",
};

int Length(const _char* text)
{
    int length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

// Reparse points do not count as plain files, so links and junctions are never deleted or
// followed.
bool IsPlainFile(DWORD attributes)
{
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
}

// Deletes `folder\name` when it is a plain file; anything else (missing, a
// folder, a link) stays as it is.
void DeletePlainFile(const WideString& folder, const WideString& name)
{
    WideString path(folder);
    path.Append(u"\\");
    path.Append(name.Text());
    const wchar_t* wide = AsWide(path.Text());
    const DWORD attributes = ::GetFileAttributesW(wide);
    if (attributes == INVALID_FILE_ATTRIBUTES || !IsPlainFile(attributes))
        return;
    ::SetFileAttributesW(wide, FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileW(wide);
}

// The extension rule of the game's cache files: "lod" in any letter case, or
// any extension containing "fod".
bool IsCacheExtension(const _char* name)
{
    // The extension is whatever follows the last dot: "a.b.lod" gives "lod". A name without a dot
    // has no extension and does not match, and "game." gives an empty extension that matches
    // nothing.
    const _char* extension = nullptr;
    for (const _char* p = name; *p != 0; ++p)
        if (*p == u'.')
            extension = p + 1;
    if (extension == nullptr)
        return false;
    const int length = Length(extension);
    if (length == 3 && ::CompareStringOrdinal(AsWide(extension), 3, L"lod", 3, TRUE) == CSTR_EQUAL)
        return true;
    // Case-sensitive search for "fod" anywhere in the extension: "ffodz" matches at index 1, while
    // "FOD" does not.
    for (int i = 0; i + 3 <= length; ++i)
        if (extension[i] == u'f' && extension[i + 1] == u'o' && extension[i + 2] == u'd')
            return true;
    return false;
}

bool StartsWithIgnoringCase(const _char* name, const _char* prefix, int prefixLength)
{
    const int length = Length(name);
    // The length test comes first, so CompareStringOrdinal is never asked to read past the end of
    // a name shorter than the prefix.
    return length >= prefixLength &&
           ::CompareStringOrdinal(AsWide(name), prefixLength, AsWide(prefix), prefixLength, TRUE) == CSTR_EQUAL;
}

void DeleteMatchingCacheFiles(const WideString& folder, const _char* appName)
{
    WideString pattern(folder);
    // The "*" pattern also lists "." and "..", but these carry the directory attribute and fail
    // IsPlainFile.
    pattern.Append(u"\\*");
    WIN32_FIND_DATAW found = {};
    HANDLE find =
        ::FindFirstFileExW(AsWide(pattern.Text()), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (find == INVALID_HANDLE_VALUE)
        return;
    const int prefixLength = Length(appName);
    do
    {
        const _char* name = AsUnits(found.cFileName);
        if (IsPlainFile(found.dwFileAttributes) && StartsWithIgnoringCase(name, appName, prefixLength) &&
            IsCacheExtension(name))
            DeletePlainFile(folder, WideString(name));
    } while (::FindNextFileW(find, &found));
    ::FindClose(find);
}

} // namespace

bool IsPlainFileName(const _char* name)
{
    if (name == nullptr || name[0] == 0)
        return false;
    const int length = Length(name);
    // "." and ".." would stand for the folder itself or its parent.
    if ((length == 1 && name[0] == u'.') || (length == 2 && name[0] == u'.' && name[1] == u'.'))
        return false;
    // A separator or a ':' could point the name at another folder, a drive or a stream.
    for (const _char* p = name; *p != 0; ++p)
        if (*p == u'\\' || *p == u'/' || *p == u':')
            return false;
    return true;
}

void CleanCache(const _char* folder, const _char* appName, bool hasLocalLoader)
{
    WideString base(folder != nullptr ? folder : u"");
    // "C:\data\" and "C:\data" name the same folder.
    while (base.Length() > 0 && (base[base.Length() - 1] == u'\\' || base[base.Length() - 1] == u'/'))
        base.Remove(base.Length() - 1, 1);
    // A null folder, or a path made only of slashes and backslashes, ends up empty here.
    if (base.IsEmpty())
    {
        Trace(u"[MC] The launcher folder is unknown; the cache is not cleaned");
        return;
    }
    if (!hasLocalLoader)
        DeletePlainFile(base, WideString(u"nimbo3d.lod"));
    for (const _char* name : kLauncherFiles)
        DeletePlainFile(base, WideString(name));
    if (!IsPlainFileName(appName))
    {
        Trace(u"[MC] The application name \"%ls\" is not a file name; only the launcher's files are cleaned",
              appName != nullptr ? appName : u"");
        return;
    }
    // appName has passed IsPlainFileName by now, so every built name stays inside the folder.
    for (const _char* format : kAppFileFormats)
        DeletePlainFile(base, StringFormatter::FormatString(format, appName));
    DeleteMatchingCacheFiles(base, appName);
}

} // namespace Nimbo
