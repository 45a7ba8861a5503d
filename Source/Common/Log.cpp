#include "Common/Log.h"

#include "Common/Assert.h"
#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"
#include "Platform/File.h"
#include "Platform/System.h"

#ifndef NIMBO_BUILD_DATE
#define NIMBO_BUILD_DATE __DATE__
#endif

namespace Nimbo
{

namespace
{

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

void WriteLine(Channel channel, const _char* format, va_list arguments)
{
    EngineContext& context = GetEngineContext();
    if (!context.mLoggingEnabled)
        return;

    _char message[kLogLineUnits];
    StringFormatter::FormatV(message, kLogLineUnits, format, arguments);

    _char prefix[64];
    if (context.mDatePrefix)
    {
        DateTime now;
        GetLocalDateTime(now);
        StringFormatter::Format(prefix, 64, u"%.4d/%.2d/%.2d-%.2d:%.2d:%.2d ", now.mYear, now.mMonth, now.mDay,
                                now.mHour, now.mMinute, now.mSecond);
    }

    LogSink sink = channel == kErrorChannel ? context.mErrorSink : context.mTraceSink;
    void* handle = channel == kErrorChannel ? context.mErrorHandle : context.mTraceHandle;
    if (sink != _null)
    {
        if (context.mDatePrefix)
            sink(prefix, handle, false);
        sink(message, handle, context.mLineEnd != 0);
        return;
    }

    DebugOutputFunction output = context.mDebugOutput;
    if (output == _null)
        return;
    if (context.mDatePrefix)
        output(prefix);
    output(message);
    if (context.mLineEnd)
        output(u"\r\n");
}

void CloseBothFiles()
{
    LogFile(kTraceChannel).Close();
    LogFile(kErrorChannel).Close();
}

} // namespace

void TraceV(const _char* format, va_list arguments)
{
    WriteLine(kTraceChannel, format, arguments);
}

void ErrorV(const _char* format, va_list arguments)
{
    WriteLine(kErrorChannel, format, arguments);
}

void Trace(const _char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteLine(kTraceChannel, format, arguments);
    va_end(arguments);
}

void Error(const _char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    WriteLine(kErrorChannel, format, arguments);
    va_end(arguments);
}

bool ChannelsShareSink()
{
    const EngineContext& context = GetEngineContext();
    return context.mTraceSink == context.mErrorSink && context.mTraceHandle == context.mErrorHandle;
}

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

void ConsoleSink(const _char* text, void* /*handle*/, bool newline)
{
    WriteConsoleText(text != _null ? text : u"", newline);
}

WideString LogFileName(const _char* folder, const _char* baseName, const _char* suffix, bool errorChannel)
{
    if (suffix == _null)
        suffix = u"";
    const _char* format = errorChannel ? u"%ls\\%ls-%ls%ls[Error].log" : u"%ls\\%ls-%ls%ls[Trace].log";
    return StringFormatter::FormatString(format, folder, baseName, suffix, suffix[0] != 0 ? u"-" : u"");
}

void OpenLogFilesIn(const _char* folder, const _char* baseName, const _char* suffix)
{
    EngineContext& context = GetEngineContext();
    for (Channel channel : {kTraceChannel, kErrorChannel})
    {
        File& file = LogFile(channel);
        file.Close();

        LogSink sink = _null;
        void* handle = _null;
        WideString path = LogFileName(folder, baseName, suffix, channel == kErrorChannel);
        if (file.Create(path.Text()))
        {
            static const _byte kByteOrderMark[2] = {0xFF, 0xFE};
            file.Write(kByteOrderMark, 2);
            sink = &FileSink;
            handle = &file;
        }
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

void CloseLogFiles()
{
    CloseSinksFunction close = GetEngineContext().mCloseSinks;
    if (close != _null)
        close();
}

void UseConsoleLog()
{
    EngineContext& context = GetEngineContext();
    context.mTraceSink = &ConsoleSink;
    context.mTraceHandle = _null;
    context.mErrorSink = &ConsoleSink;
    context.mErrorHandle = _null;
}

void Assert(const _char* expression, const _char* file, int line)
{
    if (!GetEngineContext().mLoggingEnabled)
        return;
    _char report[kLogLineUnits];
    StringFormatter::Format(report, kLogLineUnits, u"Build Date : %ls\r\nAssertion Failed : %ls\r\n%ls:%d",
                            u"" NIMBO_BUILD_DATE, expression, file, line);
    Error(u"%ls", report);
}

} // namespace Nimbo
