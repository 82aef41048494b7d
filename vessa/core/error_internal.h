// How library code reports: clear on entry, a library error with its fixed
// English text, or the operating system's last error; and the one table of
// the fixed texts that more than one place reports.
#pragma once
#include "vessa/core/error.h"
#include "vessa/core/strrec.h"

#include <cstddef>

namespace vessa::err {

// The code of every failure the library itself detects (as opposed to an
// operating-system or socket code carried through).
inline constexpr int32_t kLibrary = 1;

inline void clear() { Err_Set(0, nullptr, 0); }
inline void lib(const char16_t* message) { Err_Set(kLibrary, message, -1); }
inline void os() { Err_SetFromLastError(); }

}  // namespace vessa::err

namespace vessa {

// A fixed ASCII text, typed once and read either as UTF-16 (the error record)
// or as UTF-8 (protocol replies, the codec libraries' 8-bit error hooks).
// Callers compare these texts byte for byte, so the table never rewords one.
template <size_t N>
struct FixedText {
  char16_t wide[N];
  char narrow[N];
  consteval FixedText(const char (&text)[N]) : wide{}, narrow{} {
    for (size_t i = 0; i < N; ++i) {
      if (static_cast<unsigned char>(text[i]) > 0x7F) throw "a fixed text must be ASCII";
      wide[i] = static_cast<char16_t>(text[i]);
      narrow[i] = text[i];
    }
  }
  constexpr operator const char16_t*() const { return wide; }
  constexpr operator const char*() const { return narrow; }
};

// Memory, text and numbers.
inline constexpr FixedText kMsgNoMemory{"Not enough memory."};
inline constexpr FixedText kMsgIndexOutOfRange{"String index out of range."};
inline constexpr FixedText kMsgInvalidInteger{"Invalid integer value."};
inline constexpr FixedText kMsgInvalidFloat{"Invalid float value."};

// Streams, sockets and the protocols over them.
inline constexpr FixedText kMsgSocketStartup{"WSAStartup error."};
inline constexpr FixedText kMsgStreamWrite{"Failed to write data into stream."};
inline constexpr FixedText kMsgStreamRead{"Failed to read data from stream."};
inline constexpr FixedText kMsgReadTimedOut{"Read timed out."};
inline constexpr FixedText kMsgWriteTimedOut{"Write timed out."};
inline constexpr FixedText kMsgConnectionClosed{"Connection closed."};
inline constexpr FixedText kMsgConnectionTimeout{"Connection timeout."};
inline constexpr FixedText kMsgCryptError{"Crypt error."};
inline constexpr FixedText kMsgIoctlSocket{"Failed to ioctlsocket."};
inline constexpr FixedText kMsgNoStatusCode{"HTTP Syntax Error(Response status code not found)."};
inline constexpr FixedText kMsgUnaskedSwitch{"HTTP Response Error(Switching Protocols not requested)."};
inline constexpr FixedText kMsgFileNotFound{"File not found."};
inline constexpr FixedText kMsgDirectoryNotExists{"Directory not exists."};
inline constexpr FixedText kMsgDataNotReady{"Data connection not ready."};

// Bitmaps and the image codecs.
inline constexpr FixedText kMsgInvalidBitmap{"Invalid Bitmap handle."};
inline constexpr FixedText kMsgNoDdb{"Not supports DDB."};
inline constexpr FixedText kMsgNoResources{"Not enough resources."};
inline constexpr FixedText kMsgNoInfo{"Failed to get Bitmap Information"};
inline constexpr FixedText kMsgNoDc{"Failed to CreateCompatibleDC"};
inline constexpr FixedText kMsgTrueColour{"Supports only true color(24bpp or 32bpp) bitmap."};
inline constexpr FixedText kMsg32Only{"Supports only 32bpp bitmap."};
inline constexpr FixedText kMsg8Only{"Supports only 8bits per channel."};
inline constexpr FixedText kMsgTooLarge{"Image is too large."};
inline constexpr FixedText kMsgInvalidPage{"Invalid page number."};
inline constexpr FixedText kMsgBitsPerSample{"Invalid bits per sample."};
inline constexpr FixedText kMsgPaletteSize{"Invalid palette size."};
inline constexpr FixedText kMsgReadError{"Read error."};
inline constexpr FixedText kMsgPrematureEnd{"Premature end of file?"};
// A TIFF handle function called on a record that holds no open TIFF.
inline constexpr FixedText kMsgTiffNotOpen{"TIFF is not open."};

}  // namespace vessa

extern "C" {

// Keeps the thread's current error across calls that would clear it: the code
// into *code and a copy of the message into the handle (its old record is
// released). Restore with Err_Set(code, UniStr_CStr(h), UniStr_Length(h)).
void Err_Capture(int32_t* code, UNISTR_** message);

}  // extern "C"
