// Text at the POSIX system boundary: the system takes UTF-8 and "/" as folder
// separator, the program uses UTF-16 and "\\".
#pragma once

#include <string>

#include "Common/Types.h"
#include "Common/WideString.h"

namespace Nimbo
{

std::string ToSystemText(const _char* text);
// As ToSystemText, with every "\\" turned into "/".
std::string ToSystemPath(const _char* path);
WideString FromSystemText(const char* text);

} // namespace Nimbo
