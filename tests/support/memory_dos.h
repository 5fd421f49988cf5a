// A DOS service layer whose files live in memory: for fuzz targets and
// in-process tests that run the readers millions of times and must not pay
// for a file system call (or leave anything behind) each time. Paths are
// compared case-blind with '\' and '/' alike; there are no folders (a
// pattern's folder part must match the file's). Standard output is dropped,
// the clock stands still and sleeps return at once; locks always succeed
// (one process). Clear() forgets every file and handle.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/dos.h"
#include "host/dos_forwarding.h"

namespace fw::test {

// Names and handles both share ownership of a File. Deleting or renaming only touches the name, so
// an open handle goes on reading and writing the same bytes, and the File dies with its last
// owner. A handle is its slot in handles_ plus kFirstHandle, and positions_ has one entry for each
// slot.
class MemoryDos : public ForwardingDos {
 public:
  struct File {
    std::string bytes;
    uint32_t stamp = 0;
  };

  // The stamp new files get and the clock shows (2026-01-02 03:04:06).
  static constexpr uint32_t kStamp = (uint32_t((2026 - 1980) << 9 | 1 << 5 | 2) << 16) |
                                     uint32_t(3 << 11 | 4 << 5 | 3);

  // The two handle vectors must be emptied together, as a slot number indexes both. Handle numbers
  // start at kFirstHandle again afterwards.
  void Clear() {
    files_.clear();
    handles_.clear();
    positions_.clear();
  }

  // Puts a whole file in place (replacing one of that name).
  void Put(const std::string& path, std::string bytes, uint32_t stamp = kStamp) {
    // A new File takes over the name, so a handle opened earlier keeps the old bytes. Create
    // differs: it empties the existing File in place, and handles already open on it see that.
    auto f = std::make_shared<File>();
    f->bytes = std::move(bytes);
    f->stamp = stamp;
    files_[Key(path)] = std::move(f);
  }
  // Every file's bytes by path (a snapshot), and a file system made of
  // such a snapshot again.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& [name, f] : files_) out[name] = f->bytes;
    return out;
  }
  // A snapshot holds bytes alone: restored files get kStamp whatever stamp they had, and open
  // handles are gone.
  void Restore(const std::map<std::string, std::string>& files) {
    Clear();
    for (const auto& [name, bytes] : files) Put(name, bytes);
  }
  // The file's bytes, or nullptr when there is none.
  const std::string* Get(const std::string& path) const {
    // The pointer leads into the live file, so later writes show through it. It must not be used
    // once the file has been replaced, deleted or cleared away, unless an open handle still keeps
    // it.
    auto it = files_.find(Key(path));
    return it == files_.end() ? nullptr : &it->second->bytes;
  }

