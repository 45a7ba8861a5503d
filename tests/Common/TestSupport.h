// Helpers shared by the engine's unit tests.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "Common/EngineContext.h"
#include "Common/WideString.h"

namespace Nimbo
{

// Lets GoogleTest print a WideString in failure messages.
void PrintTo(const WideString& text, std::ostream* stream);

namespace Testing
{

// Called once by the test runner before the tests: this thread becomes the
// main thread.
void OnTestProcessStart();

std::u16string ToU16(const WideString& text);
std::string ToUtf8(const _char* text);

// Replaces the debugger output and the log sinks for its lifetime and
// records every piece written. Restores the previous state afterwards.
class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Pieces that reached the debugger output, in order.
    const std::vector<std::u16string>& DebugPieces() const;
    // Everything joined.
    std::u16string DebugText() const;
    void Clear();

private:
    EngineContext mSaved;
};

// A fresh, uniquely named folder under the system's temporary folder,
// removed with everything in it on destruction.
class TempFolder
{
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const WideString& Path() const
    {
        return mPath;
    }
    // Path() + "\\" + name
    WideString Join(const _char* name) const;

private:
    WideString mPath;
};

// The whole content of a file, empty when it cannot be read.
std::vector<unsigned char> ReadFileBytes(const _char* path);
bool WriteFileBytes(const _char* path, const void* bytes, int count);

} // namespace Testing
} // namespace Nimbo
