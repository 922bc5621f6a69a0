// winmm: the millisecond clock (declared with the rest of the Win32 stand-in).
#pragma once
#include "windows.h"
