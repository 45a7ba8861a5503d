/*
 * Authenticode checks on a file, done along two separate paths. HasValidSignature fills the
 * WinTrust file and trust structures and hands them to the replaceable sVerifyTrust pointer, which
 * SetVerifyTrustFunction swaps. GetSignerName asks CryptQueryObject for the file's embedded signed
 * message and its certificate store. It then reads the first signer's issuer and serial number,
 * finds the matching certificate in that store and returns its display name. QueryResult and
 * CertificateDeleter release the store, the message and the certificate on every return path.
 */
#include "Platform/win32/CodeSignature.h"

#include "Platform/win32/WindowsHeaders.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <memory>

#include "Common/Log.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

namespace
{
// Adapts WinVerifyTrust to the void-pointer VerifyTrustFunction signature, so replacement
// functions need no Windows types.
long SystemVerifyTrust(void* window, void* action, void* trustData)
{
    return ::WinVerifyTrust(static_cast<HWND>(window), static_cast<GUID*>(action), trustData);
}

// Every HasValidSignature call goes through this pointer. It is never null: it starts as
// SystemVerifyTrust, and SetVerifyTrustFunction maps null back to it.
VerifyTrustFunction sVerifyTrust = &SystemVerifyTrust;

unsigned LastError()
{
    return static_cast<unsigned>(::GetLastError());
}

// The store and message CryptQueryObject hands out.
struct QueryResult
{
    HCERTSTORE mStore = _null;
    HCRYPTMSG mMessage = _null;

    QueryResult() = default;
    // Copying is deleted so that only one owner ever closes the store and the message.
    QueryResult(const QueryResult&) = delete;
    QueryResult& operator=(const QueryResult&) = delete;
    ~QueryResult()
    {
        if (mStore != _null)
            ::CertCloseStore(mStore, 0);
        if (mMessage != _null)
            ::CryptMsgClose(mMessage);
    }
};

struct CertificateDeleter
{
    void operator()(const CERT_CONTEXT* certificate) const
    {
        ::CertFreeCertificateContext(certificate);
    }
};
} // namespace

VerifyTrustFunction SetVerifyTrustFunction(VerifyTrustFunction function)
{
    VerifyTrustFunction previous = sVerifyTrust;
    // Returning the previous function lets a test put it back after its override.
    sVerifyTrust = function != _null ? function : &SystemVerifyTrust;
    return previous;
}

bool HasValidSignature(const _char* path)
{
    // An empty path fails without the trust function being called at all.
    if (WideString::TextLength(path) == 0)
        return false;
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = AsWide(path);
    file.hFile = _null;
    file.pgKnownSubject = _null;

    WINTRUST_DATA data = {};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_AUTO_CACHE;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // Any nonzero LONG, whether a trust failure code or an error, counts as not valid.
    return sVerifyTrust(_null, &action, &data) == 0;
}

WideString GetSignerName(const _char* path)
{
    QueryResult query;
    DWORD encoding = 0;
    DWORD contentType = 0;
    DWORD formatType = 0;
    // A null path becomes an empty name rather than a null pointer.
    if (!::CryptQueryObject(CERT_QUERY_OBJECT_FILE, AsWide(path != _null ? path : u""),
                            CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding,
                            &contentType, &formatType, &query.mStore, &query.mMessage, _null))
    {
        Trace(u"[ZQ] CryptQueryObject fail %x", LastError());
        return WideString();
    }

    DWORD size = 0;
    // Two calls are needed here: this one, with a null buffer, only reports the size of the signer
    // block, and the next one fills the buffer. Index 0 means only the first signer is read.
    if (!::CryptMsgGetParam(query.mMessage, CMSG_SIGNER_INFO_PARAM, 0, _null, &size))
    {
        Trace(u"[ZQ] CryptMsgGetParam size fail %x", LastError());
        return WideString();
    }
    std::unique_ptr<BYTE[]> signerBlock(new BYTE[size]);
    if (!::CryptMsgGetParam(query.mMessage, CMSG_SIGNER_INFO_PARAM, 0, signerBlock.get(), &size))
    {
        Trace(u"[ZQ] CryptMsgGetParam fail %x", LastError());
        return WideString();
    }
    const auto* signer = reinterpret_cast<const CMSG_SIGNER_INFO*>(signerBlock.get());

    // The signer is named by issuer and serial number; the certificate with
    // them is in the message's own store.
    CERT_INFO key = {};
    key.Issuer = signer->Issuer;
    key.SerialNumber = signer->SerialNumber;
    // CERT_FIND_SUBJECT_CERT matches on the Issuer and SerialNumber fields of key. The unique_ptr
    // frees the context on each return below.
    std::unique_ptr<const CERT_CONTEXT, CertificateDeleter> certificate(::CertFindCertificateInStore(
        query.mStore, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, CERT_FIND_SUBJECT_CERT, &key, _null));
    if (!certificate)
    {
        Trace(u"[ZQ] CertFindCertificateInStore fail %x", LastError());
        return WideString();
    }

    wchar_t name[1024];
    DWORD length = ::CertGetNameStringW(certificate.get(), CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, _null, name, 1024);
    // The returned count includes the terminator, so 1 means an empty name and 0 a failure; both
    // give an empty string.
    if (length <= 1)
        return WideString();
    return WideString(AsUnits(name));
}

} // namespace Nimbo
