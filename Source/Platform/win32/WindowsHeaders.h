// The Windows system header as the engine includes it. <windows.h> turns
// DeleteFile, CopyFile, MoveFile and CreateDirectory into macros for its own
// A/W functions; the engine has functions of those names (Platform/File.h),
// so the macros are dropped here. Windows code calls the W functions by their
// full names (DeleteFileW ...).
#pragma once

#include <windows.h>

#undef DeleteFile
#undef CopyFile
#undef MoveFile
#undef CreateDirectory
