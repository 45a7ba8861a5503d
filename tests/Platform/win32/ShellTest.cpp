// Starts cmd.exe and batch files and writes shell links in temporary folders.
#include <gtest/gtest.h>

#include "Platform/win32/WindowsHeaders.h"

#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "Common/StringFormatter.h"
#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/PlatformTestSupport.h"
#include "Platform/Process.h"
#include "Platform/win32/Shell.h"
#include "Platform/win32/WinTestSupport.h"
#include "Platform/win32/WinText.h"
#include "Platform/win32/WindowsSystem.h"

namespace Nimbo
{
namespace
{

// The line a cmd.exe echo wrote into `path`. The file appears before the
// line is complete (cmd writes the text and its line end separately), so the
// text is read again until it ends a line, for up to 10 s.
std::string MarkerLine(const WideString& path)
{
    std::string text;
    for (int attempt = 0; attempt < 500; ++attempt)
    {
        std::vector<unsigned char> bytes = Testing::ReadFileBytes(path.Text());
        text.assign(bytes.begin(), bytes.end());
        if (text.size() >= 2 && text.compare(text.size() - 2, 2, "\r\n") == 0)
            break;
        ::Sleep(20);
    }
    return text;
}

TEST(Shell, SplitShellCommandQuotesEveryToken)
{
    struct Case
    {
        const _char* line;
        bool ok;
        const _char* file;
        const _char* parameters;
    } cases[] = {
        {u"a.exe /x \"b c\"", true, u"\"a.exe\"", u" \"/x\" \"b c\""},
        {u"\"C:\\Program Files\\a.exe\"", true, u"\"C:\\Program Files\\a.exe\"", u""},
        {u"  a.exe   1\t2 ", true, u"\"a.exe\"", u" \"1\" \"2\""},
        {u"", false, u"", u""},
        {u"   ", false, u"", u""},
    };
    for (const Case& c : cases)
    {
        WideString file;
        WideString parameters;
        EXPECT_EQ(SplitShellCommand(c.line, file, parameters), c.ok) << Testing::ToUtf8(c.line);
        if (c.ok)
        {
            EXPECT_EQ(file, c.file) << Testing::ToUtf8(c.line);
            EXPECT_EQ(parameters, c.parameters) << Testing::ToUtf8(c.line);
        }
    }
    EXPECT_FALSE(OpenWithShell(u" "));
}

TEST(Shell, CreateShortcutWritesAReadableLink)
{
    Testing::TempFolder folder;
    WideString link = folder.Join(u"Nimbo Test.lnk");
    WideString target = StringFormatter::FormatString(u"%ls\\notepad.exe", u"C:\\windows");
    ASSERT_TRUE(CreateShortcut(target.Text(), u"C:\\windows", link.Text(), u"Nimbo test link", u"/noshortcut",
                               u"C:\\windows\\notepad.exe"));
    ASSERT_TRUE(FileExists(link.Text()));

    HRESULT com = ::CoInitialize(nullptr);
    IShellLinkW* shellLink = nullptr;
    ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                             reinterpret_cast<void**>(&shellLink))));
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    EXPECT_TRUE(SUCCEEDED(file->Load(AsWide(link.Text()), STGM_READ)));

    wchar_t text[MAX_PATH] = {};
    EXPECT_TRUE(SUCCEEDED(shellLink->GetPath(text, MAX_PATH, nullptr, SLGP_RAWPATH)));
    EXPECT_EQ(_wcsicmp(text, AsWide(target.Text())), 0) << Testing::ToUtf8(AsUnits(text));
    EXPECT_TRUE(SUCCEEDED(shellLink->GetArguments(text, MAX_PATH)));
    EXPECT_EQ(WideString(AsUnits(text)), u"/noshortcut");
    EXPECT_TRUE(SUCCEEDED(shellLink->GetDescription(text, MAX_PATH)));
    EXPECT_EQ(WideString(AsUnits(text)), u"Nimbo test link");
    EXPECT_TRUE(SUCCEEDED(shellLink->GetWorkingDirectory(text, MAX_PATH)));
    EXPECT_EQ(_wcsicmp(text, L"C:\\windows"), 0) << Testing::ToUtf8(AsUnits(text));
    int icon = -1;
    EXPECT_TRUE(SUCCEEDED(shellLink->GetIconLocation(text, MAX_PATH, &icon)));
    EXPECT_EQ(_wcsicmp(text, L"C:\\windows\\notepad.exe"), 0) << Testing::ToUtf8(AsUnits(text));
    EXPECT_EQ(icon, 0);
    file->Release();
    shellLink->Release();
    if (SUCCEEDED(com))
        ::CoUninitialize();

    EXPECT_FALSE(CreateShortcut(target.Text(), u"", folder.Join(u"missing\\x.lnk").Text(), u"", u"", u""))
        << "a link that cannot be saved is a failure";
}