  int Open(const std::string& path, int& handle, bool) override {
    handle = -1;
    auto it = files_.find(Key(path));
    if (it == files_.end()) return kDosFileNotFound;
    handle = NewHandle(it->second);
    return handle < 0 ? kDosTooManyOpenFiles : kDosOk;
  }
  int Create(const std::string& path, int& handle) override {
    handle = -1;
    // The lookup adds an empty pointer for a new name, which the next line fills. An existing File
    // is kept and emptied.
    auto& f = files_[Key(path)];
    if (!f) f = std::make_shared<File>();
    f->bytes.clear();
    f->stamp = kStamp;
    handle = NewHandle(f);
    return handle < 0 ? kDosTooManyOpenFiles : kDosOk;
  }
  // Memory has no links: a new file where none is, an own file as Open.
  int CreateNew(const std::string& path, int& handle) override {
    if (files_.count(Key(path)) != 0) return kDosFileExists;
    return Create(path, handle);
  }
  int OpenOwn(const std::string& path, int& handle, bool readOnly) override {
    return Open(path, handle, readOnly);
  }
  int CreateTemp(int& handle) override {
    // The file gets no name, so its handle is the only owner: Close frees it, and neither Files
    // nor FindFirst shows it.
    auto f = std::make_shared<File>();
    f->stamp = kStamp;
    handle = NewHandle(f);
    return handle < 0 ? kDosTooManyOpenFiles : kDosOk;
  }
  int Close(int handle) override {
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    // The slot is emptied but not removed, as erasing it would renumber the handles behind it.
    // NewHandle fills it again later.
    handles_[size_t(handle - kFirstHandle)].reset();
    return kDosOk;
  }
  int Read(int handle, int64_t position, void* buffer, uint32_t count) override {
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    if (position < 0) return kDosShortRead;
    const size_t size = f->bytes.size();
    // A start past the end is pulled back to the end, so the subtraction below cannot wrap. With
    // 10 bytes in the file, a read of 4 at 8 copies 2 and reports a short read; at 20 it copies
    // none and reports the same.
    const size_t at = size_t(position) < size ? size_t(position) : size;
    const size_t n = size - at < count ? size - at : count;
    if (n > 0) std::memcpy(buffer, f->bytes.data() + at, n);
    return n == count ? kDosOk : kDosShortRead;
  }
  int Write(int handle, int64_t position, const void* buffer, uint32_t count) override {
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    // The check comes before the resize, so a wild offset cannot claim memory; a refused write
    // changes nothing. A write that ends exactly at 16 MiB still passes.
    if (position < 0 || position + int64_t(count) > kMaxFileSize) return kDosShortWrite;
    const size_t end = size_t(position) + count;
    // A gap between the old end and the position reads as zeros. Even a write of no bytes extends
    // the file up to its position, while a write inside the file leaves its length alone.
    if (f->bytes.size() < end) f->bytes.resize(end, '\0');
    if (count > 0) std::memcpy(f->bytes.data() + position, buffer, count);
    return kDosOk;
  }
  // Handle 0 (standard input) is always at its end.
  int ReadStream(int handle, void* buffer, uint32_t count, uint32_t& got) override {
    got = 0;
    if (handle == 0) return kDosOk;
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    // This position belongs to stream reads only; Read and Write take theirs as an argument and do
    // not move it.
    size_t& at = positions_[size_t(handle - kFirstHandle)];
    // The file may have been emptied through Create since the last call, leaving the position
    // beyond its end, hence the test before subtracting. The end is reported as success with got
    // at 0, unlike the short read of Read.
    const size_t left = at < f->bytes.size() ? f->bytes.size() - at : 0;
    got = uint32_t(left < count ? left : count);
    if (got > 0) std::memcpy(buffer, f->bytes.data() + at, got);
    at += got;
    return kDosOk;
  }
  int FileSize(int handle, int64_t& size) override {
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    size = int64_t(f->bytes.size());
    return kDosOk;
  }
  int Delete(const std::string& path) override {
    return files_.erase(Key(path)) > 0 ? kDosOk : kDosFileNotFound;
  }
  int Rename(const std::string& from, const std::string& to) override {
    auto it = files_.find(Key(from));
    if (it == files_.end()) return kDosFileNotFound;
    // The pointer is copied before the erase, which would otherwise free the File. Erasing the old
    // name before setting the new one also lets a rename to the same name keep the file. A file
    // already at the target loses its name.
    auto f = it->second;
    files_.erase(it);
    files_[Key(to)] = std::move(f);
    return kDosOk;
  }
  int MakeDirectory(const std::string&) override { return kDosOk; }
  std::string FullPath(const std::string& path) override { return Key(path); }
  int LockRegion(int handle, bool, int64_t, int64_t) override {
    return At(handle) != nullptr ? kDosOk : kDosInvalidHandle;
  }
  int Commit(int handle) override { return At(handle) != nullptr ? kDosOk : kDosInvalidHandle; }
  int GetFileStamp(int handle, uint32_t& stamp) override {
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    stamp = f->stamp;
    return kDosOk;
  }
  int SetFileStamp(int handle, uint32_t stamp) override {
    File* f = At(handle);
    if (f == nullptr) return kDosInvalidHandle;
    f->stamp = stamp;
    return kDosOk;
  }
  int FindFirst(const std::string& pattern, uint8_t, SearchRec& rec) override {
    rec = SearchRec{};
    const std::string key = Key(pattern);
    const size_t cut = key.rfind('/');
    // For "data\*.dat" the folder is "DATA/" and the mask "*.DAT". A file "DATA/SUB/A.DAT" passes
    // the folder test, but its leaf still holds a slash, so it is skipped.
    const std::string folder = cut == std::string::npos ? "" : key.substr(0, cut + 1);
    const std::string mask = key.substr(folder.size());
    for (const auto& [name, f] : files_) {
      if (name.compare(0, folder.size(), folder) != 0) continue;
      const std::string leaf = name.substr(folder.size());
      if (leaf.find('/') != std::string::npos || !Matches(mask, leaf)) continue;
      // The matches are copied into the record at once, so files may be deleted or added while the
      // caller walks the result with FindNext.
      rec.found.push_back({leaf, int64_t(f->bytes.size()), f->stamp});
    }
    return FindNext(rec);
  }
  int FindNext(SearchRec& rec) override {
    if (rec.next >= rec.found.size()) return kDosNoMoreFiles;
    const SearchRec::Item& item = rec.found[rec.next++];
    rec.name = item.name;
    rec.size = item.size;
    rec.stamp = item.stamp;
    return kDosOk;
  }

