// Junctions (what any user can make on NTFS) in the trees the file functions
// remove and walk. Wine 8 cannot make a reparse point (FSCTL_SET_REPARSE_POINT
// answers ERROR_NOT_SUPPORTED, and CreateSymbolicLinkW reports success without
// making anything), but it shows a host symbolic link to a folder as a folder
// with FILE_ATTRIBUTE_REPARSE_POINT: under Wine such a link, made by the
// host's ln, stands in.
#include <gtest/gtest.h>

#include "Platform/win32/WindowsHeaders.h"

#include <winioctl.h>

#include <cstring>
#include <string>

#include "Platform/FolderLinkCases.h"
#include "Platform/win32/WinTestSupport.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace
{

// The mount-point form of REPARSE_DATA_BUFFER (ntifs.h, not in the SDK
// headers an application sees).
struct MountPointReparseBuffer
{
    DWORD mTag;
    WORD mDataLength;
    WORD mReserved;
    WORD mSubstituteOffset;
    WORD mSubstituteLength;
    WORD mPrintOffset;
    WORD mPrintLength;
    WCHAR mPaths[1024];
};

bool MakeJunction(const _char* link, const _char* target)
{
    wchar_t full[MAX_PATH];
    DWORD length = ::GetFullPathNameW(AsWide(target), MAX_PATH, full, nullptr);
    if (length == 0 || length >= MAX_PATH || !::CreateDirectoryW(AsWide(link), nullptr))
        return false;
    const std::wstring substitute = std::wstring(L"\\??\\") + full;
    const std::wstring print = full;
    MountPointReparseBuffer buffer = {};
    buffer.mTag = IO_REPARSE_TAG_MOUNT_POINT;
    buffer.mSubstituteLength = static_cast<WORD>(substitute.size() * sizeof(WCHAR));
    buffer.mPrintOffset = static_cast<WORD>(buffer.mSubstituteLength + sizeof(WCHAR));
    buffer.mPrintLength = static_cast<WORD>(print.size() * sizeof(WCHAR));
    std::memcpy(buffer.mPaths, substitute.c_str(), buffer.mSubstituteLength);
    std::memcpy(buffer.mPaths + substitute.size() + 1, print.c_str(), buffer.mPrintLength);
    // The four offsets and lengths, both names and their terminators.
    buffer.mDataLength = static_cast<WORD>(8 + buffer.mPrintOffset + buffer.mPrintLength + sizeof(WCHAR));

    HANDLE folder = ::CreateFileW(AsWide(link), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    DWORD returned = 0;
    BOOL ok = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, &buffer, buffer.mDataLength + 8, nullptr, 0, &returned,
                                nullptr);
    ::CloseHandle(folder);
    if (!ok)
        ::RemoveDirectoryW(AsWide(link));
    return ok != FALSE;
}

// Runs the host's "ln -s" through Wine, which starts host programs, and
// waits for the link to appear (the host process is not waitable).
bool MakeHostLink(const _char* link, const _char* target)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    using ToDos = WCHAR*(CDECL*)(LPCSTR);
    HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    auto toUnix =
        reinterpret_cast<ToUnix>(reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_unix_file_name")));
    auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(::GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (toUnix == nullptr || toDos == nullptr)
        return false;
    char* unixTarget = toUnix(AsWide(target));
    char* unixLink = toUnix(AsWide(link));
    WCHAR* program = toDos("/bin/ln");
    bool started = false;
    if (unixTarget != nullptr && unixLink != nullptr && program != nullptr)
    {
        std::string line = std::string("ln -s \"") + unixTarget + "\" \"" + unixLink + "\"";
        std::wstring command(line.begin(), line.end()); // the temporary folder's path is ASCII here
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        started = ::CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                   &process) != FALSE;
        if (started)
        {
            ::CloseHandle(process.hThread);
            ::CloseHandle(process.hProcess);
        }
    }
    ::HeapFree(::GetProcessHeap(), 0, unixTarget);
    ::HeapFree(::GetProcessHeap(), 0, unixLink);
    ::HeapFree(::GetProcessHeap(), 0, program);
    for (int waited = 0; started && waited < 10000; waited += 20)
    {
        if (::GetFileAttributesW(AsWide(link)) != INVALID_FILE_ATTRIBUTES)
            return true;
        ::Sleep(20);
    }
    return false;
}

// Junctions where the system makes them; host links under a Wine that cannot.
Testing::FolderLinkMaker ChooseLinkMaker()
{
    Testing::TempFolder probe;
    if (CreateDirectoryTree(probe.Join(u"target").Text()) &&
        MakeJunction(probe.Join(u"link").Text(), probe.Join(u"target").Text()))
    {
        ::RemoveDirectoryW(AsWide(probe.Join(u"link").Text()));
        return {&MakeJunction, true};
    }
    if (Testing::IsRunningUnderWine())
        return {&MakeHostLink, false};
    return {nullptr, false};
}

class FolderLink : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mMaker = ChooseLinkMaker();
        ASSERT_NE(mMaker.mMake, nullptr) << "this system makes neither junctions nor host links";
    }

    Testing::FolderLinkMaker mMaker = {};
};

TEST_F(FolderLink, RemovingATreeLeavesLinkedFoldersAlone)
{
    Testing::RemovingATreeLeavesLinkedFoldersAlone(mMaker);
}

TEST_F(FolderLink, RemovingALinkRemovesOnlyTheLink)
{
    Testing::RemovingALinkRemovesOnlyTheLink(mMaker);
}

TEST_F(FolderLink, EnumerationStaysInsideTheTree)
{
    Testing::EnumerationStaysInsideTheTree(mMaker);
}

} // namespace
} // namespace Nimbo
