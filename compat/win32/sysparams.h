#pragma once
// System settings. The desktop's effects are not ours to change: the values
// are recorded per setting and read back, and nothing else changes.
#include "compat/win32/winuser.h"

#define SPI_GETWORKAREA 0x0030
#define SPI_GETDROPSHADOW 0x1024
#define SPI_SETDROPSHADOW 0x1025
#define SPI_GETUIEFFECTS 0x103E
#define SPI_SETUIEFFECTS 0x103F
#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDCHANGE 0x0002

// GET forms write a BOOL through `param`; SET forms take the value as the
// pointer itself (as Windows does for these settings). SPI_GETWORKAREA
// writes the primary work area.
BOOL SystemParametersInfoA(UINT action, UINT uiParam, LPVOID param, UINT winIni);

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1
int GetSystemMetrics(int index);
