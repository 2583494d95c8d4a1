// Operating-system version questions, read once by osReadVersion.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void osReadVersion(void);
int osIsWinNT(void);
int osIsWin9x(void);
int osIsVistaOrLater(void); // Windows 6.0 or later
int osIsWin7OrLater(void);  // 6.1 or later
int osIsWin8OrLater(void);  // 6.2 or later
int osIs64Bit(void);        // native processor architecture is not x86

#ifdef __cplusplus
}
#endif
