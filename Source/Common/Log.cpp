/*
 * Formats each log line into a fixed buffer and sends it to the sink the engine context holds for
 * that channel, or to the context's debugger output when no sink is set. The date prefix and the
 * line break are separate pieces controlled by the context's switches. Assert reports go out on
 * the error channel, and the install and close functions only set or call the sink fields of that
 * same shared context.
 */
#include "Common/Log.h"

#include "Base/Clock.h"
#include "Base/DebugOutput.h"
#include "Common/Assert.h"
#include "Common/EngineContext.h"
#include "Common/StringFormatter.h"

#ifndef NIMBO_BUILD_DATE
// The u"" NIMBO_BUILD_DATE below joins this literal to a UTF-16 one, so the macro must expand to a
// plain string literal.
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

void WriteLine(Channel channel, const _char* format, va_list arguments)
{
    EngineContext& context = GetEngineContext();
    // With logging off nothing is formatted, so a call costs one context lookup.
    if (!context.mLoggingEnabled)
        return;

    _char message[kLogLineUnits];
    StringFormatter::FormatV(message, kLogLineUnits, format, arguments);

    _char prefix[64];
    // prefix is filled only here and read only under the same switch, so it is never used unset.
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
        // The prefix goes without a line break and the message with one when mLineEnd is set, so
        // both end on the same line.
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
    // The debugger output has no newline flag, so the break is written as its own "\r\n" piece.
    if (context.mLineEnd)
        output(u"\r\n");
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
    // Sink and handle must both match: two file sinks writing to different files count as
    // separate.
    return context.mTraceSink == context.mErrorSink && context.mTraceHandle == context.mErrorHandle;
}

void ConsoleSink(const _char* text, void* /*handle*/, bool newline)
{
    WriteConsoleText(text != _null ? text : u"", newline);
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
    // Build date, expression and file:line go out as one Error message, formatted first so the
    // report's own units are not read as format directives.
    StringFormatter::Format(report, kLogLineUnits, u"Build Date : %ls\r\nAssertion Failed : %ls\r\n%ls:%d",
                            u"" NIMBO_BUILD_DATE, expression, file, line);
    Error(u"%ls", report);
}

} // namespace Nimbo
