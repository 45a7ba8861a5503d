/*
 * Loads the platform client's message library once, creates a client object from its exported
 * factory and forwards the game's messages to it. SendTencentMessage does nothing until
 * CreateTencentClient has succeeded, because both share gModule and gClient. ReleaseTencentClient
 * clears both and unloads the library. BuildClientMessage writes a little-endian record into a
 * zeroed buffer of fixed size: a type field, a length, the two numbers and two length-prefixed
 * UTF-8 texts.
 */
#include "game/ClientBridge.h"

#include "Platform/win32/WindowsHeaders.h"

#include <cstring>
#include <string>

#include "Common/Log.h"
#include "Common/StringEncoding.h"

namespace Nimbo
{

const wchar_t kClientLibraryName[] = L"QQGameProcMsgHelper.dll";

namespace
{

// Texts are cut to the buffers the platform's layout allows.
constexpr std::size_t kFirstTextBytes = 63;
constexpr std::size_t kSecondTextBytes = 2047;
constexpr std::size_t kOpenTextBytes = 2047;
// The message buffer: the type field and 65540 zero bytes after it.
constexpr std::size_t kMessageBuffer = 4 + 65540;

// Registered with every client this code creates; each notification is dropped.
class IgnoringEventHandler : public IClientProcMsgEventHandler
{
public:
    void OnEvent0(std::int32_t) override {}
    void OnEvent1(std::int32_t, std::int32_t) override {}
    void OnEvent2(std::int32_t) override {}
    void OnEvent3(std::int32_t, std::int32_t, std::int32_t) override {}
};

// Shared by the create, send and release calls; the module stays loaded across repeated creates.
HMODULE gModule = nullptr;
IClientProcMsgObject* gClient = nullptr;

// UTF-8 of `text` cut to at most `limit` bytes, never inside a character.
std::string Utf8Cut(const WideString& text, std::size_t limit)
{
    std::string utf8 = WideToUtf8String(text.Text());
    if (utf8.size() <= limit)
        return utf8;
    std::size_t cut = limit;
    // utf8[cut] is the first byte dropped; while it is a continuation byte (10xxxxxx) the
    // character straddles the limit, so the cut moves back to its lead byte. Example: bytes 61 C3
    // A9 C3 A9 with limit 4: utf8[4] is A9, so cut becomes 3, where C3 starts a character, and the
    // result is 61 C3 A9.
    while (cut > 0 && (static_cast<unsigned char>(utf8[cut]) & 0xC0) == 0x80)
        --cut;
    utf8.resize(cut);
    return utf8;
}

// Writes value lowest byte first at bytes[at] to bytes[at + 3]; the caller keeps at + 4 within the
// vector.
void Put32(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(value >> (8 * i));
}

void Put16(std::vector<unsigned char>& bytes, std::size_t at, std::uint16_t value)
{
    bytes[at] = static_cast<unsigned char>(value);
    bytes[at + 1] = static_cast<unsigned char>(value >> 8);
}

} // namespace

bool CreateTencentClient(const WideString& text)
{
    if (gModule == nullptr)
    {
        gModule = ::LoadLibraryW(kClientLibraryName);
        if (gModule == nullptr)
        {
            Trace(u"[MC] Load QQGameProcMsgHelper library failed!");
            return false;
        }
    }
    // The factory is looked up on every call, so a repeated create makes a new client object from
    // the already loaded module.
    auto create = reinterpret_cast<CreateClientFunction>(
        reinterpret_cast<void*>(::GetProcAddress(gModule, "CreateClientProcMsgObject")));
    if (create == nullptr)
    {
        Trace(u"[MC] Load QQGameProcMsgHelper function failed!");
        return false;
    }
    // An earlier client is left to the library.
    gClient = create();
    if (gClient == nullptr)
    {
        Trace(u"[MC] Create tencent client object failed!");
        return false;
    }
    Trace(u"[MC] Create tencent client object Success!");
    gClient->Start();
    // The library keeps the handler for as long as it likes: never freed.
    gClient->SetEventHandler(new IgnoringEventHandler());
    // The buffer is one byte longer than the cut limit and starts zeroed, so the copied text
    // always ends in a terminator.
    char buffer[kOpenTextBytes + 1] = {};
    const std::string utf8 = Utf8Cut(text, kOpenTextBytes);
    std::memcpy(buffer, utf8.data(), utf8.size());
    gClient->Open(buffer);
    return true;
}

std::vector<unsigned char> BuildClientMessage(std::int32_t first, std::int32_t second, const WideString& text1,
                                              const WideString& text2, std::int32_t* size)
{
    // With at most 63 and 2047 bytes, both texts end well inside the buffer and each length fits
    // its 16-bit field.
    const std::string one = Utf8Cut(text1, kFirstTextBytes);
    const std::string two = Utf8Cut(text2, kSecondTextBytes);
    // length counts everything from offset 8: the two numbers, the two 16-bit length fields and
    // both texts. Example: texts "ab" and "xyz" give 12 + 2 + 3 = 17; bytes 18-19 hold "ab", 20-21
    // the value 3, 22-24 "xyz", and size becomes 2 * 17 + 8 = 42.
    const std::uint32_t length = static_cast<std::uint32_t>(12 + one.size() + two.size());
    std::vector<unsigned char> bytes(kMessageBuffer, 0);
    Put32(bytes, 0, 3);
    Put32(bytes, 4, length);
    Put32(bytes, 8, static_cast<std::uint32_t>(second));
    Put32(bytes, 12, static_cast<std::uint32_t>(first));
    Put16(bytes, 16, static_cast<std::uint16_t>(one.size()));
    std::memcpy(bytes.data() + 18, one.data(), one.size());
    Put16(bytes, 18 + one.size(), static_cast<std::uint16_t>(two.size()));
    std::memcpy(bytes.data() + 20 + one.size(), two.data(), two.size());
    if (size != nullptr)
        *size = static_cast<std::int32_t>(2 * length + 8);
    return bytes;
}

bool SendTencentMessage(std::int32_t first, std::int32_t second, const WideString& text1, const WideString& text2)
{
    if (gClient == nullptr)
        return false;
    std::int32_t size = 0;
    // The message is built before CanSend is asked; a zero from CanSend returns false without
    // sending.
    const std::vector<unsigned char> message = BuildClientMessage(first, second, text1, text2, &size);
    if (gClient->CanSend() == 0)
        return false;
    const std::int32_t result = gClient->Send(size, message.data());
    if (result == 0)
    {
        Trace(u"[MC] Send msg to tencent client success!");
        return true;
    }
    Trace(u"[MC] Send msg to tencent client failed! Error Code:%u", static_cast<unsigned>(result));
    return false;
}

void ReleaseTencentClient()
{
    // The client is forgotten without any call on it; the module handle is freed and cleared, so a
    // later create loads the library again.
    gClient = nullptr;
    if (gModule != nullptr)
        ::FreeLibrary(gModule);
    gModule = nullptr;
}

} // namespace Nimbo
