/*
 * Shell actions through COM and ShellExecuteExW. CreateShortcut writes a shell link file through
 * IShellLinkW and IPersistFile inside its own COM scope. RunElevated, OpenWithShell and ShellOpen
 * all go through Execute, each with a different verb and window state. Before that, OpenWithShell
 * uses SplitShellCommand to turn a command line into a quoted file and quoted parameters.
 */
#include "Platform/win32/Shell.h"

#include "Platform/win32/WindowsHeaders.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include "Common/Array.h"
#include "Common/StringFormatter.h"
#include "Platform/win32/HandleOwners.h"
#include "Platform/win32/WinText.h"
#include "Platform/win32/WindowsSystem.h"

namespace Nimbo
{

namespace
{
// Maps a null text to an empty wide string before widening.
const wchar_t* Wide(const _char* text)
{
    return AsWide(text != _null ? text : u"");
}

bool Execute(const wchar_t* verb, const _char* file, const _char* parameters, int show)
{
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.lpVerb = verb;
    info.lpFile = Wide(file);
    // Empty parameters are passed as null rather than as an empty string.
    info.lpParameters = WideString::TextLength(parameters) > 0 ? AsWide(parameters) : _null;
    info.nShow = show;
    return ::ShellExecuteExW(&info) != FALSE;
}
} // namespace

bool CreateShortcut(const _char* target, const _char* workingFolder, const _char* linkPath, const _char* description,
                    const _char* arguments, const _char* iconPath)
{
    ComInitScope com;
    bool saved = false;
    {
        // The interfaces go before COM is uninitialised.
        ComPtr<IShellLinkW> link;
        // An early return here still releases link before com, because link is declared inside the
        // inner scope.
        if (FAILED(
                ::CoCreateInstance(CLSID_ShellLink, _null, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.ReceiveVoid())))
            return false;
        link->SetPath(Wide(target));
        link->SetArguments(Wide(arguments));
        link->SetDescription(Wide(description));
        link->SetWorkingDirectory(Wide(workingFolder));
        if (WideString::TextLength(iconPath) > 0)
            link->SetIconLocation(AsWide(iconPath), 0);
        ComPtr<IPersistFile> file;
        if (FAILED(link->QueryInterface(IID_IPersistFile, file.ReceiveVoid())))
            return false;
        // The return value reflects only whether the save succeeded.
        saved = SUCCEEDED(file->Save(Wide(linkPath), TRUE));
    }
    return saved;
}

const _char* ElevationVerb(unsigned majorVersion)
{
    // Elevation exists from Windows 6 on; earlier systems only know "open".
    return majorVersion >= 6 ? u"runas" : u"open";
}

bool RunElevated(const _char* file, const _char* parameters)
{
    // SW_HIDE asks that the started program's window stay hidden.
    return Execute(AsWide(ElevationVerb(GetWindowsMajorVersion())), file, parameters, SW_HIDE);
}

bool SplitShellCommand(const _char* commandLine, WideString& file, WideString& parameters)
{
    Array<WideString> tokens = StringFormatter::SplitCommandLine(commandLine);
    if (tokens.IsEmpty())
        return false;
    // Every token is quoted again. For example, the tokens a b and c give the file "a b" in quotes
    // and the parameters " \"c\"", with a leading space.
    file = StringFormatter::FormatString(u"\"%ls\"", tokens[0].Text());
    parameters = WideString();
    for (int i = 1; i < tokens.Length(); ++i)
        parameters += StringFormatter::FormatString(u" \"%ls\"", tokens[i].Text());
    return true;
}

bool OpenWithShell(const _char* commandLine)
{
    WideString file;
    WideString parameters;
    if (!SplitShellCommand(commandLine, file, parameters))
        return false;
    return Execute(L"open", file.Text(), parameters.Text(), SW_SHOWNORMAL);
}

bool ShellOpen(const _char* file, const _char* parameters)
{
    // A null verb makes the shell use the file's default verb.
    return Execute(_null, file, parameters, SW_SHOWNORMAL);
}

} // namespace Nimbo
