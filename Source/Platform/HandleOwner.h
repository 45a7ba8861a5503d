// The one move-only owner behind every OS handle type of the platform layer
// (win32/HandleOwners.h, posix/FdOwner.h). Each handle type is a traits
// struct that names the handle, its "none" value, what else the system hands
// out as a failure, and how it is closed:
//
//   struct Traits
//   {
//       using Handle = ...;
//       static Handle None();                 // what an empty owner holds
//       static bool IsValid(Handle handle);   // false for None and failure values
//       static void Close(Handle handle);     // called once, for valid handles only
//   };
//
// An owner closes its handle when it is destroyed, reset or assigned over; a
// moved-from owner is empty. A failure value handed in (INVALID_HANDLE_VALUE,
// -1) is never closed.
#pragma once

#include <utility>

namespace Nimbo
{

template <typename Traits> class HandleOwner
{
public:
    using Handle = typename Traits::Handle;

    HandleOwner() = default;
    explicit HandleOwner(Handle handle) : mHandle(handle) {}
    HandleOwner(const HandleOwner&) = delete;
    HandleOwner& operator=(const HandleOwner&) = delete;
    HandleOwner(HandleOwner&& other) noexcept : mHandle(other.Release()) {}
    HandleOwner& operator=(HandleOwner&& other) noexcept
    {
        if (this != &other)
            Reset(other.Release());
        return *this;
    }
    ~HandleOwner()
    {
        Reset();
    }

    Handle Get() const
    {
        return mHandle;
    }
    bool IsValid() const
    {
        return Traits::IsValid(mHandle);
    }
    explicit operator bool() const
    {
        return IsValid();
    }

    // Closes the handle held (if any) and holds `handle` instead.
    void Reset(Handle handle = Traits::None())
    {
        Handle previous = std::exchange(mHandle, handle);
        if (Traits::IsValid(previous) && previous != handle)
            Traits::Close(previous);
    }
    // Gives the handle away without closing it; the owner is empty after.
    Handle Release()
    {
        return std::exchange(mHandle, Traits::None());
    }
    // For functions that hand a handle out through a pointer: closes the
    // handle held and returns where the new one goes.
    Handle* Receive()
    {
        Reset();
        return &mHandle;
    }

private:
    Handle mHandle = Traits::None();
};

} // namespace Nimbo
