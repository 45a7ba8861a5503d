// The platform's "server info" replies and requests: which server id a page
// address carries, the signed request address, and what a JSON reply says
// (status, user, chat address, current server, log-off address, the server
// list). Portable; all outside input is bounds-checked.
#pragma once

#include <string>
#include <vector>

#include "Common/WideString.h"

namespace Nimbo
{

// The member and parameter names a launcher script chose.
struct ServerDataKeys
{
    WideString mStatusKey;
    WideString mSuccessValue;
    WideString mImKeys[2];     // chat address, IM flag
    WideString mUserKeys[2];   // user name, log-off address
    WideString mServerKeys[4]; // current server; list entry name, address; (unused)
    WideString mIdNames[2];    // the id parameter names in page addresses
};

enum class ServerDataForm
{
    Unsigned,
    Signed,
    ChatOnly,
};

// What the replies of one cycle said (the request slot keeps it).
struct ServerData
{
    WideString mStatus;
    WideString mUserName;
    WideString mImFlag;
    WideString mImAddress;
    WideString mCurrentServer;
    WideString mLogoffAddress;
    std::vector<WideString> mServerNames;
    std::vector<WideString> mServerUrls;
};

// Reads one reply (bytes as received, no terminator needed) in `form` into
// `data`; `lastUrl` is the page address the player is on. False when the
// reply is not JSON or its status is not the success value (the status is
// still stored then, except in the chat-only form). The chat-only form reads
// only the status and the chat address.
bool ParseServerData(const std::string& reply, ServerDataForm form, const ServerDataKeys& keys,
                     const WideString& lastUrl, ServerData& data);

// The id after "<name>=" (word characters) in `address`, trying `firstName`
// then `secondName`; "" when neither matches.
WideString ExtractId(const WideString& address, const WideString& firstName, const WideString& secondName);

// True when `reply` (up to its first zero byte) starts with a JSON value,
// as ParseServerData reads it; tells a reply that is not JSON from one whose
// status is not the success value.
bool IsJsonReply(const std::string& reply);

// The id the request carries: ExtractId of `pageAddress`, prefixed "S" when
// `isSigned` and it does not already start with "S".
WideString RequestId(const WideString& pageAddress, const WideString& firstIdName, const WideString& secondIdName,
                     bool isSigned);

// The "{sign}" text: every "{<first id name>}" in `signatureTemplate`
// replaced by `id` (no replacing when the name is empty), the result as UTF-8
// cut to 1023 bytes, its standard MD5 as digest text.
WideString SignatureDigest(const WideString& signatureTemplate, const WideString& firstIdName, const WideString& id);

// The server-information request address: every "{<first id name>}" in
// `addressTemplate` replaced by the page's id ("S"-prefixed when signed), and
// with a signature template every "{sign}" replaced by the digest text of
// the MD5 of the UTF-8 signature text (the template with the same id put in).
WideString ServerInfoAddress(const WideString& addressTemplate, const WideString& firstIdName,
                             const WideString& secondIdName, const WideString& pageAddress,
                             const WideString& signatureTemplate);

} // namespace Nimbo
