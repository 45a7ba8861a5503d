// Small move-only owners for the GDI and USER handles the window layer makes
// per drawing pass, so that every early return still releases them.
#pragma once

#include "Platform/win32/WindowsHeaders.h"

#include <objidl.h>
#include <utility>

namespace Nimbo
{

// Any GDI object released with DeleteObject (fonts, brushes, bitmaps, regions).
template <typename T> class GdiObject
{
public:
    GdiObject() = default;
    explicit GdiObject(T handle) : mHandle(handle) {}
    GdiObject(const GdiObject&) = delete;
    GdiObject& operator=(const GdiObject&) = delete;
    GdiObject(GdiObject&& other) noexcept : mHandle(std::exchange(other.mHandle, nullptr)) {}
    GdiObject& operator=(GdiObject&& other) noexcept
    {
        if (this != &other)
        {
            Reset();
            mHandle = std::exchange(other.mHandle, nullptr);
        }
        return *this;
    }
    ~GdiObject()
    {
        Reset();
    }
    T Get() const
    {
        return mHandle;
    }
    // Gives the handle away (for example to SetWindowRgn, which then owns it).
    T Release()
    {
        return std::exchange(mHandle, nullptr);
    }
    void Reset(T handle = nullptr)
    {
        if (mHandle != nullptr)
            ::DeleteObject(mHandle);
        mHandle = handle;
    }
    explicit operator bool() const
    {
        return mHandle != nullptr;
    }

private:
    T mHandle = nullptr;
};

// A memory device context (CreateCompatibleDC / DeleteDC).
class MemoryDC
{
public:
    MemoryDC() = default;
    explicit MemoryDC(HDC compatibleWith) : mDC(::CreateCompatibleDC(compatibleWith)) {}
    MemoryDC(const MemoryDC&) = delete;
    MemoryDC& operator=(const MemoryDC&) = delete;
    MemoryDC(MemoryDC&& other) noexcept : mDC(std::exchange(other.mDC, nullptr)) {}
    MemoryDC& operator=(MemoryDC&& other) noexcept
    {
        if (this != &other)
        {
            if (mDC != nullptr)
                ::DeleteDC(mDC);
            mDC = std::exchange(other.mDC, nullptr);
        }
        return *this;
    }
    ~MemoryDC()
    {
        if (mDC != nullptr)
            ::DeleteDC(mDC);
    }
    HDC Get() const
    {
        return mDC;
    }

private:
    HDC mDC = nullptr;
};

// A window's (or the screen's, with a null window) device context: its client
// area from GetDC, or the whole window, frame included, from GetWindowDC.
class WindowDC
{
public:
    explicit WindowDC(HWND window, bool wholeWindow = false)
        : mWindow(window), mDC(wholeWindow ? ::GetWindowDC(window) : ::GetDC(window))
    {
    }
    WindowDC(const WindowDC&) = delete;
    WindowDC& operator=(const WindowDC&) = delete;
    ~WindowDC()
    {
        if (mDC != nullptr)
            ::ReleaseDC(mWindow, mDC);
    }
    HDC Get() const
    {
        return mDC;
    }

private:
    HWND mWindow;
    HDC mDC;
};

// Selects an object into a DC for one scope and puts the previous one back.
class SelectedObject
{
public:
    SelectedObject(HDC dc, HGDIOBJ object)
        : mDC(dc), mPrevious(object != nullptr ? ::SelectObject(dc, object) : nullptr)
    {
    }
    SelectedObject(const SelectedObject&) = delete;
    SelectedObject& operator=(const SelectedObject&) = delete;
    ~SelectedObject()
    {
        if (mPrevious != nullptr)
            ::SelectObject(mDC, mPrevious);
    }

private:
    HDC mDC;
    HGDIOBJ mPrevious;
};

// A top-down 32-bit premultiplied-alpha DIB section selected into its own
// memory DC: the surface every layered composition and progress bar is drawn
// on, so GDI+ sees real alpha and the pixels can be read back directly.
class DibSurface
{
public:
    DibSurface() = default;
    DibSurface(const DibSurface&) = delete;
    DibSurface& operator=(const DibSurface&) = delete;
    DibSurface(DibSurface&&) noexcept;
    DibSurface& operator=(DibSurface&&) noexcept;
    ~DibSurface();

    // Fully transparent on success; false (and an empty surface) on failure.
    bool Create(HDC compatibleWith, int width, int height);
    void Clear();

    HDC DC() const
    {
        return mDC.Get();
    }
    int Width() const
    {
        return mWidth;
    }
    int Height() const
    {
        return mHeight;
    }
    DWORD* Pixels() const
    {
        return mPixels;
    }
    // Premultiplied 0xAARRGGBB; 0 outside the surface.
    DWORD PixelAt(int x, int y) const;

private:
    MemoryDC mDC;
    GdiObject<HBITMAP> mBitmap;
    HGDIOBJ mOldBitmap = nullptr;
    DWORD* mPixels = nullptr;
    int mWidth = 0;
    int mHeight = 0;
};

} // namespace Nimbo
