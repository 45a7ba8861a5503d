/*
 * Finds, fetches, verifies and loads the game loader module. ChooseInstallFolder fixes the file
 * path. PrepareLoader either accepts a local file or an existing file whose digest matches, or
 * starts a download. PollLoaderDownload, called from the idle loop, moves through the primary and
 * alternative addresses on stalls or digest mismatches, then writes the file. CheckLoaderFile
 * accepts the file by signer or by an allow-listed digest, LoadLoaderModule binds its exports
 * under a per-module guard, and every step shares the LoaderState singleton.
 */
#include "game/LoaderPackage.h"

#include "Platform/win32/WindowsHeaders.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "game/LoaderSettings.h"

#include "Common/BlockList.h"
#include "Common/Digest.h"
#include "Common/LoaderPackage.h"
#include "Common/Log.h"
#include "Common/StringEncoding.h"
#include "Common/StringFormatter.h"
#include "Common/TextReader.h"
#include "Platform/File.h"
#include "Platform/FileDigest.h"
#include "Platform/System.h"
#include "Platform/WebTransfer.h"
#include "Platform/WorkerThread.h"
#include "Platform/win32/CodeSignature.h"
#include "Platform/win32/EmbeddedResource.h"
#include "Platform/win32/WinText.h"

namespace Nimbo
{

const _char kLoaderFileName[] = u"nimbo3d.lod";
// Appended to every request URL, including those built on an alternative host.
const _char kLoaderAddressQuery[] = u"?pv=10004";

namespace
{

const _char kLocalBackslash[] = u"local:\\\\";
const _char kLocalSlash[] = u"local://";
// Both local prefixes are eight characters long, so the path starts at the same offset after
// either one.
constexpr int kLocalPrefixLength = 8;

WideString JoinPath(const WideString& folder, const _char* name)
{
    WideString path = folder;
    // A separator is added only between a non-empty folder and the name: "C:\x" and "a" give
    // "C:\x\a", while an empty folder gives just "a".
    if (!path.IsEmpty() && path.Text()[path.Length() - 1] != u'\\')
        path.AppendChar(u'\\');
    path.Append(name);
    return path;
}

DWORD Now()
{
    LoaderHooks& hooks = GetLoaderHooks();
    return hooks.mTick ? hooks.mTick() : ::GetTickCount();
}

bool DigestTextsEqual(const WideString& first, const WideString& second)
{
    // Lengths are compared first, so texts of different length never match.
    return first.Length() == second.Length() && first.Compare(second.Text(), false) == 0;
}

// The folder named by install.inf when it exists as a folder; "" otherwise.
WideString ReadInstallInfo(const WideString& perUser)
{
    ByteBuffer bytes;
    if (!ReadWholeFile(JoinPath(perUser, u"install.inf").Text(), bytes))
        return WideString();
    TextReader reader(bytes);
    // The whole file is one folder path; a path that no longer exists as a folder is ignored, so a
    // new folder gets chosen.
    WideString named = reader.ReadRest();
    if (named.IsEmpty() || !DirectoryExists(named.Text()))
        return WideString();
    return named;
}

WideString PerUserFolder(const WideString& appName)
{
    LoaderHooks& hooks = GetLoaderHooks();
    const WideString profile = hooks.mProfileFolder ? hooks.mProfileFolder() : GetUserProfileFolder();
    if (profile.IsEmpty())
        return WideString();
    // Example: profile P and app A give "P\nimbo\A"; an unreadable profile gives "".
    return StringFormatter::FormatString(u"%ls\\nimbo\\%ls", profile.Text(), appName.Text());
}

long long FreeMegabytes(const WideString& root)
{
    LoaderHooks& hooks = GetLoaderHooks();
    if (hooks.mFreeMegabytes)
        return hooks.mFreeMegabytes(root);
    // Bytes to whole megabytes, rounded down; a hook can replace the disk query in tests.
    return static_cast<long long>(GetFreeDiskSpace(root.Text()) / 1048576u);
}

// Whether the module file names a certificate table (an embedded
// Authenticode signature) in its optional header. Every offset is checked
// against the bytes read.
bool CarriesSignature(const _byte* bytes, std::size_t size)
{
    if (bytes == nullptr)
        size = 0;
    auto read32 = [&](std::size_t offset, std::uint32_t& value) {
        // Checking offset > size first keeps size - offset from wrapping, so offsets read from the
        // file cannot point past the buffer.
        if (offset > size || size - offset < 4)
            return false;
        value = static_cast<std::uint32_t>(bytes[offset]) | (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
                (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
                (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
        return true;
    };
    // Needs the "MZ" header; the 32-bit value at 0x3C gives the offset of the PE signature.
    if (size < 64 || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;
    std::uint32_t header = 0, signature = 0;
    if (!read32(0x3C, header) || !read32(header, signature) || signature != 0x00004550u)
        return false;
    // The optional header follows the 4-byte signature and the 20-byte file header.
    const std::size_t optional = static_cast<std::size_t>(header) + 24;
    if (optional + 2 > size)
        return false;
    const unsigned magic = bytes[optional] | (bytes[optional + 1] << 8);
    // The data directories follow the fixed part: 96 bytes (PE32) or 112
    // (PE32+); the certificate table is entry 4, 8 bytes each.
    std::size_t directories = 0;
    if (magic == 0x10B)
        directories = optional + 96;
    else if (magic == 0x20B)
        directories = optional + 112;
    else
        return false;
    std::uint32_t count = 0, address = 0, length = 0;
    // The directory count is the field just before the directories, and entry 4 exists only when
    // it exceeds 4. Example: headers at 0x80 with a PE32 magic put the directories at 0xF8, the
    // count at 0xF4 and the certificate entry at 0x118. A non-zero address and length count as
    // carrying a signature.
    if (!read32(directories - 4, count) || count <= 4)
        return false;
    if (!read32(directories + 4 * 8, address) || !read32(directories + 4 * 8 + 4, length))
        return false;
    return address != 0 && length != 0;
}

// The file's size and last write time, to tell whether it changed.
bool FileStamp(const WideString& path, unsigned long long& size, unsigned long long& written)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(AsWide(path.Text()), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return false;
    // Both values are joined from their 32-bit halves into 64 bits.
    size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    written = (static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
              data.ftLastWriteTime.dwLowDateTime;
    return true;
}

// The first bytes of a file, where a module's headers are (a header placed
// further in reads as unsigned, and an unsigned loader must then have an
// accepted digest).
bool ReadFileHead(const WideString& path, std::vector<_byte>& head)
{
    File file;
    if (!file.OpenRead(path.Text()))
        return false;
    // At most 4096 bytes are read; a shorter file yields a shorter head.
    head.resize(4096);
    int count = 0;
    if (!file.Read(head.data(), static_cast<int>(head.size()), &count) || count < 0)
        return false;
    head.resize(static_cast<std::size_t>(count));
    return true;
}

bool ContainsDigest(const std::vector<Digest128>& digests, const Digest128& digest)
{
    for (const Digest128& accepted : digests)
        if (accepted == digest)
            return true;
    return false;
}

bool ContainsName(const std::vector<WideString>& names, const WideString& name)
{
    // An empty name never matches, so a signature that fails validation (empty signer) is always
    // rejected.
    if (name.IsEmpty())
        return false;
    for (const WideString& accepted : names)
        if (accepted == name)
            return true;
    return false;
}

WideString RejectionText(const _char* text)
{
    WideString status(text);
    // The support address from the settings completes each rejection message shown on the loading
    // screen.
    status += GetLoaderSettings().mSupportAddress;
    return status;
}

} // namespace

Digest128 LoaderFileDigest(const WideString& path)
{
    // The same unchanged file is not read twice between the look for an
    // existing loader and the checks before loading it.
    LoaderState& state = GetLoaderState();
    unsigned long long size = 0, written = 0;
    // Without a stamp the file is hashed and the cache is left as it is.
    if (!FileStamp(path, size, written))
        return FileDigest(path.Text());
    if (state.mDigestKnown && state.mDigestPath == path && state.mDigestSize == size && state.mDigestWritten == written)
        return state.mDigest;
    state.mDigest = FileDigest(path.Text());
    unsigned long long sizeAfter = 0, writtenAfter = 0;
    // The result is marked reusable only if the stamp is unchanged after hashing, so a file
    // written while it was being read is hashed again next time.
    state.mDigestKnown = FileStamp(path, sizeAfter, writtenAfter) && sizeAfter == size && writtenAfter == written;
    state.mDigestPath = path;
    state.mDigestSize = size;
    state.mDigestWritten = written;
    return state.mDigest;
}

LoaderState& GetLoaderState()
{
    static LoaderState state;
    return state;
}

LoaderHooks& GetLoaderHooks()
{
    static LoaderHooks hooks;
    return hooks;
}

void ResetLoaderHooks()
{
    GetLoaderHooks() = LoaderHooks();
}

WideString& LocalLoaderPath()
{
    static WideString path;
    return path;
}

void SetLoaderSource(const WideString& address, const WideString& digestText)
{
    LoaderState& state = GetLoaderState();
    state.mAddress = address;
    state.mDigestText = digestText;
}

bool ChooseInstallFolder(const WideString& appName, int sizeMegabytes, bool useCurrentPath)
{
    LoaderState& state = GetLoaderState();
    WideString folder;
    // The current folder is used when there is no app name or when it is asked for; no install.inf
    // is written in that case.
    if (appName.IsEmpty() || useCurrentPath)
    {
        folder = GetCurrentFolder();
    }
    else
    {
        const WideString perUser = PerUserFolder(appName);
        if (perUser.IsEmpty())
        {
            Trace(u"[MC] The profile folder cannot be read; the loader has no install folder");
            return false;
        }
        // A folder already recorded in install.inf wins. Whatever is chosen is written back
        // afterwards; a failed write only logs, and the folder is still used.
        folder = ReadInstallInfo(perUser);
        if (folder.IsEmpty())
        {
            // The per-user folder is used if C: has more than sizeMegabytes free. Otherwise the
            // first drive from D to Z with more free space is used, and failing that the per-user
            // folder again. Example: 500 wanted, with C: at 300, D: at 200 and E: at 800, gives
            // "E:\nimbo\<app>".
            const long long hint = sizeMegabytes;
            if (FreeMegabytes(u"C:\\") > hint)
            {
                folder = perUser;
            }
            else
            {
                for (_char drive = u'D'; drive <= u'Z' && folder.IsEmpty(); ++drive)
                {
                    const _char root[] = {drive, u':', u'\\', 0};
                    if (FreeMegabytes(root) > hint)
                        folder = StringFormatter::FormatString(u"%ls\\nimbo\\%ls", WideString(root, 2).Text(),
                                                               appName.Text());
                }
                if (folder.IsEmpty())
                    folder = perUser;
            }
        }
        // UTF-16 units, no terminator.
        if (!CreateDirectoryTree(perUser.Text()) ||
            !WriteWholeFile(JoinPath(perUser, u"install.inf").Text(), folder.Text(),
                            folder.Length() * static_cast<int>(sizeof(_char))))
            Trace(u"[MC] install.inf cannot be written in %ls", perUser.Text());
    }
    if (folder.IsEmpty() || !CreateDirectoryTree(folder.Text()) || !SetCurrentFolder(folder.Text()))
    {
        Trace(u"[MC] The install folder %ls cannot be entered", folder.Text());
        return false;
    }
    const WideString current = GetCurrentFolder();
    // The path is built on the folder as the system now reports it, falling back to the chosen
    // text.
    state.mFilePath = JoinPath(current.IsEmpty() ? folder : current, kLoaderFileName);
    return true;
}

bool WriteEmbeddedLoader(const WideString& name, bool force, const WideString& folder, bool unpack, WideString* target)
{
    // The target takes the name's last component only: a package name
    // never places a file anywhere but in the loader folder.
    const int backslash = name.FindLastChar(u'\\');
    const int slash = name.FindLastChar(u'/');
    // The cut falls after the last separator of either kind, so "pkg/sub\x.lod" gives "x.lod"; a
    // name with no separator is used whole.
    const int cut = backslash > slash ? backslash : slash;
    const WideString fileName(name.Text() + cut + 1);
    if (fileName.IsEmpty() || fileName == u"." || fileName == u".." || folder.IsEmpty())
    {
        Trace(u"[MC] No loader file name in \"%ls\"", name.Text());
        return false;
    }
    const WideString path = JoinPath(folder, fileName.Text());
    // target receives the path even when writing later fails.
    if (target != nullptr)
        *target = path;
    // An existing file is kept unless force is set; its content is not checked here.
    if (FileExists(path.Text()) && !force)
        return true;
    ByteBuffer package;
    if (!LoadEmbeddedResource(nullptr, name.Text(), package))
    {
        Trace(u"[MC] No embedded loader package %ls", name.Text());
        return false;
    }
    // When asked, the package is unpacked before it is written; a failure at any step logs and
    // returns false.
    if ((unpack && !UnpackLoaderPackage(package)) || !CreateDirectoryTree(folder.Text()) ||
        !WriteWholeFile(path.Text(), package.Data(), package.Size()))
    {
        Trace(u"[MC] Failed to create loader file %ls", path.Text());
        return false;
    }
    return true;
}

bool PrepareLoader(HWND host)
{
    LoaderState& state = GetLoaderState();
    state.mHostWindow = host;
    state.mTopWindow = host != nullptr ? ::GetAncestor(host, GA_ROOT) : nullptr;
    if (state.mFilePath.IsEmpty())
        return false;

    if (state.mAddress.StartsWith(kLocalBackslash) || state.mAddress.StartsWith(kLocalSlash))
    {
        // A local: address naming an existing file is used in place, skipping both the digest
        // comparison and the download; CheckLoaderFile still runs before it is loaded.
        const WideString local(state.mAddress.Text() + kLocalPrefixLength);
        if (!local.IsEmpty() && FileExists(local.Text()))
        {
            state.mFilePath = local;
            StoreProgress(&state.mProgress, 1.0f);
            return true;
        }
    }

    const int slash = state.mFilePath.FindLastChar(u'\\');
    // The loader folder is created before the existence check, so a download can later write into
    // it.
    if (slash > 0)
        CreateDirectoryTree(WideString(state.mFilePath.Text(), slash).Text());
    // An existing file that matches the expected digest text is ready at once. Anything else,
    // missing or different, starts a download and returns false.
    if (FileExists(state.mFilePath.Text()) &&
        DigestTextsEqual(DigestText(LoaderFileDigest(state.mFilePath)), state.mDigestText))
    {
        StoreProgress(&state.mProgress, 1.0f);
        return true;
    }
    StartLoaderDownload();
    return false;
}

WideString LoaderAddressHost(const WideString& address)
{
    const _char* text = address.Text();
    // A scheme found at position 0 counts as none.
    const int scheme = address.Find(u"://");
    int start = 0;
    int end = 0;
    if (scheme > 0)
    {
        start = scheme + 3;
        end = start;
        while (text[end] != 0 && text[end] != u'/' && text[end] != u'?' && text[end] != u'#')
            ++end;
    }
    else
    {
        // No scheme: the first path segment that is not a scheme word.
        int position = 0;
        for (;;)
        {
            while (text[position] == u'/')
                ++position;
            if (text[position] == 0)
                return WideString();
            int segmentEnd = position;
            while (text[segmentEnd] != 0 && text[segmentEnd] != u'/')
                ++segmentEnd;
            // Segments starting with "http" are skipped, so "http:/h:81/p" gives "h"; a text with
            // no other segment gives "".
            if (WideString(text + position, segmentEnd - position).StartsWith(u"http"))
            {
                position = segmentEnd;
                continue;
            }
            start = position;
            end = segmentEnd;
            break;
        }
    }
    for (int i = start; i < end; ++i)
        if (text[i] == u':')
        {
            end = i;
            break;
        }
    // A user-info part ("name@host") is not the host.
    for (int i = end - 1; i >= start; --i)
        if (text[i] == u'@')
        {
            start = i + 1;
            break;
        }
    return WideString(text + start, end - start);
}

WideString LoaderRequestUrl(const WideString& address, const std::vector<WideString>& alternatives, int index)
{
    WideString url = address;
    if (index >= 1 && index <= static_cast<int>(alternatives.size()))
    {
        const WideString host = LoaderAddressHost(address);
        const int at = host.IsEmpty() ? -1 : url.Find(host.Text());
        if (at >= 0)
        {
            url.Remove(at, host.Length());
            url.Insert(at, alternatives[static_cast<std::size_t>(index - 1)].Text());
        }
    }
    url.Append(kLoaderAddressQuery);
    return url;
}

void StartLoaderDownload()
{
    LoaderState& state = GetLoaderState();
    if (!state.mClientMade)
    {
        // The web handle is made once until StopLoaderTransfers. Its Host header always names the
        // primary address's host, even when the URL uses an alternative.
        state.mClient = CreateWebHandle(false);
        state.mClientMade = true;
        const WideString host = LoaderAddressHost(state.mAddress);
        if (state.mClient != nullptr && !host.IsEmpty())
            AddHeader(state.mClient, StringFormatter::FormatString(u"Host: %ls", host.Text()).Text());
    }
    // Any earlier transfer is released before the buffer it wrote into is replaced.
    ReleaseWorker(state.mTransfer);
    state.mBuffer = ByteBuffer();
    StoreProgress(&state.mProgress, 0.0f);
    // The stall clock restarts with each new request.
    state.mRetryTiming = false;
    const WideString url = LoaderRequestUrl(state.mAddress, state.mAlternatives, state.mAddressIndex);
    LoaderHooks& hooks = GetLoaderHooks();
    if (hooks.mRequestStarted)
        hooks.mRequestStarted(url);
    state.mTransfer = DownloadToBuffer(url.Text(), &state.mBuffer, kWebOnWorker, 0, kWebRangeToEnd, state.mClient, u"",
                                       &state.mProgress);
    if (state.mTransfer == nullptr)
        Trace(u"[MC] The loader transfer of %ls cannot start", url.Text());
}

namespace
{

void NextAddress()
{
    LoaderState& state = GetLoaderState();
    const int count = static_cast<int>(state.mAlternatives.size()) + 1;
    // Cycles through the primary address and each alternative: with two alternatives, 0, 1, 2, 0.
    state.mAddressIndex = (state.mAddressIndex + 1) % count;
    StartLoaderDownload();
}

} // namespace

bool PollLoaderDownload()
{
    LoaderState& state = GetLoaderState();
    if (state.mModule != nullptr || state.mFilePath.IsEmpty() || state.mTransfer == nullptr || state.mStopped)
        return false;
    const float progress = ReadProgress(&state.mProgress);
    // Progress still at 0 counts as a stall. The first such poll starts the clock, and a later one
    // past kLoaderStallMilliseconds moves to the next address; any progress stops the clock.
    if (progress == 0.0f)
    {
        const DWORD now = Now();
        if (!state.mRetryTiming)
        {
            state.mRetryTiming = true;
            state.mRetryStart = now;
        }
        else if (now - state.mRetryStart > kLoaderStallMilliseconds)
        {
            NextAddress();
        }
        return false;
    }
    state.mRetryTiming = false;
    if (progress < 1.0f)
        return false;

    // Complete: the worker has finished with the buffer.
    ReleaseWorker(state.mTransfer);
    ByteBuffer bytes = std::move(state.mBuffer);
    const bool unpacked = UnpackLoaderPackage(bytes);
    // The package must unpack and its digest text must match the expected one; otherwise the next
    // address is tried and nothing is written.
    if (!unpacked ||
        !DigestTextsEqual(PackageDigestText(bytes.Data(), static_cast<std::size_t>(bytes.Size())), state.mDigestText))
    {
        Trace(u"[MC] The loader from address %d does not match its digest; trying the next address",
              state.mAddressIndex);
        NextAddress();
        return false;
    }
    if (FileExists(state.mFilePath.Text()) && !DeleteFile(state.mFilePath.Text()))
    {
        // The old loader is in use (another launcher runs it): write beside it.
        const int dot = state.mFilePath.FindLastChar(u'.');
        const int slash = state.mFilePath.FindLastChar(u'\\');
        const bool hasExtension = dot > slash;
        const WideString stem = hasExtension ? WideString(state.mFilePath.Text(), dot) : state.mFilePath;
        const WideString extension = hasExtension ? WideString(state.mFilePath.Text() + dot + 1) : WideString();
        // Example: "...\nimbo3d.lod" with thread id 0x1a2b becomes "...\nimbo3d-00001a2b.lod", and
        // mSideFile makes TearDownGame delete it. A path without an extension gets a trailing dot.
        state.mFilePath = StringFormatter::FormatString(
            u"%ls-%.8x.%ls", stem.Text(), static_cast<unsigned>(::GetCurrentThreadId()), extension.Text());
        state.mSideFile = true;
    }
    if (!WriteWholeFile(state.mFilePath.Text(), bytes.Data(), bytes.Size()))
    {
        Trace(u"[MC] Failed to create loader file %ls", state.mFilePath.Text());
        return false;
    }
    // Marks the file as fresh, so StartLoader deletes it if the checks reject it.
    state.mDownloaded = true;
    return true;
}

bool CheckLoaderFile(const WideString& path)
{
    LoaderState& state = GetLoaderState();
    const LoaderSettings& settings = GetLoaderSettings();
    std::vector<_byte> head;
    if (!ReadFileHead(path, head))
    {
        Trace(u"[MC] The loader file %ls cannot be read", path.Text());
        state.mStatus = RejectionText(u"Invalid loader, contact ");
        return false;
    }
    // Only the first 4096 bytes are inspected for a certificate table.
    if (CarriesSignature(head.data(), head.size()))
    {
        // A signed file needs a valid signature and a signer on the accepted list; it is then
        // accepted without a digest check.
        const WideString signer = HasValidSignature(path.Text()) ? GetSignerName(path.Text()) : WideString();
        if (!ContainsName(settings.mSigners, signer))
        {
            Trace(u"[MC] The loader's signature is not accepted (signer \"%ls\")", signer.Text());
            state.mStatus = RejectionText(u"Invalid signature of loader, contact ");
            return false;
        }
        return true;
    }
    // An unsigned file is accepted only when its digest is on the accepted list; a digest cached
    // by an earlier LoaderFileDigest call is reused if the file is unchanged.
    const Digest128 digest = LoaderFileDigest(path);
    if (!ContainsDigest(settings.mDigests, digest))
    {
        Trace(u"[MC] The loader's digest %ls is not accepted", DigestText(digest).Text());
        state.mStatus = RejectionText(u"Invalid loader, contact ");
        return false;
    }
    return true;
}

namespace
{

WideString GuardName(HMODULE module)
{
    // Keyed by the module's load address. Loading the same file again in this process returns the
    // same handle, so the guard is found set.
    return StringFormatter::FormatString(u"[NimboLoader-%llx]",
                                         static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(module)));
}

template <typename Function> bool Resolve(HMODULE module, const char* name, Function& function)
{
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (function == nullptr)
        Trace(u"[MC] The loader has no export %ls", Utf8ToWideString(name).Text());
    return function != nullptr;
}

} // namespace

bool LoadLoaderModule(const WideString& path)
{
    LoaderState& state = GetLoaderState();
    if (state.mModule != nullptr)
        return true;
    HMODULE module = ::LoadLibraryW(AsWide(path.Text()));
    if (module == nullptr)
    {
        Trace(u"[MC] The loader %ls cannot be loaded (%u)", path.Text(), static_cast<unsigned>(::GetLastError()));
        return false;
    }
    const WideString guard = GuardName(module);
    WideString existing;
    // A set guard means this module is already running here; the extra reference taken by
    // LoadLibraryW is dropped.
    if (GetEnvironmentString(guard.Text(), existing) && !existing.IsEmpty())
    {
        Trace(u"[MC] The loader is already running in this process (%ls)", existing.Text());
        ::FreeLibrary(module);
        return false;
    }
    // Guard and module are stored before the exports are resolved, so UnloadLoader clears both
    // when a resolve fails.
    SetEnvironmentString(guard.Text(), path.Text());
    state.mModule = module;
    LoaderExports& exports = state.mExports;
    bool complete = Resolve(module, "_NimboCreate", exports.mCreate);
    // Resolve runs first on each line, so every missing export is logged, not just the first.
    complete = Resolve(module, "_NimboDelete", exports.mDelete) && complete;
    complete = Resolve(module, "_NimboSetup", exports.mSetup) && complete;
    complete = Resolve(module, "_NimboUpdate", exports.mUpdate) && complete;
    complete = Resolve(module, "_NimboRender", exports.mRender) && complete;
    complete = Resolve(module, "_NimboMessage", exports.mMessage) && complete;
    // The progress export is optional and does not count toward completeness.
    exports.mProgress =
        reinterpret_cast<LoaderProgressFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "_NimboProgress")));
    if (!complete)
    {
        UnloadLoader();
        return false;
    }
    return true;
}

void UnloadLoader()
{
    LoaderState& state = GetLoaderState();
    if (state.mModule == nullptr)
        return;
    // A game that was never created has nothing to delete.
    if (state.mCreated && state.mExports.mDelete != nullptr)
        state.mExports.mDelete(state.mHostWindow);
    HMODULE module = state.mModule;
    // State is cleared before FreeLibrary, so nothing still points at the freed module's
    // functions.
    state.mModule = nullptr;
    state.mExports = LoaderExports();
    state.mCreated = false;
    SetEnvironmentString(GuardName(module).Text(), u"");
    ::FreeLibrary(module);
}

void StartBlockList()
{
    LoaderState& state = GetLoaderState();
    ReleaseWorker(state.mBlockTransfer);
    state.mBlockBuffer = ByteBuffer();
    StoreProgress(&state.mBlockProgress, 0.0f);
    const WideString& url = GetLoaderSettings().mBlockListUrl;
    // Without a URL no transfer starts; the progress stays 0, so PollBlockList does nothing.
    if (url.IsEmpty())
        return;
    state.mBlockTransfer = DownloadToBuffer(url.Text(), &state.mBlockBuffer, kWebOnWorker, 0, kWebRangeToEnd, nullptr,
                                            u"", &state.mBlockProgress);
}

void PollBlockList()
{
    LoaderState& state = GetLoaderState();
    if (state.mStopped || ReadProgress(&state.mBlockProgress) != 1.0f)
        return;
    // Progress goes back to 0, so a finished list is handled only once.
    StoreProgress(&state.mBlockProgress, 0.0f);
    ReleaseWorker(state.mBlockTransfer);
    const ByteBuffer list = std::move(state.mBlockBuffer);
    // Lists shorter than 16 bytes are ignored.
    if (list.Size() < 16)
        return;
    WideString message;
    // The current file is hashed directly here, not through the digest cache.
    if (!FindBlockListMatch(list.Data(), static_cast<std::size_t>(list.Size()), FileDigest(state.mFilePath.Text()),
                            message))
        return;
    Trace(u"[MC] The loader %ls is on the block list", state.mFilePath.Text());
    state.mStatus = message.IsEmpty() ? RejectionText(u"Illegle loader, contact ") : message;
    // On a match the loader is stopped and unloaded. Timer 1 restarts, so the loading screen is
    // drawn again with the list's message or the rejection text.
    state.mStopped = true;
    UnloadLoader();
    if (state.mHostWindow != nullptr)
        ::SetTimer(state.mHostWindow, 1, 100, nullptr);
}

void StopLoaderTransfers()
{
    LoaderState& state = GetLoaderState();
    ReleaseWorker(state.mTransfer);
    ReleaseWorker(state.mBlockTransfer);
    if (state.mClient != nullptr)
        FreeWebHandle(state.mClient);
    state.mClient = nullptr;
    // Clearing the flag makes the next download create a new web handle with its Host header.
    state.mClientMade = false;
}

void ResetLoaderState()
{
    // Transfers stop before their buffers are replaced below; the address index and alternatives
    // go back to the primary address alone.
    StopLoaderTransfers();
    UnloadLoader();
    LoaderState& state = GetLoaderState();
    state.mAddress = WideString();
    state.mDigestText = WideString();
    state.mFilePath = WideString();
    state.mSideFile = false;
    state.mDownloaded = false;
    StoreProgress(&state.mProgress, 0.0f);
    state.mBuffer = ByteBuffer();
    state.mRetryTiming = false;
    state.mRetryStart = 0;
    state.mAddressIndex = 0;
    state.mAlternatives.clear();
    state.mStatus = WideString();
    state.mStopped = false;
    state.mDigestKnown = false;
    StoreProgress(&state.mBlockProgress, 0.0f);
    state.mBlockBuffer = ByteBuffer();
    state.mHostWindow = nullptr;
    state.mTopWindow = nullptr;
}

} // namespace Nimbo
