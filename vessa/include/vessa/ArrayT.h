// vessa::ArrayT<T>: one library array record whose elements are pointers to T.
// The element callbacks come from ArrayTraits<T>: Create makes and initialises
// one element in library memory, Destroy releases its fields and frees it. A
// C++ record is value-initialised in place and destroyed there, so a unit
// that keeps its own records in an array needs nothing more; the library's
// own handle kinds below (and any record with other needs) specialise it.
#pragma once
#include <new>

#include "vessa/Utf8Str.h"
#include "vessa/core/array.h"
#include "vessa/core/fileinfo.h"
#include "vessa/core/mem.h"

namespace vessa {

template <class T>
struct ArrayTraits {
  static void* Create() {
    void* cell = Mem_Alloc(sizeof(T));
    return cell ? new (cell) T() : nullptr;
  }
  static void Destroy(void* element) {
    static_cast<T*>(element)->~T();
    Mem_Free(element);
  }
};

// String elements: one handle each, made empty and released.
template <>
struct ArrayTraits<UniStr> {
  static void* Create() {
    void* cell = Mem_Alloc(sizeof(UNISTR_*));
    if (cell) UniStr_Init(static_cast<UNISTR_**>(cell));
    return cell;
  }
  static void Destroy(void* element) {
    UniStr_Release(static_cast<UNISTR_**>(element));
    Mem_Free(element);
  }
};

template <>
struct ArrayTraits<Utf8Str> {
  static void* Create() {
    void* cell = Mem_Alloc(sizeof(UTF8STR_*));
    if (cell) Utf8Str_Init(static_cast<UTF8STR_**>(cell));
    return cell;
  }
  static void Destroy(void* element) {
    Utf8Str_Release(static_cast<UTF8STR_**>(element));
    Mem_Free(element);
  }
};

template <>
struct ArrayTraits<FILEINFO_> {
  static void* Create() {
    void* record = Mem_Alloc(sizeof(FILEINFO_));
    if (record) FileInfo_Init(static_cast<FILEINFO_*>(record));
    return record;
  }
  static void Destroy(void* element) {
    FileInfo_Release(static_cast<FILEINFO_*>(element));
    Mem_Free(element);
  }
};

template <class T>
class ArrayT {
 public:
  ArrayT() { Array_Init(&array_, &ArrayTraits<T>::Create, &ArrayTraits<T>::Destroy); }
  ArrayT(const ArrayT&) = delete;
  ArrayT& operator=(const ArrayT&) = delete;
  ~ArrayT() { Array_Destroy(&array_); }

  int32_t Count() const { return array_.count; }
  T* Item(int32_t index) const { return static_cast<T*>(array_.items[index]); }
  T& operator[](int32_t index) const { return *Item(index); }

  void SetCount(int32_t count) { Array_SetCount(&array_, count); }
  void Clear() { Array_Clear(&array_); }
  // Index of the new element made by the create callback (-1 when it cannot grow).
  int32_t Add() {
    int32_t before = array_.count;
    int32_t index = Array_Add(&array_);
    return array_.count == before + 1 ? index : -1;
  }
  void Delete(int32_t index) { Array_Delete(&array_, index); }
  // compare(a, b) receives two element pointers (T*).
  void Sort(CompareProc compare) { Array_Sort(&array_, compare); }

  ARRAY_* Record() { return &array_; }
  const ARRAY_* Record() const { return &array_; }

 private:
  ARRAY_ array_;
};

using UniStrArray = ArrayT<UniStr>;
using Utf8StrArray = ArrayT<Utf8Str>;

class FileInfoArray : public ArrayT<FILEINFO_> {
 public:
  // Appends one entry per match of the wildcard path ("." and ".." skipped).
  int32_t List(const UniStr& wildcard) { return File_ListUniStr(wildcard.Handle(), Record()); }
};

}  // namespace vessa
