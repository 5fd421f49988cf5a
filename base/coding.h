// Little-endian field codecs and the length-prefixed string type of every
// stored text field.
// Format: doc/file-formats.md (the table of common field types: PString).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace fw {

// A length-prefixed string of fixed capacity N. A value that is too long is
// cut to the capacity; a stored length byte is never trusted beyond it.
template <size_t N>
struct PString {
  static_assert(N <= 255, "PString capacity is at most 255");
  uint8_t len = 0;
  char chars[N] = {};

  PString() = default;
  PString(std::string_view s) { Assign(s); }  // NOLINT(implicit)
  void Assign(std::string_view s) {
    len = static_cast<uint8_t>(s.size() > N ? N : s.size());
    std::memcpy(chars, s.data(), len);
  }
  size_t size() const { return len > N ? N : len; }
  bool empty() const { return size() == 0; }
  std::string str() const { return std::string(chars, size()); }
  std::string_view view() const { return std::string_view(chars, size()); }
  static constexpr size_t capacity() { return N; }
  // Stored form: length byte then N bytes.
  void Load(const uint8_t* field) {
    len = field[0] > N ? N : field[0];
    std::memcpy(chars, field + 1, N);
  }
  void Store(uint8_t* field) const {
    field[0] = static_cast<uint8_t>(size());
    std::memcpy(field + 1, chars, N);
  }
};

// Reads a stored PString field of capacity `cap` (length byte bounded).
std::string LoadPString(const uint8_t* field, size_t cap);
// Writes `s` cut to `cap` as a stored PString field; bytes beyond the text
// are left as they were.
void StorePString(uint8_t* field, size_t cap, std::string_view s);

// Little-endian field access for on-disk views.
inline int32_t GetI32(const uint8_t* p) {
  return static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 |
                              uint32_t(p[3]) << 24);
}
inline void PutI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  p[0] = uint8_t(u);
  p[1] = uint8_t(u >> 8);
  p[2] = uint8_t(u >> 16);
  p[3] = uint8_t(u >> 24);
}
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void PutU16(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline int16_t GetI16(const uint8_t* p) { return static_cast<int16_t>(GetU16(p)); }
inline void PutI16(uint8_t* p, int16_t v) { PutU16(p, static_cast<uint16_t>(v)); }

// The base of the typed record views (FileEntryView, AreaRecordView, ...):
// a view wraps the bytes of one stored record and reads and writes its
// fields by name; the field offsets stay inside the view. Byte is uint8_t
// for a view that reads and writes, const uint8_t for one that only reads
// (its setters do not exist). A view owns nothing and checks no bounds: the
// buffer must hold the fields that are used.
template <typename Byte>
class RecordBytes {
 public:
  static_assert(std::is_same_v<std::remove_const_t<Byte>, uint8_t>);
  static constexpr bool kWritable = !std::is_const_v<Byte>;
  explicit RecordBytes(Byte* bytes) : p_(bytes) {}
  Byte* data() const { return p_; }

 protected:
  uint8_t U8(int at) const { return p_[at]; }
  void SetU8(int at, uint8_t v) const requires kWritable { p_[at] = v; }
  uint16_t U16(int at) const { return GetU16(p_ + at); }
  void SetU16(int at, uint16_t v) const requires kWritable { PutU16(p_ + at, v); }
  int16_t I16(int at) const { return GetI16(p_ + at); }
  void SetI16(int at, int16_t v) const requires kWritable { PutI16(p_ + at, v); }
  int32_t I32(int at) const { return GetI32(p_ + at); }
  void SetI32(int at, int32_t v) const requires kWritable { PutI32(p_ + at, v); }
  uint32_t U32(int at) const { return static_cast<uint32_t>(GetI32(p_ + at)); }
  void SetU32(int at, uint32_t v) const requires kWritable { PutI32(p_ + at, static_cast<int32_t>(v)); }
  // A stored PString of capacity `cap`: the length byte is bounded by it.
  std::string Text(int at, size_t cap) const { return LoadPString(p_ + at, cap); }
  void SetText(int at, size_t cap, std::string_view s) const requires kWritable {
    StorePString(p_ + at, cap, s);
  }

 private:
  Byte* p_;
};

}  // namespace fw
