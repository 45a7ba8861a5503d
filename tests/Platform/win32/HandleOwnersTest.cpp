// The Win32 owners on real handles: a closed handle is no longer known to
// the system; a COM reference is released once.
#include <gtest/gtest.h>

#include "Platform/win32/HandleOwners.h"

#include <utility>

#include "Common/TestSupport.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace
{

// GetHandleInformation fails for a handle value the process no longer holds, so a false answer
// after an owner ends shows that owner closed it.
bool IsOpenHandle(HANDLE handle)
{
    DWORD flags = 0;
    return ::GetHandleInformation(handle, &flags) != FALSE;
}

// An event handle moved between KernelHandle owners must stay open while an owner holds it and be
// closed when the scope ends.
TEST(HandleOwners, KernelHandleClosesOnceAfterMoves)
{
    HANDLE raw = nullptr;
    {
        KernelHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        ASSERT_TRUE(event);
        raw = event.Get();
        // After the move only moved holds the handle; event must test false so its end has nothing
        // to close.
        KernelHandle moved(std::move(event));
        EXPECT_FALSE(event);
        EXPECT_TRUE(IsOpenHandle(raw)) << "a move closes nothing";
    }
    EXPECT_FALSE(IsOpenHandle(raw));

    // CreateFileW reports failure with INVALID_HANDLE_VALUE, not null, so the owner must count
    // that value as empty too.
    KernelHandle failedFile(
        ::CreateFileW(L"Z:\\nonexistent\\nimbo", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(failedFile) << "INVALID_HANDLE_VALUE is no handle";

    KernelHandle kept(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    // Release hands the handle out without closing it, so the handle stays open and the test
    // closes it itself.
    HANDLE released = kept.Release();
    EXPECT_TRUE(IsOpenHandle(released));
    ::CloseHandle(released);
}

TEST(HandleOwners, FindRegistryAndModuleOwners)
{
    Testing::TempFolder folder;
    WIN32_FIND_DATAW found;
    WideString pattern = folder.Join(u"*.*");
    FindHandle search(::FindFirstFileW(AsWide(pattern.Text()), &found));
    EXPECT_TRUE(search);
    EXPECT_FALSE(FindHandle(::FindFirstFileW(L"Z:\\nonexistent\\nimbo\\*.*", &found)));

    RegistryKey key;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, key.Receive()), ERROR_SUCCESS);
    EXPECT_TRUE(key);
    HKEY raw = key.Get();
    // Reset closes the key; the raw value kept from Get must then be refused by RegQueryInfoKeyW.
    key.Reset();
    DWORD subkeys = 0;
    EXPECT_NE(::RegQueryInfoKeyW(raw, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              ERROR_SUCCESS)
        << "the key is closed";

    // A module loaded twice has a count of two: one owner's end leaves it
    // loaded, the second's unloads it. The module must be one nothing else
    // in the process has loaded.
    const wchar_t* name = nullptr;
    // A library not yet loaded gives a load count of exactly two below, so the last owner's end
    // really unloads it.
    for (const wchar_t* candidate : {L"msimg32.dll", L"wtsapi32.dll", L"mpr.dll", L"version.dll"})
    {
        if (::GetModuleHandleW(candidate) == nullptr)
        {
            name = candidate;
            break;
        }
    }
    ASSERT_NE(name, nullptr);
    ModuleHandle first(::LoadLibraryW(name));
    ASSERT_TRUE(first);
    {
        ModuleHandle second(::LoadLibraryW(name));
        EXPECT_EQ(second.Get(), first.Get());
    }
    EXPECT_EQ(::GetModuleHandleW(name), first.Get()) << "one owner's end leaves the other's reference";
    first.Reset();
    EXPECT_EQ(::GetModuleHandleW(name), nullptr) << "the last owner's end unloads it";
}

// Counts references the way a COM object does.
class CountedObject : public IUnknown
{
public:
    // Starts at 1, like a newly created COM object; Release frees nothing because the object lives
    // on the stack.
    ULONG mCount = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override
    {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override
    {
        return ++mCount;
    }
    ULONG STDMETHODCALLTYPE Release() override
    {
        return --mCount;
    }
};

TEST(HandleOwners, ComPtrReleasesOnce)
{
    CountedObject object;
    {
        // Construction takes over the reference without AddRef, so the count stays 1; the explicit
        // AddRef gives the second owner its own, making 2.
        ComPtr<IUnknown> first(&object);
        object.AddRef();
        ComPtr<IUnknown> second(&object); // two references now held by owners
        ComPtr<IUnknown> moved(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(object.mCount, 2u);
        moved = std::move(second); // the reference moved over is released
        EXPECT_EQ(object.mCount, 1u);
        IUnknown* detached = moved.Detach();
        EXPECT_EQ(object.mCount, 1u);
        moved.Reset(detached);
        // ReceiveVoid releases the reference held, taking the count from 1 to 0, and hands back an
        // emptied slot for a call to fill.
        void** slot = moved.ReceiveVoid();
        EXPECT_EQ(object.mCount, 0u) << "receiving releases what was held";
        EXPECT_EQ(*slot, nullptr);
    }
    // Leaving the scope releases nothing more, as every owner is empty by now.
    EXPECT_EQ(object.mCount, 0u);
}

TEST(HandleOwners, ComInitScopeUndoesOnlyItsOwnInitialisation)
{
    {
        ComInitScope outer;
        ASSERT_TRUE(outer.IsInitialised());
        {
            ComInitScope inner; // S_FALSE: counted, undone at its end
            EXPECT_TRUE(inner.IsInitialised());
        }
        // A different threading model is refused with RPC_E_CHANGED_MODE, so this scope
        // initialised nothing and must not uninitialise at its end.
        ComInitScope otherModel(COINIT_MULTITHREADED); // RPC_E_CHANGED_MODE
        EXPECT_FALSE(otherModel.IsInitialised());
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_FALSE) << "still initialised";
        ::CoUninitialize();
    }
    // S_OK means no initialisation is left on this thread, so every successful one above, the
    // counted S_FALSE ones included, was undone.
    HRESULT again = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    EXPECT_EQ(again, S_OK) << "every scope's initialisation was undone";
    if (SUCCEEDED(again))
        ::CoUninitialize();
}

} // namespace
} // namespace Nimbo
