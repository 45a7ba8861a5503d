/*
 * Backs the shared test helpers. LogCapture copies the whole EngineContext, redirects its debug
 * output to CaptureDebugOutput and restores the saved copy on destruction. CaptureDebugOutput
 * appends to the vector behind sDebugPieces, and only while a capture is alive. TempFolder makes a
 * uniquely named directory under the system temporary folder and deletes the tree afterwards. The
 * file helpers read or write whole files through File.
 */
#include "Common/TestSupport.h"

#include <atomic>

#include "Common/Memory.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"

namespace Nimbo
{

void PrintTo(const WideString& text, std::ostream* stream)
{
    *stream << "u\"" << Testing::ToUtf8(text.Text()) << "\"";
}

namespace Testing
{

namespace
{
// Shared by every LogCapture. A second live capture clears the same vector, and whichever
// destructor runs first sets this back to null.
std::vector<std::u16string>* sDebugPieces = _null;

void CaptureDebugOutput(const _char* text)
{
    // Output arriving while no capture is alive is discarded.
    if (sDebugPieces != _null)
        sDebugPieces->push_back(text);
}
} // namespace

void OnTestProcessStart()
{
    SetMainThread();
    GetEngineContext();
}

std::u16string ToU16(const WideString& text)
{
    // Built from Length() rather than by scanning for a terminator.
    return std::u16string(text.Text(), static_cast<std::size_t>(text.Length()));
}

std::string ToUtf8(const _char* text)
{
    return WideToUtf8String(text);
}

// mSaved copies the context before the constructor body changes it; the destructor assigns it back
// wholesale.
LogCapture::LogCapture() : mSaved(GetEngineContext())
{
    static std::vector<std::u16string> sPieces;
    sPieces.clear();
    sDebugPieces = &sPieces;
    EngineContext& context = GetEngineContext();
    // Sinks and handles are cleared so nothing is routed to them during the capture, and logging
    // uses fixed settings independent of the previous context.
    context.mTraceSink = _null;
    context.mTraceHandle = _null;
    context.mErrorSink = _null;
    context.mErrorHandle = _null;
    context.mLoggingEnabled = 1;
    context.mDatePrefix = 1;
    context.mLineEnd = 1;
    context.mDebugOutput = &CaptureDebugOutput;
}

LogCapture::~LogCapture()
{
    GetEngineContext() = mSaved;
    sDebugPieces = _null;
}

const std::vector<std::u16string>& LogCapture::DebugPieces() const
{
    // Valid only while a LogCapture is alive; sDebugPieces is null otherwise.
    return *sDebugPieces;
}

std::u16string LogCapture::DebugText() const
{
    std::u16string all;
    for (const std::u16string& piece : *sDebugPieces)
        all += piece;
    return all;
}

void LogCapture::Clear()
{
    sDebugPieces->clear();
}

TempFolder::TempFolder()
{
    // The atomic counter gives concurrent constructions distinct names.
    static std::atomic<int> sCounter{0};
    WideString base = GetTempFolder();
    // An existing or uncreatable name moves on to the next counter value. After 100 failures mPath
    // stays empty, and the destructor then removes nothing.
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        WideString path = StringFormatter::FormatString(u"%ls\\nimbo-test-%u-%d", base.Text(), GetProcessIdentifier(),
                                                        sCounter.fetch_add(1));
        if (!DirectoryExists(path.Text()) && CreateDirectoryTree(path.Text()))
        {
            mPath = path;
            return;
        }
    }
}

TempFolder::~TempFolder()
{
    if (!mPath.IsEmpty())
        RemoveDirectoryTree(mPath.Text());
}

WideString TempFolder::Join(const _char* name) const
{
    return StringFormatter::FormatString(u"%ls\\%ls", mPath.Text(), name);
}

std::vector<unsigned char> ReadFileBytes(const _char* path)
{
    std::vector<unsigned char> bytes;
    File file;
    if (!file.OpenRead(path))
        return bytes;
    bytes.resize(static_cast<std::size_t>(file.Size()));
    int got = 0;
    // A failed read is treated as zero bytes, and the vector is shrunk to what was actually read.
    if (!bytes.empty() && !file.Read(bytes.data(), static_cast<int>(bytes.size()), &got))
        got = 0;
    bytes.resize(static_cast<std::size_t>(got));
    return bytes;
}

bool WriteFileBytes(const _char* path, const void* bytes, int count)
{
    File file;
    // Write is attempted only if Create succeeded.
    return file.Create(path) && file.Write(bytes, count);
}

} // namespace Testing
} // namespace Nimbo