  DosDate GetDate() override { return DosDate{2026, 1, 2, 5}; }
  // The same moment as kStamp, whose low five bits count steps of two seconds: 3 there is 6
  // seconds here.
  DosTime GetTime() override { return DosTime{3, 4, 6, 0}; }
  std::string GetEnv(const std::string& name) override {
    auto it = env.find(name);
    return it == env.end() ? "" : it->second;
  }
  int DosVersion() override { return 50; }
  int CurrentDrive() override { return 3; }
  uint32_t BiosTicks() override { return 200000; }
  void SleepTicks(int) override {}
  void YieldSlice() override {}
  int StdoutWrite(const void*, size_t) override { return 0; }
  int StdoutFlush() override { return 0; }
  bool StdoutIsTerminal() override { return false; }
  bool ConsoleReadLine(size_t, bool, std::string&) override { return false; }
  int64_t LargestFreeBlock() override { return 65519; }
  int64_t TotalFreeMemory() override { return 64LL * 1024 * 1024; }

  std::map<std::string, std::string> env;

 private:
  // DOS keeps handles 0 to 4 for its standard devices; At refuses them, and ReadStream answers 0
  // itself.
  static constexpr int kFirstHandle = 5;
  static constexpr size_t kMaxHandles = 64;
  static constexpr int64_t kMaxFileSize = 16 * 1024 * 1024;

  // Patterns and names both pass through here, so Matches can compare plain characters. The drive
  // goes before the "./" prefixes, turning "c:.\data\x" into "DATA/X". Files on different drives
  // therefore share one name space, and ".." is not resolved.
  static std::string Key(const std::string& path) {
    std::string k = path;
    for (char& c : k) {
      if (c == '\\') c = '/';
      if (c >= 'a' && c <= 'z') c = char(c - 0x20);
    }
    if (k.size() > 2 && k[1] == ':') k.erase(0, 2);
    while (k.compare(0, 2, "./") == 0) k.erase(0, 2);
    return k;
  }
  // DOS-style match of a leaf name: '*' any run, '?' any one character.
  static bool Matches(const std::string& mask, const std::string& name) {
    // On a mismatch the latest star takes one more character and matching resumes behind it; star
    // is its place in the mask, mark the end of its run. With "*.DAT" and "A.B.DAT" the first dot
    // fits, B does not fit D, and the star grows until it covers "A.B".
    size_t m = 0, n = 0, star = std::string::npos, mark = 0;
    while (n < name.size()) {
      if (m < mask.size() && (mask[m] == '?' || mask[m] == name[n])) {
        ++m;
        ++n;
      } else if (m < mask.size() && mask[m] == '*') {
        star = m++;
        mark = n;
      } else if (star != std::string::npos) {
        m = star + 1;
        n = ++mark;
      } else {
        return false;
      }
    }
    while (m < mask.size() && (mask[m] == '*' || mask[m] == '.')) ++m;
    // Stars and dots left in the mask may stand for nothing, so "README.*" finds "README". A '?'
    // left over fails, as it needs a character.
    return m == mask.size();
  }
  int NewHandle(std::shared_ptr<File> f) {
    for (size_t i = 0; i < handles_.size(); ++i) {
      if (!handles_[i]) {
        handles_[i] = std::move(f);
        // Without the reset, stream reads of the new file would start where the slot's former file
        // stopped.
        positions_[i] = 0;
        return kFirstHandle + int(i);
      }
    }
    if (handles_.size() >= kMaxHandles) return -1;
    handles_.push_back(std::move(f));
    positions_.push_back(0);
    return kFirstHandle + int(handles_.size() - 1);
  }
  // Gives nullptr both for a number out of range and for a closed slot, so callers need one test.
  // The pointer does not keep the File alive.
  File* At(int handle) {
    if (handle < kFirstHandle || size_t(handle - kFirstHandle) >= handles_.size()) return nullptr;
    return handles_[size_t(handle - kFirstHandle)].get();
  }

  std::map<std::string, std::shared_ptr<File>> files_;
  std::vector<std::shared_ptr<File>> handles_;
  std::vector<size_t> positions_;  // of ReadStream
};

}  // namespace fw::test
