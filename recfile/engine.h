// The record-file engine as a whole: its start-up and its reset for tests.
// The top of the record-file stack: it joins the record file to the
// recovery that every open runs. Design: doc/architecture.md ("The
// record-file stack").
#pragma once

namespace fw {

// Engine start-up (registers ExitReport) and reset for tests: the shared
// state cleared, every open finishing a redo record left behind.
void StartRecordEngine();
void ResetRecordEngine();

}  // namespace fw
