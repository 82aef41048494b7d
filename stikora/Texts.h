// The texts the program shows in more than one place, each typed once here.
// A text used by one place only stays beside its use.
#pragma once
#include <QString>

namespace stikora {

// Captions of the message boxes.
constexpr char16_t kCaptionError[] = u"오류";
// The caption of the list dialogs' questions, and the OK button's text.
constexpr char16_t kTextConfirm[] = u"확인";

// A paper's orientation, as the lists show it and DevicePaper.ini may hold it.
constexpr char16_t kTextPortrait[] = u"세로";
constexpr char16_t kTextLandscape[] = u"가로";

// The cutter's port is not a number from 0 to 65535.
constexpr char16_t kTextBadPort[] = u"포트 번호가 올바르지 않습니다.";
// The edit bar of the size dialogs: a size that is no size, one already listed.
constexpr char16_t kTextBadValue[] = u"잘 못 입력된 값이 있습니다.";
constexpr char16_t kTextDuplicateSize[] = u"같은 크기가 이미 있습니다.";

inline QString UiText(const char16_t* text) { return QString::fromUtf16(text); }

}  // namespace stikora
