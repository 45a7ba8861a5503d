// Owners of the Win32 handles the platform layer opens, and of COM interface
// pointers and COM initialisation. Every one is move-only (HandleOwner) and
// closes what it holds exactly once.
#pragma once

#include "Platform/win32/WindowsHeaders.h"

#include <objbase.h>

#include <utility>

#include "Platform/HandleOwner.h"

namespace Nimbo
{

// Kernel objects closed with CloseHandle: files, events, threads, processes.
// The system reports a failure with null (CreateEvent, CreateThread) or with
// INVALID_HANDLE_VALUE (CreateFile); neither is ever closed.
struct KernelHandleTraits
{
    using Handle = HANDLE;
    static Handle None()
    {
        return nullptr;
    }
    static bool IsValid(Handle handle)
    {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(Handle handle)
    {
        ::CloseHandle(handle);
    }
};
using KernelHandle = HandleOwner<KernelHandleTraits>;

// A search of FindFirstFileW, ended with FindClose.
struct FindHandleTraits
{
    using Handle = HANDLE;
    static Handle None()
    {
        return INVALID_HANDLE_VALUE;
    }
    static bool IsValid(Handle handle)
    {
        return handle != nullptr && handle != INVALID_HANDLE_VALUE;
    }
    static void Close(Handle handle)
    {
        ::FindClose(handle);
    }
};
using FindHandle = HandleOwner<FindHandleTraits>;

// A registry key this program opened or created (never one of the predefined
// roots such as HKEY_CURRENT_USER, which are not closed).
struct RegistryKeyTraits
{
    using Handle = HKEY;
    static Handle None()
    {
        return nullptr;
    }
    static bool IsValid(Handle handle)
    {
        return handle != nullptr;
    }
    static void Close(Handle handle)
    {
        ::RegCloseKey(handle);
    }
};
using RegistryKey = HandleOwner<RegistryKeyTraits>;

// A module this program loaded with LoadLibrary(Ex)W and frees again.
struct ModuleHandleTraits
{
    using Handle = HMODULE;
    static Handle None()
    {
        return nullptr;
    }
    static bool IsValid(Handle handle)
    {
        return handle != nullptr;
    }
    static void Close(Handle handle)
    {
        ::FreeLibrary(handle);
    }
};
using ModuleHandle = HandleOwner<ModuleHandleTraits>;

// One reference to a COM interface. Move-only like the handles: a second
// reference is taken explicitly (QueryInterface into another ComPtr). Detach
// hands the reference on without releasing it (named so that it cannot be
// mistaken for IUnknown::Release).
template <typename T> class ComPtr
{
public:
    ComPtr() = default;
    // Takes over a reference the caller holds.
    explicit ComPtr(T* pointer) : mPointer(pointer) {}
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    ComPtr(ComPtr&& other) noexcept : mPointer(other.Detach()) {}
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        if (this != &other)
            Reset(other.Detach());
        return *this;
    }
    ~ComPtr()
    {
        Reset();
    }

    T* Get() const
    {
        return mPointer;
    }
    T* operator->() const
    {
        return mPointer;
    }
    explicit operator bool() const
    {
        return mPointer != nullptr;
    }

    // Takes over the reference `pointer` carries and releases the one held,
    // even when both are references to the same object.
    void Reset(T* pointer = nullptr)
    {
        T* previous = std::exchange(mPointer, pointer);
        if (previous != nullptr)
            previous->Release();
    }
    T* Detach()
    {
        return std::exchange(mPointer, nullptr);
    }
    // For CoCreateInstance and QueryInterface: releases the reference held
    // and returns where the new one goes.
    void** ReceiveVoid()
    {
        Reset();
        return reinterpret_cast<void**>(&mPointer);
    }
    T** Receive()
    {
        Reset();
        return &mPointer;
    }

private:
    T* mPointer = nullptr;
};

// The COM library for the length of a scope on this thread. A thread already
// initialised in another apartment model still has a usable COM library
// (RPC_E_CHANGED_MODE); only this scope's own successful initialisation
// (S_OK or S_FALSE) is undone at its end. Interfaces obtained inside the
// scope must be released before it ends: declare them after it.
class ComInitScope
{
public:
    explicit ComInitScope(DWORD model = COINIT_APARTMENTTHREADED)
        : mInitialised(SUCCEEDED(::CoInitializeEx(nullptr, model)))
    {
    }
    ComInitScope(const ComInitScope&) = delete;
    ComInitScope& operator=(const ComInitScope&) = delete;
    ~ComInitScope()
    {
        if (mInitialised)
            ::CoUninitialize();
    }
    bool IsInitialised() const
    {
        return mInitialised;
    }

private:
    bool mInitialised;
};

} // namespace Nimbo
