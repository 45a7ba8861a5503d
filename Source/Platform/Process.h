// Starting other programs. The launcher never waits for them.
#pragma once

#include "Common/Types.h"

namespace Nimbo
{

// Starts the command line (program and arguments; on Windows the text goes to
// CreateProcessA in the system code page, on other systems it is split into
// arguments with StringFormatter::SplitCommandLine) in `workingFolder`, or in
// the current folder when that is empty. No handles are inherited and no busy
// cursor is shown. Each text may take at most 1023 bytes in the system code
// page; a longer one is refused rather than cut. True when the process was
// created.
bool StartProcess(const _char* commandLine, const _char* workingFolder);

} // namespace Nimbo
