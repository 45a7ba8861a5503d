// Arbitrary bytes through everything that reads outside text: the text reader
// in every encoding and mode, the UTF-8/UTF-16 converters, and the path and
// splitting functions that see names from files, pages and command lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Common/WideString.h"

using namespace Nimbo;

namespace
{

void ReadAllTokens(const uint8_t* data, size_t size, bool stopAtLineBreak, bool lines)
{
    TextReader reader(data, (int)size);
    reader.SetStopAtLineBreak(stopAtLineBreak);
    // Each call consumes at least one unit or reports the end; the bound
    // catches a reader that stops making progress.
    for (size_t guard = 0; guard <= size + 2 && !reader.AtEnd(); ++guard)
    {
        bool found = false;
        WideString piece = lines ? reader.ReadLine(&found) : reader.ReadToken(&found);
        (void)piece.Length();
        if (!found)
            break;
    }
    (void)reader.ReadRest();
}

void ExercisePaths(const _char* text)
{
    WideString path(text);
    StringFormatter::CanonicalPath(path);
    WideString normal(text);
    StringFormatter::NormalizePath(normal);
    (void)StringFormatter::CombinePath(text, text);
    (void)StringFormatter::CombinePath(u".", text);
    (void)StringFormatter::GetFileName(text, false, false);
    (void)StringFormatter::GetDirectory(text, true);
    (void)StringFormatter::GetExtension(text);
    (void)StringFormatter::RemoveExtension(text);
    (void)StringFormatter::IsAbsolutePath(text);
    (void)StringFormatter::Split(text, u",;", u" \t");
    (void)StringFormatter::SplitCommandLine(text);

    _char small[7];
    StringFormatter::GetFileName(text, true, false, small, 7);
    StringFormatter::GetDirectory(text, false, small, 7);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;

    ReadAllTokens(data, size, false, false);
    ReadAllTokens(data, size, true, false);
    ReadAllTokens(data, size, false, true);

    // UTF-8 → UTF-16 with and without a destination, and the round trip.
    std::vector<char> narrow(data, data + size);
    narrow.push_back('\0');
    int units = 0;
    bool truncated = false;
    _char* wide = StringEncoding::Utf8ToWide(_null, 0, narrow.data(), (int)size, &units, &truncated);
    if (wide != _null)
    {
        ExercisePaths(wide);
        int bytes = 0;
        char* back = StringEncoding::WideToUtf8(_null, 0, wide, -1, &bytes, &truncated);
        HeapRelease(back);
        char tiny[5];
        StringEncoding::WideToUtf8(tiny, 5, wide, -1, &bytes, &truncated);
        HeapRelease(wide);
    }
    _char shortBuffer[9];
    StringEncoding::Utf8ToWide(shortBuffer, 9, narrow.data(), (int)size, &units, &truncated);

    // The same bytes taken as UTF-16 units.
    std::vector<_char> asUnits(size / 2 + 1, 0);
    std::memcpy(asUnits.data(), data, size / 2 * 2);
    ExercisePaths(asUnits.data());
    int bytes = 0;
    char* utf8 = StringEncoding::WideToUtf8(_null, 0, asUnits.data(), (int)(size / 2), &bytes, &truncated);
    HeapRelease(utf8);
    return 0;
}
