// Which thread is the main thread.
#pragma once

namespace Nimbo
{

// The main thread is the one that creates the launcher's windows; it alone
// may use the scratch arena. Until SetMainThread is called, it is the first
// thread that used the engine (the engine context notes it, and so does
// IsMainThread).
void SetMainThread();
bool IsMainThread();
// Records the calling thread as main thread unless one is recorded already.
void NoteEngineThread();

} // namespace Nimbo
