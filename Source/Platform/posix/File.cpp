#include "Platform/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Common/Assert.h"
#include "Common/StringFormatter.h"
#include "Platform/posix/PosixText.h"

namespace Nimbo
{

namespace
{
int Descriptor(std::intptr_t handle)
{
    return static_cast<int>(handle);
}
} // namespace

File::File(File&& other) noexcept : mHandle(other.mHandle)
{
    other.mHandle = kNoHandle;
}

File& File::operator=(File&& other) noexcept
{
    if (this != &other)
    {
        Close();
        mHandle = other.mHandle;
        other.mHandle = kNoHandle;
    }
    return *this;
}

File::~File()
{
    Close();
}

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
    if (WideString::TextLength(path) == 0)
        return false;
    WideString folder = StringFormatter::GetDirectory(path, true);
    if (!folder.IsEmpty())
        CreateDirectoryTree(folder.Text());

    std::string native = ToSystemPath(path);
    struct stat status;
    if (::stat(native.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0)
        ::chmod(native.c_str(), status.st_mode | S_IWUSR);

    int descriptor = ::open(native.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (descriptor < 0)
        return false;
    mHandle = descriptor;
    return true;
}

bool File::OpenRead(const _char* path)
{
    Close();
    if (WideString::TextLength(path) == 0)
        return false;
    int descriptor = ::open(ToSystemPath(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    struct stat status;
    if (::fstat(descriptor, &status) != 0 || S_ISDIR(status.st_mode))
    {
        ::close(descriptor);
        return false;
    }
    mHandle = descriptor;
    return true;
}

bool File::Read(void* buffer, int count, int* outCount)
{
    if (outCount != _null)
        *outCount = 0;
    if (!IsOpen() || count < 0)
        return false;
    if (count == 0)
        return true;
    if (!NIMBO_ASSERT(buffer != _null))
        return false;
    int done = 0;
    while (done < count)
    {
        ssize_t got =
            ::read(Descriptor(mHandle), static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        done += static_cast<int>(got);
    }
    if (outCount != _null)
    {
        *outCount = done;
        return true;
    }
    return done == count;
}

bool File::Write(const void* buffer, int count, int* outCount)
{
    if (outCount != _null)
        *outCount = 0;
    if (!IsOpen() || count < 0)
        return false;
    if (count == 0)
        return true;
    if (!NIMBO_ASSERT(buffer != _null))
        return false;
    int done = 0;
    bool failed = false;
    while (done < count)
    {
        ssize_t put = ::write(Descriptor(mHandle), static_cast<const char*>(buffer) + done,
                              static_cast<std::size_t>(count - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
        {
            failed = put < 0;
            break;
        }
        done += static_cast<int>(put);
    }
    if (outCount != _null)
    {
        *outCount = done;
        return !failed;
    }
    return done == count;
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

bool FileExists(const _char* path)
{
    struct stat status;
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

bool ListDirectory(const _char* path, void (*callback)(const _char* name, bool isFolder, void* context), void* context)
{
    std::string folder = ToSystemPath(path);
    DIR* directory = ::opendir(folder.c_str());
    if (directory == _null)
        return false;
    while (dirent* entry = ::readdir(directory))
    {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        struct stat status;
        std::string full = folder + "/" + name;
        bool isFolder = ::lstat(full.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
        WideString wide = FromSystemText(name);
        callback(wide.Text(), isFolder, context);
    }
    ::closedir(directory);
    return true;
}

} // namespace PlatformFile

} // namespace Nimbo
