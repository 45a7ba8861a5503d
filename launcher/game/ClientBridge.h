// The bridge to the game platform's client: its message library loaded on
// the script's request, the client object created with an event handler
// that ignores every notification, and the game's messages forwarded to the
// client in the platform's layout. Windows only, UI thread only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "Common/WideString.h"

namespace Nimbo
{

// The platform's message library, found through the normal search order.
extern const wchar_t kClientLibraryName[]; // "QQGameProcMsgHelper.dll"

// Notifications of the platform client; every one is ignored.
class IClientProcMsgEventHandler
{
public:
    virtual void OnEvent0(std::int32_t) = 0;
    virtual void OnEvent1(std::int32_t, std::int32_t) = 0;
    virtual void OnEvent2(std::int32_t) = 0;
    virtual void OnEvent3(std::int32_t, std::int32_t, std::int32_t) = 0;
};

// The platform's client object as its call sites use it (virtual slots 0
// to 5, the object the implicit first argument).
class IClientProcMsgObject
{
public:
    virtual std::int32_t Start() = 0;                                   // slot 0
    virtual std::int32_t Open(const char* text) = 0;                    // slot 1: zero-terminated UTF-8
    virtual std::int32_t Reserved() = 0;                                // slot 2: never called
    virtual std::int32_t CanSend() = 0;                                 // slot 3: non-zero when a message may go
    virtual std::int32_t Send(std::int32_t size, const void* data) = 0; // slot 4: 0 on success
    virtual std::int32_t SetEventHandler(IClientProcMsgEventHandler* handler) = 0; // slot 5
};

using CreateClientFunction = IClientProcMsgObject*(__cdecl*)();

// The record MSG_TENCENT_SEND's wparam points to.
struct ClientMessageRecord
{
    std::int32_t mFirst;
    std::int32_t mSecond;
    const wchar_t* mText1;
    const wchar_t* mText2;
};

// Loads the library (once), creates the client object, registers a new
// event handler and opens the client with `text`. False (logged) on failure.
bool CreateTencentClient(const WideString& text);
// Builds the platform message for (first, second, text1, text2) and hands
// it to the client. False without a client, when it cannot send, or on an
// error code.
bool SendTencentMessage(std::int32_t first, std::int32_t second, const WideString& text1, const WideString& text2);
// The message bytes as handed to the client (the length-prefixed layout);
// `size` receives the size argument (2 * L + 8).
std::vector<unsigned char> BuildClientMessage(std::int32_t first, std::int32_t second, const WideString& text1,
                                              const WideString& text2, std::int32_t* size);
// Unloads the library and forgets the client (the end of the launcher).
void ReleaseTencentClient();

} // namespace Nimbo
