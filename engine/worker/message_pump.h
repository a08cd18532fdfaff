#pragma once
#include <functional>

namespace pixreel {

// The engine links no GUI toolkit; a front end installs a function that
// dispatches the calling thread's pending messages (one or all of them) and
// returns true while more may be pending. A quit request it meets is only
// noted (NoteTerminateRequest), never acted on inside a wait.
using TPumpOneMessageHook = std::function<bool()>;

void SetMessagePump(TPumpOneMessageHook Hook);
// Dispatches pending messages; false when there were none (or no pump).
bool PumpOneMessage();
// Repeats PumpOneMessage until it returns false (bounded, so that a source
// that posts endlessly cannot hold the caller).
void PumpMessages();

// The application's terminate flag: set when a quit request was noted.
void NoteTerminateRequest();
bool TerminateRequested();
void ClearTerminateRequest();

}  // namespace pixreel
