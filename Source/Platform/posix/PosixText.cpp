// Text at the POSIX system boundary, through the system code page (UTF-8).
#include "Platform/posix/PosixText.h"

#include "Base/CodePage.h"

namespace Nimbo
{

std::string ToSystemText(const _char* text)
{
    std::string result;
    int count = WideString::TextLength(text);
    if (count == 0)
        return result;
    // Converts in two passes: the first call, without a buffer, gives the byte count and the
    // second fills a string of that size. An empty text returns "" without calling the converter.
    result.resize(static_cast<std::size_t>(SystemWideToAnsi(text, count, _null, 0)));
    SystemWideToAnsi(text, count, &result[0], static_cast<int>(result.size()));
    return result;
}

std::string ToSystemPath(const _char* path)
{
    std::string result = ToSystemText(path);
    // Only backslashes change; every other byte of the converted path passes through unchanged.
    for (char& c : result)
    {
        if (c == '\\')
            c = '/';
    }
    return result;
}

WideString FromSystemText(const char* text)
{
    // A null pointer is treated like an empty text.
    int count = text ? static_cast<int>(std::char_traits<char>::length(text)) : 0;
    if (count == 0)
        return WideString();
    int units = SystemAnsiToWide(text, count, _null, 0);
    WideString result;
    _char small[1024];
    // Results shorter than 1024 units convert into a stack buffer; longer ones go through a heap
    // string of exactly the needed size.
    if (units < 1024)
    {
        SystemAnsiToWide(text, count, small, units);
        result.Assign(small, units);
    }
    else
    {
        std::u16string large(static_cast<std::size_t>(units), u'\0');
        SystemAnsiToWide(text, count, &large[0], units);
        result.Assign(large.data(), units);
    }
    return result;
}

} // namespace Nimbo
