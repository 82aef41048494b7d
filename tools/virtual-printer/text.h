// Small text helpers of the virtual printer: UTF-8 and UTF-16 through the
// platform's code pages, number texts without the C library's locale.
#pragma once
#include <cstdint>
#include <string>

namespace vp {

std::u16string Utf16(const std::string& utf8);
std::string Utf8(const std::u16string& text);
// 8 lower-case hexadecimal digits, as the driver names a document's key.
std::u16string Hex8(uint32_t value);
std::u16string Decimal(uint64_t value);
// The platform's English text for a Windows error number.
std::string ErrorText(uint32_t code);
// Folder part of a drive-shaped or POSIX path, with its last separator; empty
// when the path has none.
std::u16string FolderOf(const std::u16string& path);
// ASCII case-insensitive "ends with".
bool EndsWithNoCase(const std::u16string& text, const std::u16string& tail);
// A document name without a trailing ".pdf" (any letter case), when a name
// remains: the file the document is saved as gets ".pdf" added again.
std::u16string WithoutPdfExtension(const std::u16string& name);

}  // namespace vp
