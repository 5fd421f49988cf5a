// A DOS service wrapper that forwards every call to another implementation
// (the Linux host by default). Wrappers derive from it and override single
// calls: the test build's fault layer, and the tests' counting and capturing
// wrappers.
#pragma once

#include "host/dos.h"

namespace fw {

// Hands each DosServices call to one inner implementation, so a derived wrapper overrides just the
// calls it wants to change and inherits the rest. An override that still wants the real effect
// calls the same method on inner_. The interface's methods with a default body are forwarded too,
// since those defaults would otherwise replace what the inner service does. Calls that the inner
// service makes on itself do not come back through the wrapper.
class ForwardingDos : public DosServices {
 public:
  // Keeps a reference without owning it, so the inner service must outlive the wrapper. The
  // default is the Linux host itself, not whatever Dos() returns; to stack on another wrapper,
  // pass that one in.
  explicit ForwardingDos(DosServices& inner = LinuxDos()) : inner_(inner) {}
  int Open(const std::string& p, int& h, bool ro) override { return inner_.Open(p, h, ro); }
  int Create(const std::string& p, int& h) override { return inner_.Create(p, h); }
  // The inherited body would probe with Open and then call Create; forwarding keeps the inner
  // service's create-if-absent a single step.
  int CreateNew(const std::string& p, int& h) override { return inner_.CreateNew(p, h); }
  int OpenOwn(const std::string& p, int& h, bool ro) override { return inner_.OpenOwn(p, h, ro); }
  int CreateTemp(int& h) override { return inner_.CreateTemp(h); }
  int Close(int h) override { return inner_.Close(h); }
  int Read(int h, int64_t pos, void* b, uint32_t n) override { return inner_.Read(h, pos, b, n); }
  bool ReadsFromMemory(int h) override { return inner_.ReadsFromMemory(h); }
  int Write(int h, int64_t pos, const void* b, uint32_t n) override {
    return inner_.Write(h, pos, b, n);
  }
  int ReadStream(int h, void* b, uint32_t n, uint32_t& got) override {
    return inner_.ReadStream(h, b, n, got);
  }
  int FileSize(int h, int64_t& s) override { return inner_.FileSize(h, s); }
  int Truncate(int h, int64_t s) override { return inner_.Truncate(h, s); }
  int Delete(const std::string& p) override { return inner_.Delete(p); }
  int Rename(const std::string& a, const std::string& b) override { return inner_.Rename(a, b); }
  int MakeDirectory(const std::string& p) override { return inner_.MakeDirectory(p); }
  std::string FullPath(const std::string& p) override { return inner_.FullPath(p); }
  int LockRegion(int h, bool u, int64_t o, int64_t l) override {
    return inner_.LockRegion(h, u, o, l);
  }
  // Without this the inherited body would turn a shared request into LockRegion, and readers of
  // one region would shut each other out.
  int LockRegionShared(int h, bool u, int64_t o, int64_t l) override {
    return inner_.LockRegionShared(h, u, o, l);
  }
  int Commit(int h) override { return inner_.Commit(h); }
  int GetFileStamp(int h, uint32_t& s) override { return inner_.GetFileStamp(h, s); }
  int SetFileStamp(int h, uint32_t s) override { return inner_.SetFileStamp(h, s); }
  int FindFirst(const std::string& p, uint8_t a, SearchRec& r) override {
    return inner_.FindFirst(p, a, r);
  }
  int FindNext(SearchRec& r) override { return inner_.FindNext(r); }
  DosDate GetDate() override { return inner_.GetDate(); }
  DosTime GetTime() override { return inner_.GetTime(); }
  std::string GetEnv(const std::string& n) override { return inner_.GetEnv(n); }
  int DosVersion() override { return inner_.DosVersion(); }
  int CurrentDrive() override { return inner_.CurrentDrive(); }
  uint32_t BiosTicks() override { return inner_.BiosTicks(); }
  void SleepTicks(int t) override { inner_.SleepTicks(t); }
  void YieldSlice() override { inner_.YieldSlice(); }
  int StdoutWrite(const void* d, size_t n) override { return inner_.StdoutWrite(d, n); }
  int StdoutFlush() override { return inner_.StdoutFlush(); }
  bool StdoutIsTerminal() override { return inner_.StdoutIsTerminal(); }
  bool ConsoleReadLine(size_t c, bool e, std::string& l) override { return inner_.ConsoleReadLine(c, e, l); }
  int64_t LargestFreeBlock() override { return inner_.LargestFreeBlock(); }
  int64_t TotalFreeMemory() override { return inner_.TotalFreeMemory(); }

 protected:
  // Protected so that derived wrappers can reach the wrapped service directly.
  DosServices& inner_;
};

}  // namespace fw
