#include "Platform/CompressedFile.h"

#include "Common/StringFormatter.h"
#include "Platform/File.h"

namespace Nimbo
{

namespace
{

struct FileReader
{
    File* mFile;
    static bool Read(void* data, void* buffer, int* count)
    {
        return static_cast<FileReader*>(data)->mFile->Read(buffer, *count, count);
    }
};

struct FileWriter
{
    File* mFile;
    static bool Write(void* data, const void* buffer, int* count)
    {
        return static_cast<FileWriter*>(data)->mFile->Write(buffer, *count);
    }
};

} // namespace

bool IsCompressedFile(const _char* path)
{
    File file;
    if (!file.OpenRead(path))
        return false;
    _byte header[kCompressedHeaderSize];
    return file.Read(header, kCompressedHeaderSize) && IsCompressed(header, kCompressedHeaderSize);
}

bool DecompressFileInPlace(const _char* path)
{
    if (!IsCompressedFile(path))
        return true;

    // Read-write, so that a file we could not replace is refused before any
    // work is done.
    File source;
    if (!source.OpenReadWrite(path) || source.Size() >= (static_cast<_qword>(1) << 31))
        return false;
    WideString temporary = StringFormatter::FormatString(u"%ls.tmp", path);
    File target;
    if (!target.Create(temporary.Text()))
        return false;

    FileReader reader = {&source};
    FileWriter writer = {&target};
    bool done = DecompressStream(&FileReader::Read, &reader, &FileWriter::Write, &writer);
    source.Close();
    target.Close();
    // Moving over the original replaces it in one step; deleting it first
    // would leave only the temporary file if the move then failed.
    if (done)
        done = MoveFile(temporary.Text(), path);
    if (!done)
        DeleteFile(temporary.Text());
    return done;
}

} // namespace Nimbo
