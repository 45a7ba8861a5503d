// window.external as a page script reaches it: names through GetIDsOfNames,
// calls through Invoke with the arguments last first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/LauncherMessages.h"
#include "web/ExternalDispatch.h"

namespace Nimbo
{
namespace
{

// One message that RecordingProc caught. mText is a std::wstring built from the pointer in wparam,
// so the text stays readable after the sender's buffer is gone.
struct Seen
{
    HWND mWindow;
    UINT mMessage;
    std::wstring mText;
    LPARAM mLparam;
};
// A global because the window procedure has no way to reach the fixture. SetUp clears it, so each
// test sees only its own messages.
std::vector<Seen> gSeen;

LRESULT CALLBACK RecordingProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    // Only the three launcher messages are recorded, each answered with 0. Everything else goes to
    // DefWindowProcW, so creating and destroying the test windows works as usual.
    if (message == kMsgNewIm || message == kMsgGameServerName || message == kMsgWebLog)
    {
        // kMsgNewIm carries no text, so its wparam is never read. For the other two, wparam is
        // taken as a wide-string pointer, and a null pointer is stored as "(null)" instead of
        // being passed to the std::wstring constructor.
        const wchar_t* text = message == kMsgNewIm ? L"" : reinterpret_cast<const wchar_t*>(wparam);
        gSeen.push_back({window, message, text != nullptr ? text : L"(null)", lparam});
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

class ExternalDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = RecordingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ExternalDispatchTestWindow";
        // The return value is ignored. From the second test on, registration fails because the
        // class already exists, and the existing class is used.
        RegisterClassW(&windowClass);
        // Three windows nested top, middle, page. The dispatch is given the innermost one, so the
        // tests can check that its messages reach the top-level window and not just the direct
        // parent.
        mTop = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr,
                               windowClass.hInstance, nullptr);
        mMiddle = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_CHILD, 0, 0, 100, 100, mTop, nullptr,
                                  windowClass.hInstance, nullptr);
        mPage = CreateWindowExW(0, windowClass.lpszClassName, L"", WS_CHILD, 0, 0, 50, 50, mMiddle, nullptr,
                                windowClass.hInstance, nullptr);
        gSeen.clear();
    }
    void TearDown() override
    {
        // Destroying the top window also destroys its two child windows.
        DestroyWindow(mTop);
    }

    DISPID IdOf(IDispatch* object, const wchar_t* name)
    {
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        // The id is seeded with 12345 so two failures can be told apart. One failure sets
        // DISPID_UNKNOWN, which is returned as is. The other leaves the id alone, which is
        // returned as -2.
        DISPID id = 12345;
        const HRESULT answer = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        return SUCCEEDED(answer) ? id : (id == DISPID_UNKNOWN ? DISPID_UNKNOWN : -2);
    }

    HRESULT Call(IDispatch* object, DISPID id, std::vector<VARIANT> arguments, VARIANT* result, WORD flags)
    {
        // Script engines pass the arguments last first.
        std::vector<VARIANT> reversed(arguments.rbegin(), arguments.rend());
        // No named arguments. An empty argument list passes a null array with a count of 0.
        DISPPARAMS parameters = {reversed.empty() ? nullptr : reversed.data(), nullptr,
                                 static_cast<UINT>(reversed.size()), 0};
        // The VARIANTs are plain struct copies, so any BSTR they hold still belongs to the caller,
        // which must clear it after the call.
        return object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &parameters, result, nullptr, nullptr);
    }

    // Returns a VT_BSTR variant that owns a new BSTR. The caller frees it with VariantClear.
    static VARIANT Text(const wchar_t* text)
    {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(text);
        return value;
    }

    HWND mTop = nullptr, mMiddle = nullptr, mPage = nullptr;
};

// Names are matched exactly and case-sensitively. Only the four spellings above get ids; a
// different case, a trailing space, an empty name or any other name all give DISPID_UNKNOWN.
TEST_F(ExternalDispatchTest, NamesAreMatchedExactly)
{
    ExternalDispatch external(mPage, nullptr, nullptr);
    EXPECT_EQ(IdOf(&external, L"ismc"), kExternalIsMc);
    EXPECT_EQ(IdOf(&external, L"getNewMsg"), kExternalGetNewMsg);
    EXPECT_EQ(IdOf(&external, L"getGsName"), kExternalGetGsName);
    EXPECT_EQ(IdOf(&external, L"consoleMsg"), kExternalConsoleMsg);
    for (const wchar_t* other : {L"ISMC", L"getnewmsg", L"consoleMsg ", L"", L"close"})
    {
        EXPECT_EQ(IdOf(&external, other), DISPID_UNKNOWN) << std::wstring(other).c_str();
    }
}

