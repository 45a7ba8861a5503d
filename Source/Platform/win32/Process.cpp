#include "Platform/Process.h"

#include "Platform/win32/WindowsHeaders.h"

#include "Base/CodePage.h"
#include "Common/WideString.h"
#include "Platform/win32/HandleOwners.h"

namespace Nimbo
{

namespace
{
// The text in the system code page, terminated, in at most capacity - 1
// bytes. False when it does not fit: a cut command line would start
// something else than was asked.
bool ToSystemText(const _char* text, char* buffer, int capacity)
{
    int units = WideString::TextLength(text);
    buffer[0] = 0;
    if (units == 0)
        return true;
    int needed = SystemWideToAnsi(text, units, _null, 0);
    if (needed <= 0 || needed >= capacity)
        return false;
    int written = SystemWideToAnsi(text, units, buffer, capacity - 1);
    if (written != needed)
        return false;
    buffer[written] = 0;
    return true;
}
} // namespace

bool StartProcess(const _char* commandLine, const _char* workingFolder)
{
    char command[1024];
    char folder[1024];
    if (WideString::TextLength(commandLine) == 0 || !ToSystemText(commandLine, command, sizeof command) ||
        !ToSystemText(workingFolder, folder, sizeof folder))
        return false;

    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
    PROCESS_INFORMATION process = {};
    if (!::CreateProcessA(_null, command, _null, _null, FALSE, CREATE_UNICODE_ENVIRONMENT, _null,
                          folder[0] != 0 ? folder : _null, &startup, &process))
        return false;
    // Nobody waits for the program: both handles are closed as these owners
    // go out of scope.
    KernelHandle thread(process.hThread);
    KernelHandle started(process.hProcess);
    return true;
}

} // namespace Nimbo
