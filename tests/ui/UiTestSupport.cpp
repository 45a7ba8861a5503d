#include "UiTestSupport.h"

#include <string>

#include "ui/BossKey.h"
#include "ui/Prompts.h"

namespace Nimbo
{
namespace Testing
{

void DrainMessages()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE))
    {
        if (message.message == WM_QUIT)
            return;
        ::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE);
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

bool SaveSurfacePng(const DibSurface& surface, const char16_t* name)
{
    UINT count = 0, size = 0;
    if (Gdiplus::GetImageEncodersSize(&count, &size) != Gdiplus::Ok || size == 0)
        return false;
    std::string storage(size, '\0');
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(storage.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    const CLSID* png = nullptr;
    for (UINT i = 0; i < count; ++i)
        if (std::wstring(codecs[i].MimeType) == L"image/png")
            png = &codecs[i].Clsid;
    if (png == nullptr)
        return false;
    ::GdiFlush();
    Gdiplus::Bitmap bitmap(surface.Width(), surface.Height(), surface.Width() * 4, PixelFormat32bppPARGB,
                           reinterpret_cast<BYTE*>(surface.Pixels()));
    std::wstring path = NIMBO_UI_SHOT_DIR;
    path += L"/";
    path += reinterpret_cast<const wchar_t*>(name);
    path += L".png";
    return bitmap.Save(path.c_str(), png, nullptr) == Gdiplus::Ok;
}

void UiTest::SetUp()
{
    ASSERT_TRUE(mGdiplus.IsStarted());
    GetFrameHooks() = FrameHooks();
    GetLauncherUiState() = LauncherUiState();
    GetPopupWindowHooks() = PopupWindowHooks();
    // A message box would wait for a player: a test that expects one answers it.
    GetPromptHooks() = PromptHooks();
    GetPromptHooks().mMessageBox = [](HWND, const _char*, const _char*, UINT) {
        ADD_FAILURE() << "unexpected message box";
        return IDCANCEL;
    };
}

void UiTest::TearDown()
{
    DestroyAllFrames();
    DestroyMainWindow();
    GetMainWindow() = MainWindow();
    GetFrameHooks() = FrameHooks();
    GetPromptHooks() = PromptHooks();
    GetPopupWindowHooks() = PopupWindowHooks();
    DrainMessages();
    MSG quit;
    while (::PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE))
    {
    }
}

} // namespace Testing
} // namespace Nimbo
