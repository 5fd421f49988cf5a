// Locked changes made whole. While a record file is locked, every write to
// it is held in memory (reads under the lock see it) and goes to the file at
// the last Unlock, in the order it was made, commits included. A change that
// makes more than one write is first written as one redo record (its codec:
// recfile/redo.h) to the file's redo journal beside it, then to the file,
// and the record is then cleared by one small write over its magic; the
// journal file is kept for the next change and removed when the file is
// closed. When no journal can be written (a full disk, or a journal name
// that is a link or a file this run did not create), the change goes out
// without one, as before. A record left behind by a killed run is the
// recovery unit's (recfile/recovery.h).
// Design: doc/architecture.md ("The record-file stack"); format:
// doc/file-formats.md ("The redo record of a locked change").
#pragma once

#include <cstdint>
#include <vector>

#include "recfile/transfer.h"

namespace fw {

// Outermost Lock: from now on the file's writes are held.
void BeginHeldWrites(BinaryFile& file);
// Outermost Unlock (after the cache): the held writes go to the file.
void EndHeldWrites(BinaryFile& file);
// Forgets held writes without writing them (a file opened or closed
// while no lock is counted).
void DiscardHeldWrites(BinaryFile& file);

// One change of two files: until the lead file's outermost Unlock, the
// partner's held writes (the partner locked inside the lead's lock, and
// kept locked until then) go out with the lead's, under one redo record in
// the lead's journal ("FWR2" followed by the partner's record): the
// partner's writes first, then the lead's. Ends with that write-back.
void JoinHeldWrites(BinaryFile& lead, BinaryFile& partner);

// Closing the file: this run's mark comes off the redo journal it kept,
// which is returned still open (handle -1: it kept none); the holding of
// the file is forgotten.
BinaryFile LetGoOfRedoJournal(BinaryFile& file);
// Under the record file's lock: removes a redo journal that no run keeps
// open (none has its mark on it).
void RemoveRedoJournalIfUnused(BinaryFile& journal);
// Forgets everything held for the file, overlay included.
void ForgetHeldWrites(BinaryFile& file);

// Lays bytes over every read of the file until it is closed, never writing
// them: a reader without write access sees a change that a killed run left
// behind as finished.
void ReadAsFinished(BinaryFile& file, int64_t position, const std::vector<uint8_t>& bytes);

// Writes back what is held and lets the file's writes through to the disk
// until it ends (a relink with its own journal and syncs, the finishing of
// a journal); then holding resumes while the lock lasts.
class DirectWrites {
 public:
  explicit DirectWrites(BinaryFile& file);
  ~DirectWrites();
  DirectWrites(const DirectWrites&) = delete;
  DirectWrites& operator=(const DirectWrites&) = delete;

 private:
  BinaryFile& file_;
  bool resume_ = false;
};

}  // namespace fw
