// The basic types live with the OS primitives, the lowest layer; every layer
// above sees them under this name too.
#pragma once

#include "Base/Types.h"
