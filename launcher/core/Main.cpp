// launcher.exe entry point.
//
// For now the start-up sequence captures the command line and the program's
// own name and reports the start on the trace channel; the script host, the
// windows and the stage loop connect here as they are built.
#include <windows.h>

#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/WideString.h"
#include "Platform/System.h"

namespace
{

// The arguments after the program name, converted from the system code page,
// at most 1023 characters.
Nimbo::WideString CaptureCommandLine(const char* ansiCommandLine)
{
    Nimbo::_char text[1024];
    Nimbo::StringEncoding::AnsiToWide(text, 1024, ansiCommandLine != nullptr ? ansiCommandLine : "", -1, nullptr,
                                      nullptr);
    return Nimbo::WideString(text);
}

} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR commandLine, int)
{
    Nimbo::SetMainThread();

    const Nimbo::WideString cmd = CaptureCommandLine(commandLine);
    const Nimbo::WideString exeName = Nimbo::StringFormatter::GetFileName(Nimbo::GetModulePath().Text(), false, true);

    Nimbo::Trace(u"[MC] %ls starting, command line \"%ls\"", exeName.Text(), cmd.Text());
    return 0;
}