TEST(Process, StartProcessRunsInTheWorkingFolder)
{
    Testing::TempFolder folder;
    ASSERT_TRUE(StartProcess(u"cmd.exe /c echo started> marker.txt", folder.Path().Text()));
    WideString marker = folder.Join(u"marker.txt");
    ASSERT_TRUE(Testing::WaitForFile(marker.Text()));
    EXPECT_EQ(MarkerLine(marker), "started\r\n");
}

// A command line of 1023 bytes in the system code page is the longest taken;
// one more byte is refused rather than cut (a cut line would run something
// else than asked). Blanks between the program and its switches pad the line
// without changing what cmd.exe does.
TEST(Process, StartProcessTakesAtMost1023Bytes)
{
    Testing::TempFolder folder;
    const std::u16string program = u"cmd.exe";
    const std::u16string switches = u"/c echo started> marker.txt";
    for (std::size_t bytes : {std::size_t(1023), std::size_t(1024)})
    {
        std::u16string line = program + std::u16string(bytes - program.size() - switches.size(), u' ') + switches;
        WideString marker = folder.Join(u"marker.txt");
        DeleteFile(marker.Text());
        if (bytes == 1023)
        {
            ASSERT_TRUE(StartProcess(line.c_str(), folder.Path().Text()));
            ASSERT_TRUE(Testing::WaitForFile(marker.Text()));
            EXPECT_EQ(MarkerLine(marker), "started\r\n");
        }
        else
        {
            EXPECT_FALSE(StartProcess(line.c_str(), folder.Path().Text()));
        }
    }
    std::u16string longFolder(1024, u'f');
    EXPECT_FALSE(StartProcess((program + u" " + switches).c_str(), longFolder.c_str()))
        << "the working folder has the same limit";
}

// A batch file that writes its first argument to "<name>.out" next to itself.
WideString WriteMarkerBatch(const Testing::TempFolder& folder, const _char* name)
{
    WideString batch = folder.Join(StringFormatter::FormatString(u"%ls.bat", name).Text());
    std::string script = "@echo %~1> \"%~dp0" + Testing::ToUtf8(name) + ".out\"\r\n";
    EXPECT_TRUE(Testing::WriteFileBytes(batch.Text(), script.data(), static_cast<int>(script.size())));
    return batch;
}

TEST(Shell, OpenWithShellAndShellOpenRunTheFile)
{
    Testing::TempFolder folder;
    WideString batch = WriteMarkerBatch(folder, u"open");
    WideString line = StringFormatter::FormatString(u"\"%ls\" \"two words\"", batch.Text());
    ASSERT_TRUE(OpenWithShell(line.Text()));
    WideString marker = folder.Join(u"open.out");
    ASSERT_TRUE(Testing::WaitForFile(marker.Text()));
    EXPECT_EQ(MarkerLine(marker), "two words\r\n") << "the quoted token arrives as one argument";

    WideString second = WriteMarkerBatch(folder, u"default");
    ASSERT_TRUE(ShellOpen(second.Text(), u"plain"));
    WideString secondMarker = folder.Join(u"default.out");
    ASSERT_TRUE(Testing::WaitForFile(secondMarker.Text()));
    EXPECT_EQ(MarkerLine(secondMarker), "plain\r\n");
    // A missing file is not tried here: the shell reports it in a message box.
}

TEST(Shell, ElevationVerbByWindowsVersion)
{
    // The major version, not the version index: Windows 10 (major 10, index 0)
    // must still ask for elevation.
    struct Case
    {
        unsigned major;
        const _char* verb;
    } cases[] = {
        {0, u"open"}, {4, u"open"}, {5, u"open"}, {6, u"runas"}, {10, u"runas"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WideString(ElevationVerb(c.major)), c.verb) << "major " << c.major;
}

TEST(Shell, RunElevatedStartsTheFile)
{
    if (!Testing::IsRunningUnderWine() && GetWindowsMajorVersion() >= 6)
        GTEST_SKIP() << "Windows would ask the user for elevation";
    Testing::TempFolder folder;
    WideString batch = WriteMarkerBatch(folder, u"elevated");
    ASSERT_TRUE(RunElevated(batch.Text(), u"asked"));
    WideString marker = folder.Join(u"elevated.out");
    ASSERT_TRUE(Testing::WaitForFile(marker.Text()));
    EXPECT_EQ(MarkerLine(marker), "asked\r\n");
}

} // namespace
} // namespace Nimbo
