#pragma once

// Version of launcher.exe, shown in the file properties.
#define NIMBO_VERSION_BINARY 0, 1, 0, 0
#define NIMBO_VERSION_TEXT "0.1.0.0"
