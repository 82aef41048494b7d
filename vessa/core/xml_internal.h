// What the XML family's model, parser, writer and file forms share: making
// text records, the entity rules on raw bytes and the growable output buffer.
#pragma once
#include "vessa/core/xml.h"

#include "vessa/core/str_ops_internal.h"

#include <cstring>

namespace vessa::xml {

using vessa::str::Rec;

inline Rec*& rec(UTF8STR_*& h) { return *reinterpret_cast<Rec**>(&h); }
inline const Rec* rec(UTF8STR_* const& h) { return *reinterpret_cast<Rec* const*>(&h); }
inline const char* textOf(UTF8STR_* const& h) {
  const Rec* r = rec(h);
  return r ? vessa::str::text<char>(r) : "";
}
inline int32_t lengthOf(UTF8STR_* const& h) { return vessa::str::lengthOf(rec(h)); }

// A UTF-8 record holding exactly these bytes (null when memory is short).
inline UTF8STR_* newUtf8(const char* p, int64_t n) {
  return reinterpret_cast<UTF8STR_*>(vessa::str::newText<char>(p, n, 65001));
}
// Replaces the handle's text with the record (which the handle takes over).
inline void setText(UTF8STR_*& h, UTF8STR_* r) { vessa::str::replace(&rec(h), reinterpret_cast<Rec*>(r)); }
// The handle shares the source's record.
inline void share(UTF8STR_*& h, UTF8STR_* const& source) {
  Rec* s = const_cast<Rec*>(rec(source));
  if (s) ++s->refCount;
  vessa::str::replace(&rec(h), s);
}

// Appends a new element of the list (made by its create callback) and returns
// it; null, with the list as it was, when there is no memory. The list's block
// grows by doubling and the error record is never touched: no operation of the
// model reports through it, and documents are read element by element.
void* appendElement(ARRAY_* list);

// The stack of a walk over a tree, innermost level last. Walks keep their
// own stack rather than taking a call level per element: returns from a deep
// nest of calls are more than the processor can predict (it remembers the
// last few dozen), so each level of a deep tree cost a mispredicted branch or
// two, and no depth a built tree can reach runs off the thread's stack. The
// first `Inline` levels never leave the caller's frame.
template <class Level, size_t Inline = 64> class Levels {
 public:
  Levels() = default;
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;
  ~Levels() {
    if (levels_ != inline_) Mem_Free(levels_);
  }
  bool empty() const { return count_ == 0; }
  size_t size() const { return count_; }
  Level* data() { return levels_; }
  Level& top() { return levels_[count_ - 1]; }
  void pop() { --count_; }
  void truncate(size_t count) { count_ = count; }
  // False, the stack as it was, when no memory is left for another level;
  // the first push always succeeds.
  bool push(const Level& level) {
    if (count_ == capacity_) {
      if (capacity_ > UINT32_MAX / 2 / sizeof(Level)) return false;
      const size_t capacity = capacity_ * 2;
      void* block = Mem_Realloc(levels_ == inline_ ? nullptr : levels_, (uint32_t)(capacity * sizeof(Level)));
      if (!block) return false;
      if (levels_ == inline_) std::memcpy(block, inline_, sizeof inline_);
      levels_ = static_cast<Level*>(block);
      capacity_ = capacity;
    }
    levels_[count_++] = level;
    return true;
  }

 private:
  Level inline_[Inline];
  Level* levels_ = inline_;
  size_t count_ = 0, capacity_ = Inline;
};

inline bool isBlank(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// Decodes the references of text[0, n) into out (room for n bytes); returns
// the decoded length. The references count from the start of this text, so a
// reference that needs bytes past its end is copied as it stands.
int64_t decodeEntities(const char* text, int64_t n, char* out);

class Blocks;
// A UTF-8 record of the bytes with their references decoded, from the run of
// blocks when one is given.
UTF8STR_* newDecoded(const char* p, int64_t n, Blocks* blocks = nullptr);

// The first and the last word of the n bytes (one to two words long) copied
// to `at`: every length in that range in two loads and two stores.
template <class Word> inline void copyEnds(char* at, const char* p, size_t n) {
  Word first, last;
  std::memcpy(&first, p, sizeof(Word));
  std::memcpy(&last, p + n - sizeof(Word), sizeof(Word));
  std::memcpy(at, &first, sizeof(Word));
  std::memcpy(at + n - sizeof(Word), &last, sizeof(Word));
}

// Copies n bytes to `at` and returns the end of the copy. Names, quotes and
// line ends are short: they are copied in place, never touching a byte
// outside either range, rather than by a call.
inline char* copyAt(char* at, const char* p, size_t n) {
  if (n > 16) std::memcpy(at, p, n);
  else if (n >= 8) copyEnds<uint64_t>(at, p, n);
  else if (n >= 4) copyEnds<uint32_t>(at, p, n);
  else
    for (size_t i = 0; i < n; ++i) at[i] = p[i];
  return at + n;
}

// A growable byte buffer that keeps room for a string record's head before
// its bytes, so that a finished text becomes a Utf8Str without a copy.
class Out {
 public:
  Out() = default;
  Out(const Out&) = delete;
  Out& operator=(const Out&) = delete;
  ~Out() { Mem_Free(block_); }

  void put(const char* p, size_t n) {
    if (n == 0) return;
    if (n > cap_ - len_ && !grow(n)) return;
    copyAt(data() + len_, p, n);
    len_ += n;
  }
  void put(char c) {
    if (len_ == cap_ && !grow(1)) return;
    data()[len_++] = c;
  }
  void put(UTF8STR_* const& h) { put(textOf(h), (size_t)lengthOf(h)); }
  // Room for n more bytes (growing as put does), to be filled and committed.
  char* reserve(size_t n) {
    if ((!block_ || n > cap_ - len_) && !grow(n)) return nullptr;
    return data() + len_;
  }
  void commit(size_t n) { len_ += n; }
  // Commits what was written from the reserved start up to `end`.
  void commitTo(const char* end) { len_ = (size_t)(end - data()); }
  void fail() { failed_ = true; }

  const char* bytes() const { return block_ ? data() : ""; }
  size_t size() const { return len_; }
  bool failed() const { return failed_; }

  // The text as a new UTF-8 record (the buffer is handed over and emptied);
  // null when memory ran short on the way or the text is too long.
  UTF8STR_* take();

 private:
  char* data() const { return reinterpret_cast<char*>(block_) + sizeof(Rec); }
  bool grow(uint64_t more);

  void* block_ = nullptr;
  size_t len_ = 0, cap_ = 0;  // cap_ excludes the head and the terminator's byte
  bool failed_ = false;
};

// The escaper reserves its worst case (six bytes a byte) for at most this
// many bytes at a time, so that a long text never asks for six times its size.
constexpr size_t kEscapePiece = 4096;

// Appends the text with the five markup characters as named references and
// with the control bytes XML cannot carry left out. Hidden, as the escaper
// below: called for every value and text the writer puts out, mostly a few
// bytes long, so they are reached directly rather than through the global
// offset table.
[[gnu::visibility("hidden")]] void putEscaped(Out& out, const char* p, size_t n);
// The same text written at `at`, which has room for six bytes per byte and
// sixteen more; returns the end of what was written.
[[gnu::visibility("hidden")]] char* putEscapedAt(char* at, const char* p, size_t n);

// A whole document as the writer gives it, appended to the buffer.
void writeDoc(Out& out, const XMLDOC_* doc, UTF8STR_* const* indent, UTF8STR_* const* eol);

// Records "The encoding %s is not supported." with the name in it.
void recordEncodingError(const char* name, int32_t length);

}  // namespace vessa::xml
