// The build version text that reports carry ("versionstring" and the
// "SVN Revision: " line of the report text) and that the command "version"
// shows, and the crash test commands that make any program of the family
// fail on demand (assertNow, crashNow, crashDivZero, crashInvalidFloat,
// crashBadThread, infLoopNow, infRecurseNow, errorfNow, errorDetailsfNow,
// allocNow, alertfNow, allocNowMegs, stackOverflowNow, RAMOverflowNow,
// version, VersionSlow, fatalErrorfNow, fatalErrorDetailsfNow, bigAlloc,
// bigFree, ErrorFilenamefNow, ErrorFilenamefNonBlockingNow, WriteStdErr).
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// The product version (ProdVersion) when it is set, not empty and not
// "none" in any case. Otherwise, in development mode: before the data
// folders are loaded "%d (%s)" (revision, short product name; not kept, so
// a later call can give the long form), after it "%d (%s %d)" with the
// source-control branch of the primary data folder when that is known.
// Else the revision ("%d"). Kept in a 160-byte buffer once made.
const char *getBuildVersionText(void);
// The text before its first "(", trimmed at both ends; made once.
const char *getShortBuildVersionText(void);

// Tests: the questions of the development forms (NULL members ask the
// library); resets the kept text.
typedef struct BuildVersionHooks {
	int (*isDevelopmentMode)(void);
	int (*dataDirsLoaded)(void);
	int (*branchNumber)(void); // -1: not known
} BuildVersionHooks;
void buildVersionSetHooks(const BuildVersionHooks *hooks);

// The blocks bigAlloc holds.
int bigAllocCount(void);

#ifdef __cplusplus
}
#endif
