// Text out of the process without files: the debugger output and the
// console.
#pragma once

#include "Base/Types.h"

namespace Nimbo
{

// One piece of text to the debugger (Windows) or to standard error.
void DebugOutput(const _char* text);

// Console output for the console log sink: the text, then a line break when
// asked, then every output stream flushed.
void WriteConsoleText(const _char* text, bool newline);

} // namespace Nimbo
