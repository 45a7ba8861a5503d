// Authenticode checks of module files: whether the signature verifies and who
// signed. The decisions (accepted signer names, what a failure means) belong
// to the callers. Windows only; main thread.
#pragma once

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

// WinVerifyTrust with the generic Authenticode action for the file, no user
// interface and no revocation checks; true only for result 0.
bool HasValidSignature(const _char* path);

// The display name of the certificate that signed the file's embedded PKCS #7
// message; "" (after a "[ZQ] ..." trace line) when it cannot be read.
WideString GetSignerName(const _char* path);

// The trust call HasValidSignature makes, replaceable so that callers' tests
// can make a verification fail (and ours can see how the call is set up).
// `action` is a GUID*, `trustData` a WINTRUST_DATA*; returns the LONG result.
using VerifyTrustFunction = long (*)(void* window, void* action, void* trustData);
// Installs `function` (null restores WinVerifyTrust); returns the previous one.
VerifyTrustFunction SetVerifyTrustFunction(VerifyTrustFunction function);

} // namespace Nimbo
