// The reporter's own options (the program's main module).
#pragma once

#include <stdint.h>

extern int gReporterLanguage;        // a Language value, 1 ("ENGLISH") by default
extern uint8_t gReporterLanguageSet; // "Lang" gave a language
extern uint8_t gDontSendDumps;       // "DontSendDumps": upload nothing after writing dumps
extern uint8_t gForceAutoClose;      // "ForceAutoClose": close the windows at the end
extern uint8_t gForceStayUp;         // "ForceStayUp": never close the windows by themselves
extern uint8_t gSkipUserInput;       // "SkipUserInput": no windows at all
extern int gDeferred;                // "deferred": deferred mode

// The "Lang" option: 1 to 16 is a language, anything else English.
void Lang(int eLang);
