/*
 * Implements File and the PlatformFile helpers on POSIX. File keeps a file descriptor in its
 * integer handle. Its System* read and write calls loop over short transfers, so one call moves
 * everything up to the end of the file. Paths arrive in UTF-16 with "\\" and reach the system
 * through ToSystemPath. Opening for writing first restores a missing owner-write bit, to mirror
 * the Windows read-only attribute. Directory listing skips "." and "..", and classifies each entry
 * with lstat so that a link to a folder is told apart from a real folder.
 */
#include "Platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "Common/Assert.h"
#include "Common/StringFormatter.h"
#include "Platform/posix/FdOwner.h"
#include "Platform/posix/PosixText.h"

namespace Nimbo
{

namespace
{
// Undoes the widening done when a descriptor is stored in mHandle.
int Descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}

// The counterpart of the Windows read-only attribute: no write permission
// for the owner.
void ClearReadOnly(const std::string& native)
{
    struct stat status;
    // The owner-write bit is added only to a regular file that lacks it; all other permission bits
    // are kept as they are.
    if (::stat(native.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0)
        ::chmod(native.c_str(), status.st_mode | S_IWUSR);
}
} // namespace

void File::Close()
{
    if (mHandle != kNoHandle)
    {
        ::close(Descriptor(mHandle));
        mHandle = kNoHandle;
    }
}

bool File::Create(const _char* path)
{
    Close();
    // An empty path fails before any folder is created.
    if (WideString::TextLength(path) == 0)
        return false;
    // Missing parent folders are created first; if that fails, the failure shows up as open
    // failing below.
    WideString folder = StringFormatter::GetDirectory(path, true);
    if (!folder.IsEmpty())
        CreateDirectoryTree(folder.Text());

    std::string native = ToSystemPath(path);
    ClearReadOnly(native);

    // O_TRUNC empties an existing file, and the 0666 mode is further narrowed by the process
    // umask. O_CLOEXEC keeps the descriptor out of programs this process executes.
    int descriptor = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    mHandle = descriptor;
    return true;
}

bool File::OpenRead(const _char* path)
{
    return OpenExisting(path, false);
}

bool File::OpenReadWrite(const _char* path)
{
    return OpenExisting(path, true);
}

bool File::OpenExisting(const _char* path, bool write)
{
    Close();
    if (WideString::TextLength(path) == 0)
        return false;
    std::string native = ToSystemPath(path);
    if (write)
        ClearReadOnly(native);
    // FdOwner closes the descriptor on each early return below; Release hands it to mHandle only
    // on success.
    FdOwner descriptor(::open(native.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC));
    if (!descriptor)
        return false;
    struct stat status;
    // Opening a directory read-only can succeed, so fstat rejects directories to keep File to
    // files.
    if (::fstat(descriptor.Get(), &status) != 0 || S_ISDIR(status.st_mode))
        return false;
    mHandle = descriptor.Release();
    return true;
}

namespace
{
// Loops over short transfers so that a disk file behaves as on Windows, where
// one call moves everything up to the end of the file. `call(offset, count)`
// moves up to `count` bytes starting `offset` bytes into the caller's range.
template <typename Call> bool TransferAll(int count, int& done, Call call)
{
    // done counts the bytes moved, also when a later call fails. EINTR retries without progress. A
    // zero result, the end of the file, ends the loop with success and a short done: asking for
    // 100 bytes with 60 left gives done 60 and true.
    done = 0;
    while (done < count)
    {
        ssize_t moved = call(done, static_cast<std::size_t>(count - done));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return false;
        if (moved == 0)
            break;
        done += static_cast<int>(moved);
    }
    return true;
}

bool PositionFits(_qword position, int count)
{
    // The last byte's offset must fit a signed 64-bit off_t. For count 10, any position above
    // INT64_MAX - 10 is refused before pread could see an overflowed offset.
    return position <= static_cast<_qword>(INT64_MAX) - static_cast<_qword>(count);
}
} // namespace

bool File::SystemRead(void* buffer, int count, int& done)
{
    return TransferAll(count, done, [&](int offset, std::size_t left) {
        return ::read(Descriptor(mHandle), static_cast<char*>(buffer) + offset, left);
    });
}

bool File::SystemWrite(const void* buffer, int count, int& done)
{
    return TransferAll(count, done, [&](int offset, std::size_t left) {
        return ::write(Descriptor(mHandle), static_cast<const char*>(buffer) + offset, left);
    });
}

bool File::SystemReadAt(_qword position, void* buffer, int count, int& done)
{
    // done is set here so that it is defined when PositionFits refuses and TransferAll never runs.
    done = 0;
    return PositionFits(position, count) && TransferAll(count, done, [&](int offset, std::size_t left) {
               return ::pread(Descriptor(mHandle), static_cast<char*>(buffer) + offset, left,
                              static_cast<off_t>(position + static_cast<_qword>(offset)));
           });
}

bool File::SystemWriteAt(_qword position, const void* buffer, int count, int& done)
{
    done = 0;
    return PositionFits(position, count) && TransferAll(count, done, [&](int offset, std::size_t left) {
               return ::pwrite(Descriptor(mHandle), static_cast<const char*>(buffer) + offset, left,
                               static_cast<off_t>(position + static_cast<_qword>(offset)));
           });
}

bool File::SystemReadScatterAt(_qword position, const FileSegment* segments, int count, _qword& done)
{
    done = 0;
    // Up to kBatch segments per call, starting part-way into the first one
    // after a short transfer.
    constexpr int kBatch = 1024; // the least IOV_MAX POSIX allows
    iovec vectors[kBatch];
    int first = 0;
    std::size_t into = 0; // bytes of segments[first] already filled
    while (first < count)
    {
        int used = 0;
        _qword asked = 0;
        for (int i = first; i < count && used < kBatch; ++i)
        {
            const std::size_t skip = i == first ? into : 0;
            // Segments with nothing left to fill, either empty or the first one already complete,
            // are skipped, so no zero-length vectors reach preadv.
            if (static_cast<std::size_t>(segments[i].mCount) == skip)
                continue;
            vectors[used].iov_base = static_cast<char*>(segments[i].mBuffer) + skip;
            vectors[used].iov_len = static_cast<std::size_t>(segments[i].mCount) - skip;
            asked += vectors[used].iov_len;
            ++used;
        }
        if (used == 0)
            break;
        // Applies the same overflow check to the whole batch, from the current read position.
        if (position + done > static_cast<_qword>(INT64_MAX) - asked)
            return false;
        const ssize_t moved = ::preadv(Descriptor(mHandle), vectors, used, static_cast<off_t>(position + done));
        if (moved < 0 && errno == EINTR)
            continue;
        if (moved < 0)
            return false;
        if (moved == 0)
            break; // the end of the file
        done += static_cast<_qword>(moved);
        // Move on past what arrived.
        std::size_t left = static_cast<std::size_t>(moved);
        // Example: segments of 4 and 6 bytes with 7 bytes moved. The first segment is consumed
        // (left becomes 3), first becomes 1 and into becomes 3, so the next call starts 3 bytes
        // into the second segment.
        while (first < count && left >= static_cast<std::size_t>(segments[first].mCount) - into)
        {
            left -= static_cast<std::size_t>(segments[first].mCount) - into;
            ++first;
            into = 0;
        }
        into += left;
    }
    return true;
}

_qword File::Size() const
{
    if (!IsOpen())
        return 0;
    struct stat status;
    if (::fstat(Descriptor(mHandle), &status) != 0)
        return 0;
    return static_cast<_qword>(status.st_size);
}

_qword File::Tell() const
{
    if (!IsOpen())
        return 0;
    off_t position = ::lseek(Descriptor(mHandle), 0, SEEK_CUR);
    // A failed lseek also reads as position 0.
    return position < 0 ? 0 : static_cast<_qword>(position);
}

bool File::Seek(_qword position)
{
    // A position above INT64_MAX would turn negative as an off_t, so it is refused.
    if (!IsOpen() || position > static_cast<_qword>(INT64_MAX))
        return false;
    return ::lseek(Descriptor(mHandle), static_cast<off_t>(position), SEEK_SET) >= 0;
}

bool File::SetSize(_qword size)
{
    if (!IsOpen() || size > static_cast<_qword>(INT64_MAX))
        return false;
    return ::ftruncate(Descriptor(mHandle), static_cast<off_t>(size)) == 0;
}

bool FileExists(const _char* path)
{
    struct stat status;
    // A directory does not count as an existing file; an empty path is false without a system
    // call.
    return WideString::TextLength(path) > 0 && ::stat(ToSystemPath(path).c_str(), &status) == 0 &&
           !S_ISDIR(status.st_mode);
}

bool DirectoryExists(const _char* path)
{
    struct stat status;
    return WideString::TextLength(path) > 0 && ::stat(ToSystemPath(path).c_str(), &status) == 0 &&
           S_ISDIR(status.st_mode);
}

namespace PlatformFile
{

bool CreateSingleDirectory(const _char* path)
{
    // The 0777 mode is narrowed by the umask; the call fails when the parent is missing or the
    // path already exists.
    return ::mkdir(ToSystemPath(path).c_str(), 0777) == 0;
}

bool RemoveEmptyDirectory(const _char* path)
{
    return ::rmdir(ToSystemPath(path).c_str()) == 0;
}

bool DeleteSingleFile(const _char* path)
{
    return ::unlink(ToSystemPath(path).c_str()) == 0;
}

bool CopySingleFile(const _char* source, const _char* target)
{
    std::string from = ToSystemPath(source);
    std::string to = ToSystemPath(target);
    FdOwner input(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input)
        return false;
    struct stat sourceStatus;
    struct stat targetStatus;
    // Copying a file onto itself would empty it before reading (Windows
    // refuses this case too).
    if (::fstat(input.Get(), &sourceStatus) != 0 || S_ISDIR(sourceStatus.st_mode) ||
        (::stat(to.c_str(), &targetStatus) == 0 && targetStatus.st_dev == sourceStatus.st_dev &&
         targetStatus.st_ino == sourceStatus.st_ino))
        return false;
    ClearReadOnly(to);
    // A new target gets the source's permission bits, narrowed by the umask. O_CREAT ignores the
    // mode when the file exists, so an existing target keeps its own bits.
    FdOwner output(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, sourceStatus.st_mode & 0777));
    if (!output)
        return false;
    bool ok = true;
    char block[65536];
    for (;;)
    {
        ssize_t got = ::read(input.Get(), block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
        {
            // A read of 0 is the end of the file and means success; a negative result is a
            // failure.
            ok = got == 0;
            break;
        }
        for (ssize_t put = 0; put < got && ok;)
        {
            ssize_t written = ::write(output.Get(), block + put, static_cast<std::size_t>(got - put));
            if (written < 0 && errno == EINTR)
                continue;
            // A write that moves 0 bytes counts as a failure, so the inner loop cannot spin
            // forever.
            ok = written > 0;
            put += written > 0 ? written : 0;
        }
        if (!ok)
            break;
    }
    // A write error can surface only when the file is closed.
    if (::close(output.Release()) != 0)
        ok = false;
    return ok;
}

bool MoveSingleFile(const _char* source, const _char* target)
{
    // rename replaces an existing target in one step and fails across file systems.
    return ::rename(ToSystemPath(source).c_str(), ToSystemPath(target).c_str()) == 0;
}

_qword FreeBytesAvailable(const _char* folder)
{
    struct statvfs status;
    if (::statvfs(ToSystemPath(folder).c_str(), &status) != 0)
        return 0;
    // f_bavail counts the blocks available to unprivileged users, in units of f_frsize: 1000
    // blocks of 4096 bytes give 4096000. Any failure gives 0.
    return static_cast<_qword>(status.f_bavail) * static_cast<_qword>(status.f_frsize);
}

namespace
{
// lstat first: a symbolic link is classified by what it points to only to
// tell a folder link from a file link, and is never taken for the folder.
EntryKind KindOf(const std::string& native)
{
    struct stat status;
    // A missing entry, or any other lstat failure, is reported as File.
    if (::lstat(native.c_str(), &status) != 0)
        return EntryKind::File;
    if (S_ISDIR(status.st_mode))
        return EntryKind::Folder;
    // The second stat follows the link, so a dangling link, or a link to a file, stays File.
    if (S_ISLNK(status.st_mode) && ::stat(native.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        return EntryKind::FolderLink;
    return EntryKind::File;
}
} // namespace

bool ListDirectory(const _char* path, void (*callback)(const _char* name, EntryKind kind, void* context), void* context)
{
    std::string folder = ToSystemPath(path);
    DirectoryStream directory(::opendir(folder.c_str()));
    if (!directory)
        return false;
    while (dirent* entry = ::readdir(directory.Get()))
    {
        const char* name = entry->d_name;
        // Skips exactly "." and ".."; other names that begin with a dot are listed.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        WideString wide = FromSystemText(name);
        // Each entry is classified by its full path, one lstat per name, and reaches the callback
        // in the order readdir returns.
        callback(wide.Text(), KindOf(folder + "/" + name), context);
    }
    return true;
}

bool IsFolderLink(const _char* path)
{
    std::string native = ToSystemPath(path);
    // A trailing "/" would make lstat look through the link.
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return KindOf(native) == EntryKind::FolderLink;
}

bool RemoveFolderLink(const _char* path)
{
    // unlink removes the link itself and never the folder behind it. Trailing slashes are stripped
    // for the same reason as in IsFolderLink.
    std::string native = ToSystemPath(path);
    while (native.size() > 1 && native.back() == '/')
        native.pop_back();
    return ::unlink(native.c_str()) == 0;
}

} // namespace PlatformFile

} // namespace Nimbo
