// The wchar_t view of program text lives with the OS primitives (Base); the
// Windows halves of the platform services see it under this name too.
#pragma once

#include "Base/win32/WinText.h"
