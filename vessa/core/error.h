/* The per-thread error record: every exported operation reports through it. */
#ifndef VESSA_CORE_ERROR_H
#define VESSA_CORE_ERROR_H

#include "vessa/core/api.h"

VESSA_BEGIN_C

VESSA_API int32_t Err_GetCode(void);
VESSA_API const char16_t* Err_GetMessage(void);
VESSA_API void Err_Set(int32_t code, const char16_t* text, int32_t length);
VESSA_API void Err_SetFromLastError(void);
VESSA_API int32_t Err_GetAppCode(void);
VESSA_API const char16_t* Err_GetAppMessage(void);
VESSA_API void Err_SetApp(int32_t code, const char16_t* text, int32_t length);

VESSA_END_C

#endif
