// Signature checks of the fixtures in tests/fixtures/signing (see
// make-fixtures.sh there). The test CA is put into the current user's Root
// store for the length of a test and removed afterwards.
#include <gtest/gtest.h>

#include "Platform/win32/WindowsHeaders.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstring>
#include <string>

#include "Common/TestSupport.h"
#include "Platform/File.h"
#include "Platform/PlatformTestSupport.h"
#include "Platform/win32/CodeSignature.h"
#include "Platform/win32/WinTestSupport.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{
namespace
{

// The subject name that the signed fixture is expected to carry.
constexpr const _char* kSignerName = u"Nimbo Test Signer";

// Trusts the test CA while it lives.
class TrustedTestRoot
{
public:
    // Each failure to find, read or open returns early and leaves the members null, so the
    // destructor has nothing to undo.
    TrustedTestRoot()
    {
        ByteBuffer certificate;
        WideString path = Testing::FindFixture(u"signing\\test-ca.der");
        if (path.IsEmpty() || !ReadWholeFile(path.Text(), certificate))
            return;
        // The current user's Root store; CERT_STORE_ADD_NEW refuses a certificate that is already
        // there, and mAdded receives the context of the added copy for the destructor.
        mStore = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
        if (mStore == nullptr)
            return;
        ::CertAddEncodedCertificateToStore(mStore, X509_ASN_ENCODING, certificate.Data(),
                                           static_cast<DWORD>(certificate.Size()), CERT_STORE_ADD_NEW, &mAdded);
    }
    // A copy would delete the certificate and close the store a second time.
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;
    ~TrustedTestRoot()
    {
        // CertDeleteCertificateFromStore frees the context it is given.
        if (mAdded != nullptr)
            ::CertDeleteCertificateFromStore(mAdded);
        if (mStore != nullptr)
            ::CertCloseStore(mStore, 0);
    }

private:
    HCERTSTORE mStore = nullptr;
    PCCERT_CONTEXT mAdded = nullptr;
};

class CodeSignature : public ::testing::Test
{
protected:
    void SetUp() override
    {
        mSigned = Testing::FindFixture(u"signing\\signed.dll");
        mUnsigned = Testing::FindFixture(u"signing\\unsigned.dll");
        ASSERT_FALSE(mSigned.IsEmpty()) << "tests/fixtures/signing not found above the test program";
        ASSERT_FALSE(mUnsigned.IsEmpty());
        // A copy with one byte changed after signing: inside the code, away
        // from the signature.
        mTampered = mFolder.Join(u"tampered.dll");
        ByteBuffer bytes;
        ASSERT_TRUE(ReadWholeFile(mSigned.Text(), bytes));
        // The file must reach past offset 0x400 for the flip below to land inside it.
        ASSERT_GT(bytes.Size(), 0x500);
        bytes.Data()[0x400] ^= 0x01;
        ASSERT_TRUE(WriteWholeFile(mTampered.Text(), bytes.Data(), bytes.Size()));
    }

