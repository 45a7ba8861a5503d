// Starts the nimbo-tool executable that sits next to the test executable and
// collects its exit code and output. Output goes to files in a temporary
// folder, so nothing depends on pipes or a shell (under Wine there is none).
#pragma once

#include <string>
#include <vector>

#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Common/WideString.h"
#include "Platform/System.h"

#if NIMBO_WINDOWS
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace Nimbo
{
namespace Testing
{

struct ToolResult
{
    int mExitCode = -1;
    std::string mOut;
    std::string mErr;
};

inline WideString ToolPath()
{
    WideString folder = StringFormatter::GetDirectory(GetModulePath().Text(), true);
#if NIMBO_WINDOWS
    folder.Append(u"\\nimbo-tool.exe");
#else
    folder.Append(u"/nimbo-tool");
#endif
    return folder;
}

inline std::string FileText(const _char* path)
{
    std::vector<unsigned char> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs the tool with `arguments` (no quotes inside them); the output files
// are created in `folder`.
inline ToolResult RunTool(const std::vector<std::string>& arguments, const TempFolder& folder)
{
    ToolResult result;
    // Fresh names for every run: a file just closed by an exiting child may
    // still be held for a moment (seen under Wine).
    static int sRun = 0;
    ++sRun;
    const WideString outPath = folder.Join(StringFormatter::FormatString(u"tool-stdout-%d.txt", sRun).Text());
    const WideString errPath = folder.Join(StringFormatter::FormatString(u"tool-stderr-%d.txt", sRun).Text());
    const WideString tool = ToolPath();
#if NIMBO_WINDOWS
    SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = CreateFileW(reinterpret_cast<const wchar_t*>(outPath.Text()), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE err = CreateFileW(reinterpret_cast<const wchar_t*>(errPath.Text()), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::wstring command = L"\"" + std::wstring(reinterpret_cast<const wchar_t*>(tool.Text())) + L"\"";
    for (const std::string& argument : arguments)
    {
        command += L" \"";
        for (char c : argument)
            command += static_cast<wchar_t>(static_cast<unsigned char>(c));
        command += L"\"";
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(reinterpret_cast<const wchar_t*>(tool.Text()), &command[0], nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process))
    {
        if (WaitForSingleObject(process.hProcess, 300000) == WAIT_OBJECT_0)
        {
            DWORD code = 0;
            GetExitCodeProcess(process.hProcess, &code);
            result.mExitCode = static_cast<int>(code);
        }
        else
        {
            TerminateProcess(process.hProcess, 99);
        }
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
    }
    CloseHandle(out);
    CloseHandle(err);
#else
    const std::string toolText = ToUtf8(tool.Text());
    // Program paths may use "\\"; the system calls here need "/".
    WideString outSystem = outPath;
    WideString errSystem = errPath;
    outSystem.ReplaceChar(u'\\', u'/');
    errSystem.ReplaceChar(u'\\', u'/');
    const std::string outText = ToUtf8(outSystem.Text());
    const std::string errText = ToUtf8(errSystem.Text());
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(toolText.c_str()));
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = fork();
    if (child == 0)
    {
        int out = open(outText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errText.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out < 0 || err < 0)
            _exit(98);
        dup2(out, 1);
        dup2(err, 2);
        execv(toolText.c_str(), argv.data());
        _exit(97);
    }
    int status = 0;
    if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status))
        result.mExitCode = WEXITSTATUS(status);
#endif
    result.mOut = FileText(outPath.Text());
    result.mErr = FileText(errPath.Text());
    // Text-mode output on Windows ends lines with "\r\n".
    for (std::string* text : {&result.mOut, &result.mErr})
    {
        std::string lines;
        for (std::size_t i = 0; i < text->size(); ++i)
            if (!((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n'))
                lines += (*text)[i];
        *text = lines;
    }
    return result;
}

} // namespace Testing
} // namespace Nimbo
