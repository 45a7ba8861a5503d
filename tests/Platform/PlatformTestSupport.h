// Helpers of the platform tests.
#pragma once

#include <chrono>
#include <string>
#include <thread>

#include "Common/StringFormatter.h"
#include "Common/WideString.h"
#include "Platform/File.h"
#include "Platform/System.h"

namespace Nimbo
{
namespace Testing
{

// tests/fixtures/<name> of the source tree, found by walking up from the
// folder of the test program (build/<preset>/bin); "" when not found.
inline WideString FindFixture(const _char* name)
{
    WideString folder = StringFormatter::GetDirectory(GetModulePath().Text(), true);
    for (int level = 0; level < 8 && !folder.IsEmpty(); ++level)
    {
        WideString candidate = StringFormatter::FormatString(u"%ls\\tests\\fixtures\\%ls", folder.Text(), name);
        if (FileExists(candidate.Text()))
            return candidate;
        folder = StringFormatter::GetDirectory(folder.Text(), true);
    }
    return WideString();
}

// Polls for a file that another process writes; true once it exists and is
// not empty.
inline bool WaitForFile(const _char* path, int milliseconds = 10000)
{
    for (int waited = 0; waited < milliseconds; waited += 50)
    {
        File file;
        if (file.OpenRead(path) && file.Size() > 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The text with every "/" turned into "\\": the POSIX half reports system
// paths, the program writes "\\".
inline WideString WithBackslashes(const WideString& path)
{
    WideString result(path);
    result.ReplaceChar(u'/', u'\\');
    return result;
}

} // namespace Testing
} // namespace Nimbo
