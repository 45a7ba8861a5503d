// Arbitrary bytes as a server-information reply in each of its three forms,
// read once into empty data and once more into the filled data (a later
// reply of the same cycle). The data must stay consistent: names and
// addresses in pairs, no entry without name or address, decoded texts
// within their buffer, a later reply never changing the list. The reply's
// first line also serves as an id name for the page-id search.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Common/EngineContext.h"
#include "Common/ServerData.h"
#include "Common/StringEncoding.h"
#include "FuzzSupport.h"

using namespace Nimbo;

namespace
{

ServerDataKeys Keys()
{
    ServerDataKeys keys;
    keys.mStatusKey = u"s";
    keys.mSuccessValue = u"ok";
    keys.mImKeys[0] = u"im";
    keys.mImKeys[1] = u"f";
    keys.mUserKeys[0] = u"u";
    keys.mUserKeys[1] = u"lo";
    keys.mServerKeys[0] = u"c";
    keys.mServerKeys[1] = u"n";
    keys.mServerKeys[2] = u"a";
    keys.mIdNames[0] = u"sid";
    keys.mIdNames[1] = u"id";
    return keys;
}

void CheckData(const ServerData& data)
{
    if (data.mServerNames.size() != data.mServerUrls.size())
        __builtin_trap();
    for (std::size_t i = 0; i < data.mServerNames.size(); ++i)
        if (data.mServerNames[i].IsEmpty() || data.mServerUrls[i].IsEmpty())
            __builtin_trap();
    if (data.mImAddress.Length() > 1023 || data.mLogoffAddress.Length() > 1023 || data.mStatus.Length() > 1023 ||
        data.mImFlag.Length() > 1023)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SilenceEngineLogs();
    // Nothing here logs, so any line is a failed check (ours or the JSON
    // library's): stop on it.
    static const bool sTrapOnReports = [] {
        GetEngineContext().mDebugOutput = [](const _char*) { __builtin_trap(); };
        return true;
    }();
    (void)sTrapOnReports;
    const std::string reply(reinterpret_cast<const char*>(data), size);
    const ServerDataKeys keys = Keys();
    const WideString lastUrl = u"http://g/p?sid=S1";

    for (const ServerDataForm form : {ServerDataForm::Unsigned, ServerDataForm::Signed, ServerDataForm::ChatOnly})
    {
        ServerData first;
        ParseServerData(reply, form, keys, lastUrl, first);
        CheckData(first);
        ServerData second = first;
        ParseServerData(reply, form, keys, u"http://g/p?sid=S2", second);
        CheckData(second);
        if (!first.mServerNames.empty() &&
            (second.mServerNames != first.mServerNames || second.mServerUrls != first.mServerUrls))
            __builtin_trap();
    }

    const std::size_t line = reply.find('\n');
    if (line != std::string::npos)
    {
        const WideString name = Utf8ToWideString(reply.substr(0, line));
        const WideString address = Utf8ToWideString(reply.substr(line + 1));
        const WideString id = ExtractId(address, name, u"sid");
        for (int i = 0; i < id.Length(); ++i)
        {
            const _char unit = id[i];
            if (!((unit >= u'0' && unit <= u'9') || (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') ||
                  unit == u'_'))
                __builtin_trap();
        }
        (void)ServerInfoAddress(address, name, u"sid", address, name);
    }
    return 0;
}
