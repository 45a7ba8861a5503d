// Zip archives: a PKZIP package read whole into memory. Opening reads every
// file entry through minizip's unzip API (from the caller's bytes, through
// memory I/O callbacks) into a memory archive; from then on the archive
// behaves like a MemArchive: streams are MemStreams named by the stored name,
// and writes and removes change the copy in memory only (the package itself
// is never rewritten).
//
// What opening accepts:
// - stored and deflated entries; directory entries (names ending in "/") are
//   passed over;
// - entry names as canonical names: "/" becomes "\\", "." and empty
//   components are dropped, lower case as every archive name. Names that
//   would climb out of the package (a ".." component, a leading separator, a
//   drive or any ":") are logged and skipped; the rest of the package loads;
// - each item's digest is the MD5 of its bytes.
// Anything that keeps an entry from being read byte-exact fails the whole
// open, and the archive stays empty: a damaged or truncated package, a CRC
// mismatch, an encrypted entry, another compression method, an entry whose
// data does not match its stated size, a size that does not fit in memory,
// entries whose data overlap.
//
// Memory: an entry's buffer grows with the bytes really produced, so a forged
// size in the directory costs nothing; every byte produced comes from that
// entry's own compressed data, which no other entry may share.
#pragma once

#include "Storage/MemArchive.h"

namespace Nimbo
{

class ZipArchive : public MemArchive
{
public:
    ZipArchive(StorageCore* core, const _char* mountName, const _char* category);

    // Reads a package from memory; the bytes are not kept.
    bool OpenPackage(const void* data, _qword size);
    // Reads the package file whole, then OpenPackage.
    bool OpenPackageFile(const _char* path);

    int GetType() const override
    {
        return kZipArchive;
    }
};

} // namespace Nimbo