    Testing::TempFolder mFolder;
    WideString mSigned;
    WideString mUnsigned;
    WideString mTampered;
};

TEST_F(CodeSignature, SignerNameOfASignedFile)
{
    Testing::LogCapture capture;
    EXPECT_EQ(GetSignerName(mSigned.Text()), kSignerName);
    EXPECT_EQ(GetSignerName(mTampered.Text()), kSignerName) << "the name is read, not verified";
    // A successful query leaves the debug log empty.
    EXPECT_EQ(capture.DebugText(), u"") << "nothing logged on success";
}

TEST_F(CodeSignature, UnsignedFileHasNoSignerAndLogsTheQuery)
{
    Testing::LogCapture capture;
    // An unsigned file yields an empty name and logs the failed query with its error code.
    EXPECT_EQ(GetSignerName(mUnsigned.Text()), u"");
    std::u16string log = capture.DebugText();
    // CRYPT_E_NO_MATCH: the file holds no embedded PKCS #7 message.
    EXPECT_NE(log.find(u"[ZQ] CryptQueryObject fail 80092009"), std::u16string::npos) << Testing::ToUtf8(log.c_str());

    // Cleared so that the next check sees only the missing file's log line, whose code is not
    // pinned down here.
    capture.Clear();
    EXPECT_EQ(GetSignerName(mFolder.Join(u"missing.dll").Text()), u"");
    EXPECT_NE(capture.DebugText().find(u"[ZQ] CryptQueryObject fail "), std::u16string::npos);
}

// What the trust call received, for the set-up checks.
struct SeenCall
{
    int calls = 0;
    // Starts at 1, so a null recorded later shows that the caller passed no window.
    void* window = reinterpret_cast<void*>(1);
    GUID action = {};
    WINTRUST_DATA data = {};
    WINTRUST_FILE_INFO file = {};
    // The path is copied out because the pointer belongs to the caller and is gone after the call.
    std::wstring path;
    long answer = 0;
};
// Global because the recording function is a plain function pointer and has nowhere else to keep
// state.
SeenCall sSeen;

long RecordingVerifyTrust(void* window, void* action, void* trustData)
{
    ++sSeen.calls;
    sSeen.window = window;
    sSeen.action = *static_cast<GUID*>(action);
    // The structure is copied by value, and the file info only when the union holds a file, so the
    // checks can read both after the call has returned.
    sSeen.data = *static_cast<WINTRUST_DATA*>(trustData);
    if (sSeen.data.dwUnionChoice == WTD_CHOICE_FILE && sSeen.data.pFile != nullptr)
    {
        sSeen.file = *sSeen.data.pFile;
        sSeen.path = sSeen.data.pFile->pcwszFilePath;
    }
    // The preset answer becomes the verdict that HasValidSignature sees.
    return sSeen.answer;
}

// Installs the recording trust call for one test.
class RecordedTrust
{
public:
    // SetVerifyTrustFunction returns the function it replaces; the destructor puts that function
    // back so later tests reach the earlier call.
    explicit RecordedTrust(long answer) : mPrevious(SetVerifyTrustFunction(&RecordingVerifyTrust))
    {
        // Each installation starts from a clean record.
        sSeen = SeenCall();
        sSeen.answer = answer;
    }
    RecordedTrust(const RecordedTrust&) = delete;
    RecordedTrust& operator=(const RecordedTrust&) = delete;
    ~RecordedTrust()
    {
        SetVerifyTrustFunction(mPrevious);
    }

private:
    VerifyTrustFunction mPrevious;
};

TEST_F(CodeSignature, TrustCallSetUp)
{
    // An answer of 0 is success, so the signed file passes.
    RecordedTrust recorded(0);
    EXPECT_TRUE(HasValidSignature(mSigned.Text()));
    ASSERT_EQ(sSeen.calls, 1);
    GUID expected = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    EXPECT_EQ(std::memcmp(&sSeen.action, &expected, sizeof expected), 0);
    EXPECT_EQ(sSeen.window, nullptr) << "no window";
    EXPECT_EQ(sSeen.data.cbStruct, sizeof(WINTRUST_DATA));
    EXPECT_EQ(sSeen.data.dwUIChoice, static_cast<DWORD>(WTD_UI_NONE));
    EXPECT_EQ(sSeen.data.fdwRevocationChecks, static_cast<DWORD>(WTD_REVOKE_NONE));
    EXPECT_EQ(sSeen.data.dwProvFlags, static_cast<DWORD>(WTD_REVOCATION_CHECK_NONE));
    EXPECT_EQ(sSeen.data.dwUnionChoice, static_cast<DWORD>(WTD_CHOICE_FILE));
    EXPECT_EQ(sSeen.data.dwStateAction, static_cast<DWORD>(WTD_STATEACTION_AUTO_CACHE));
    EXPECT_EQ(sSeen.file.cbStruct, sizeof(WINTRUST_FILE_INFO));
    EXPECT_EQ(sSeen.file.hFile, nullptr);
    EXPECT_EQ(sSeen.file.pgKnownSubject, nullptr);
    EXPECT_EQ(sSeen.path, std::wstring(AsWide(mSigned.Text())));

    EXPECT_FALSE(HasValidSignature(u"")) << "no call for an empty path";
    EXPECT_EQ(sSeen.calls, 1);
}

TEST_F(CodeSignature, EveryVerificationErrorFails)
{
    // Three error codes and a plain 1: any nonzero answer must count as a failure.
    for (long answer : {static_cast<long>(TRUST_E_NOSIGNATURE), static_cast<long>(TRUST_E_BAD_DIGEST),
                        static_cast<long>(CERT_E_UNTRUSTEDROOT), 1L})
    {
        RecordedTrust recorded(answer);
        EXPECT_FALSE(HasValidSignature(mSigned.Text())) << std::hex << answer;
    }
    // The seam is gone again: the real call answers.
    EXPECT_EQ(SetVerifyTrustFunction(nullptr), SetVerifyTrustFunction(nullptr));
}

TEST_F(CodeSignature, SystemVerification)
{
    // Installed before any check so that the signed fixture's chain ends at a trusted root, and
    // removed again when the test ends.
    TrustedTestRoot root;
    EXPECT_TRUE(HasValidSignature(mSigned.Text()));
    // The positive check runs everywhere; under Wine the negative verdicts are only reported in
    // the skip message, not asserted.
    if (Testing::IsRunningUnderWine())
        GTEST_SKIP() << "Wine's WinVerifyTrust does not validate (unsigned file accepted: "
                     << HasValidSignature(mUnsigned.Text())
                     << ", missing file accepted: " << HasValidSignature(mFolder.Join(u"missing.dll").Text())
                     << "); the negative verdicts are covered through the trust-call seam only";
    EXPECT_FALSE(HasValidSignature(mUnsigned.Text()));
    // One flipped byte no longer matches the signed digest, so real verification must reject the
    // tampered copy.
    EXPECT_FALSE(HasValidSignature(mTampered.Text()));
    EXPECT_FALSE(HasValidSignature(mFolder.Join(u"missing.dll").Text()));
}

} // namespace
} // namespace Nimbo
