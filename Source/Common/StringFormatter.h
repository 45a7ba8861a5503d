// printf-style formatting over UTF-16, path helpers and splitting.
//
// The formatter is the program's own (the C library's wide printf works on
// wchar_t, which is not UTF-16 everywhere). Conversions: d i u x X o c s p f F
// e E g G a A %, n (argument consumed, nothing stored); flags - + space 0 #;
// width and precision, also as *; length modifiers hh h l ll L z j t w q and
// I I32 I64. %ls takes const _char*, %s takes const char* (UTF-8), %c and %lc
// one unit; null strings print "(null)". %p prints the pointer as upper-case
// hex digits, as many as a pointer has.
#pragma once

#include <cstdarg>

#include "Common/Array.h"
#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

class StringFormatter
{
public:
    // Formats into `buffer`, cutting the output at capacity - 1 units; the
    // buffer is always terminated. Returns the units written (terminator not
    // counted).
    static int Format(_char* buffer, int capacity, const _char* format, ...);
    static int FormatV(_char* buffer, int capacity, const _char* format, va_list arguments);

    // Formats into an 8192-unit buffer: at most 8191 units are kept.
    static WideString FormatString(const _char* format, ...);
    static WideString FormatStringV(const _char* format, va_list arguments);

    // Without the folder the name starts after the last "\\", else after the
    // last "/", else after the last ":". Without the extension it ends before
    // the last "." when that dot lies after the folder part.
    static WideString GetFileName(const _char* path, bool keepFolder, bool keepExtension);
    // The text before the last (fromEnd) or first "\\", else "/", else ":";
    // "" when there is none.
    static WideString GetDirectory(const _char* path, bool fromEnd = true);
    // The text after the last "."; "" when there is none.
    static WideString GetExtension(const _char* path);
    // The text before the last "."; the whole path when there is none.
    static WideString RemoveExtension(const _char* path);

    // Buffer forms: copy into `buffer`, cut to capacity - 1, terminated.
    // Return the units written.
    static int GetFileName(const _char* path, bool keepFolder, bool keepExtension, _char* buffer, int capacity);
    static int GetDirectory(const _char* path, bool fromEnd, _char* buffer, int capacity);
    static int GetExtension(const _char* path, _char* buffer, int capacity);
    static int RemoveExtension(const _char* path, _char* buffer, int capacity);

    // True for "\\\\..." and for a letter followed by ":".
    static bool IsAbsolutePath(const _char* path);
    // "/" becomes "\\", trailing "\\" are removed, a leading ".\\" is dropped.
    static void NormalizePath(WideString& path);
    // Removes "." and ".." components; turns "http://" addresses into flat
    // cache names (host:81/a/b.png -> host#81#a#b.png).
    static void CanonicalPath(WideString& path);
    // folder + "\\" + name unless the name is absolute or the folder is "" or
    // "."; then lower-cased (A-Z only) and made canonical.
    static WideString CombinePath(const _char* folder, const _char* name);
    // True when CombinePath("", name) is `name` itself: nothing to lower,
    // no "/", no "http://" address and no "." or ".." component. Found in
    // one pass without a copy; false for anything it is unsure of. When
    // true and `length` is given, it receives the name's length.
    static bool IsCanonicalPath(const _char* name, int* length = _null);

    // Cuts `text` at every unit of `division`; each piece is trimmed with
    // `trimSet`. Empty pieces between separators are kept.
    static Array<WideString> Split(const _char* text, const _char* division, const _char* trimSet = _null);
    // Blank- or tab-separated tokens; double quotes group and are dropped.
    static Array<WideString> SplitCommandLine(const _char* text);
};

} // namespace Nimbo