TEST_F(ExternalDispatchTest, CallsReachTheTopLevelWindowWithTheirText)
{
    ExternalDispatch external(mPage, nullptr, nullptr);
    IDispatch* object = nullptr;
    ASSERT_EQ(external.QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&object)), S_OK);

    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(Call(object, kExternalIsMc, {}, &result, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL);
    EXPECT_EQ(result.boolVal, VARIANT_TRUE);

    EXPECT_EQ(Call(object, kExternalGetNewMsg, {}, nullptr, DISPATCH_METHOD), S_OK);
    VARIANT name = Text(L"二区 Server");
    VARIANT ignored = Text(L"second argument");
    // In script order the server name comes first and the extra text second. Call reverses them,
    // so the dispatch has to take the name from the last rgvarg entry, and the expected text shows
    // that it does.
    EXPECT_EQ(Call(object, kExternalGetGsName, {name, ignored}, nullptr, DISPATCH_METHOD), S_OK);
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_I4;
    number.lVal = 42;
    // A VT_I4 argument is expected to arrive as the text "42", so non-string arguments are turned
    // into text before they are sent.
    EXPECT_EQ(Call(object, kExternalConsoleMsg, {number}, nullptr, DISPATCH_METHOD), S_OK);

    ASSERT_EQ(gSeen.size(), 3u);
    for (const Seen& seen : gSeen)
    {
        // Every message was started from mPage but lands on mTop. The dispatch walks up to the
        // top-level window.
        EXPECT_EQ(seen.mWindow, mTop);
    }
    EXPECT_EQ(gSeen[0].mMessage, static_cast<UINT>(kMsgNewIm));
    EXPECT_EQ(gSeen[1].mMessage, static_cast<UINT>(kMsgGameServerName));
    EXPECT_EQ(gSeen[1].mText, L"二区 Server");
    EXPECT_EQ(gSeen[1].mLparam, 1);
    EXPECT_EQ(gSeen[2].mMessage, static_cast<UINT>(kMsgWebLog));
    EXPECT_EQ(gSeen[2].mText, L"42");
    EXPECT_EQ(gSeen[2].mLparam, 0);
    // This is safe because gSeen already holds its own copies of the texts.
    VariantClear(&name);
    VariantClear(&ignored);
}

TEST_F(ExternalDispatchTest, MissingArgumentsAndUnknownIdsFail)
{
    ExternalDispatch external(mPage, nullptr, nullptr);
    // A known method called without its required argument fails with E_UNEXPECTED. Any id outside
    // the known set, including 0 and DISPID_VALUE, fails with DISP_E_PARAMNOTOPTIONAL. None of
    // these calls sends a message.
    EXPECT_EQ(Call(&external, kExternalGetGsName, {}, nullptr, DISPATCH_METHOD), E_UNEXPECTED);
    EXPECT_EQ(Call(&external, kExternalConsoleMsg, {}, nullptr, DISPATCH_METHOD), E_UNEXPECTED);
    for (DISPID other : {DISPID(0), DISPID(7999), DISPID(8004), DISPID(DISPID_VALUE)})
    {
        EXPECT_EQ(Call(&external, other, {}, nullptr, DISPATCH_METHOD), DISP_E_PARAMNOTOPTIONAL) << other;
    }
    EXPECT_TRUE(gSeen.empty());
}

TEST_F(ExternalDispatchTest, TheDownloadControlFollowsTheActiveXOption)
{
    SiteOptions options;
    ExternalDispatch external(mPage, &options, nullptr);
    VARIANT result;
    VariantInit(&result);
    // The ambient download-control property is read through the same Invoke once a SiteOptions
    // object is given. With default options the test expects 0x430. After the 'a' option is
    // cleared it expects 0x630, so the value is worked out on each read, not cached.
    ASSERT_EQ(Call(&external, kAmbientDownloadControl, {}, &result, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, 0x430);
    // Clear reports false for 'x' and true for 'a', the option that changes the value.
    EXPECT_FALSE(options.Clear(L'x'));
    EXPECT_TRUE(options.Clear(L'a'));
    ASSERT_EQ(Call(&external, kAmbientDownloadControl, {}, &result, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(result.lVal, 0x630);
}

} // namespace
} // namespace Nimbo
