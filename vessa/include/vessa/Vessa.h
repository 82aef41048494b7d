// Every wrapper class of the library, for units that use several.
#pragma once
#include "vessa/ArrayT.h"
#include "vessa/Bitmap.h"
#include "vessa/Convert.h"
#include "vessa/DateTime.h"
#include "vessa/FileInfo.h"
#include "vessa/MemBuf.h"
#include "vessa/MemStream.h"
#include "vessa/UniStr.h"
#include "vessa/Utf8Str.h"
