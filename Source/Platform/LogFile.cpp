/*
 * Opens a pair of log files, trace and error, and installs FileSink with the File as its handle
 * into the matching sink slots of the engine context. A file that cannot be created leaves a null
 * sink and handle in its slot. The two File objects live in a heap array that is never freed.
 * CloseBothFiles is set as the context's close hook to shut them. OpenLogFiles takes the folder
 * from the current directory and the base name from the running program's file name.
 */
#include "Platform/LogFile.h"

#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"

namespace Nimbo
{

namespace
{

// These values index the file array in LogFile, so they must stay 0 and 1.
enum Channel
{
    kTraceChannel = 0,
    kErrorChannel = 1,
};

// The two log files. Never destroyed, so that lines written during static
// destruction meet a closed file rather than a dead object.
File& LogFile(Channel channel)
{
    static File* sFiles = new File[2];
    return sFiles[channel];
}

void CloseBothFiles()
{
    LogFile(kTraceChannel).Close();
    LogFile(kErrorChannel).Close();
}

} // namespace

// Writes the text's units as raw bytes, length in units times sizeof(_char), and a newline as the
// two units "\r\n". A null or closed file, or null text, writes nothing, not even the newline.
void FileSink(const _char* text, void* handle, bool newline)
{
    auto* file = static_cast<File*>(handle);
    if (file == _null || !file->IsOpen() || text == _null)
        return;
    int length = WideString::TextLength(text);
    if (length > 0)
        file->Write(text, length * static_cast<int>(sizeof(_char)));
    if (newline)
        file->Write(u"\r\n", 2 * static_cast<int>(sizeof(_char)));
}

WideString LogFileName(const _char* folder, const _char* baseName, const _char* suffix, bool errorChannel)
{
    if (suffix == _null)
        suffix = u"";
    // Example: folder "C:\Logs", base "Game" and suffix "Beta" give
    // "C:\Logs\Game-Beta-[Trace].log"; an empty suffix drops its dash, giving
    // "C:\Logs\Game-[Trace].log".
    const _char* format = errorChannel ? u"%ls\\%ls-%ls%ls[Error].log" : u"%ls\\%ls-%ls%ls[Trace].log";
    return StringFormatter::FormatString(format, folder, baseName, suffix, suffix[0] != 0 ? u"-" : u"");
}

void OpenLogFilesIn(const _char* folder, const _char* baseName, const _char* suffix)
{
    EngineContext& context = GetEngineContext();
    for (Channel channel : {kTraceChannel, kErrorChannel})
    {
        File& file = LogFile(channel);
        // Closing first lets a later call reopen the same File objects under new names.
        file.Close();

        LogSink sink = _null;
        void* handle = _null;
        WideString path = LogFileName(folder, baseName, suffix, channel == kErrorChannel);
        if (file.Create(path.Text()))
        {
            // The byte order mark goes first, ahead of the text units FileSink writes.
            static const _byte kByteOrderMark[2] = {0xFF, 0xFE};
            file.Write(kByteOrderMark, 2);
            sink = &FileSink;
            handle = &file;
        }
        // When Create failed, sink and handle are still null here, so the channel's slot is
        // cleared rather than left on an older file.
        if (channel == kErrorChannel)
        {
            context.mErrorSink = sink;
            context.mErrorHandle = handle;
        }
        else
        {
            context.mTraceSink = sink;
            context.mTraceHandle = handle;
        }
    }
    context.mCloseSinks = &CloseBothFiles;
}

void OpenLogFiles(const _char* suffix)
{
    WideString folder = GetCurrentFolder();
    WideString program = GetModulePath();
    WideString baseName = StringFormatter::GetFileName(program.Text(), false, false);
    OpenLogFilesIn(folder.Text(), baseName.Text(), suffix);
}

} // namespace Nimbo
