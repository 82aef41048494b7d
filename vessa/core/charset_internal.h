// The charset table's rows, for the tests.
#pragma once
#include "vessa/core/charset.h"

#include <cstddef>

namespace vessa::charset {

struct Row {
  uint16_t codePage;
  uint16_t keyLength;
  const char* key;   // the name's letters and digits, lower case
  const char* name;  // canonical name
};
// The table in key order, for the tests.
const Row* rows(size_t* count);

}  // namespace vessa::charset
