// Recovery: every change that a killed run can leave behind beside or in a
// record file, with one entry point for every opener. Three cases:
//   the redo record  NAME-EXT.FWJ of a locked change (recfile/held.h)
//   the relink journal  NAME.FWJ of a balance (recfile/journal.h)
//   a partial record  at the end of the file (an append that failed)
// and three modes: a writer finishes them under the lock; fwadmin check
// reports them without writing; a reader without write access reads the
// file as the finished change leaves it, in memory only.
// Design: doc/architecture.md ("Recovery"); formats: doc/file-formats.md.
#pragma once

#include <cstdint>
#include <string>

#include "recfile/journal.h"  // JournalPath
#include "recfile/recfile.h"
#include "recfile/redo.h"     // RedoJournalPath

namespace fw {

enum class RecoveryMode {
  // A writer: finishes what is whole, drops what is cut short or crafted,
  // cuts a partial record. Under f's lock: when the caller does not hold
  // it, it is taken quietly only when something is there, and a lock that
  // cannot be had leaves it all to the run that holds it.
  kFinish,
  // Says what is there and what finishing would do; writes nothing. The
  // caller holds f's lock, so that a live change's journal is not taken for
  // one left behind.
  kReport,
  // A reader: what finishing would write is laid over the reads of f until
  // it is closed (recfile/held.h ReadAsFinished); nothing is written. A
  // partial record is left alone (no count includes it).
  kReadFinished,
};

// The cases Recover looks at.
enum LeftBehind : uint8_t {
  kRedoRecord = 1,
  kRelinkJournal = 2,
  kPartialRecord = 4,
  kEverythingLeftBehind = 7,
  // With kRedoRecord: a record of a change of two files (the entry file's
  // with the description file's) is finished for the lead file alone when
  // no partner is given. Without it such a record is left for an opener of
  // both files.
  kPairAlone = 8,
};

enum class JournalOutcome {
  kNone,       // no journal (or a cleared redo record)
  kFinished,   // whole: written to the file (kReport: would be; kReadFinished: read so)
  kDropped,    // cut short, damaged or not something a change makes: the file was not touched
  kOvertaken,  // the file was changed since (or no longer fits): nothing written
};

struct RecoveryReport {
  JournalOutcome redo = JournalOutcome::kNone;
  // The partner's part of a record of a change of two files.
  JournalOutcome partnerRedo = JournalOutcome::kNone;
  JournalOutcome relink = JournalOutcome::kNone;
  // A partial record at the end (kFinish: cut), and its bytes.
  int64_t partialBytes = 0;
  // kFinish when f was not locked: the lock was held by another run.
  bool lockRefused = false;
  // Why a redo record or relink journal was dropped (for a note).
  std::string note;
  // Something was left behind: a redo record or a relink journal that is
  // not cleared, or a partial record.
  bool Any() const {
    return redo != JournalOutcome::kNone || relink != JournalOutcome::kNone || partialBytes != 0;
  }
};

// The one entry point: looks at the cases in `what` for the open file f,
// in this order (redo record, relink journal, partial record), in `mode`.
// `partner`: the open partner of f for a record of a change of two files
// (locked inside f's lock, as the lock order has it).
RecoveryReport Recover(RecordFile& f, RecoveryMode mode, uint8_t what = kEverythingLeftBehind,
                       RecordFile* partner = nullptr);
// Whether f's redo journal holds a record of a change of two files that
// waits for an opener of both (looked at without a lock).
bool PairedRecordWaits(RecordFile& f);

// What every open of a record file does about a redo record left behind
// (installed by recfile/engine.h): kFinish unless set otherwise. A run that
// must not write (fwadmin check) sets kReport, which does nothing on open;
// a reader without write access sets kReadFinished.
void SetRecoveryOnOpen(RecoveryMode mode);
// The open step itself: Recover(f, mode on open, kRedoRecord).
void RecoverOnOpen(RecordFile& f);

}  // namespace fw
