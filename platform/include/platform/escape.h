// The escaping of a value kept on one line of a Key=Value record: a backslash,
// a line feed and a carriage return are written as \\, \n and \r.
#pragma once
#include <string>
#include <string_view>

namespace platform {

std::string escapeLine(std::string_view s);
// The value back; a backslash before any other byte stands for that byte, and
// a backslash at the end is kept.
std::string unescapeLine(std::string_view s);

}  // namespace platform
