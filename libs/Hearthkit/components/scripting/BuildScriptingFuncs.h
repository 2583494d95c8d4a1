// What build scripts reach of the rest of the system: the expression
// functions their conditions may call (tag "buildScripting", evaluated in
// the table "BuildScripting") and the library commands that return a text,
// run by EXECUTE_COMMAND or through the command form of the in-string
// commands of any script string. Each command's result lives in a buffer
// of its own until the command's next call.
//
// Threads: the thread that ticks the build scripts (or runs commands).
#pragma once

#include "BuildScripting.h"

#ifdef __cplusplus
extern "C" {
#endif

// "%d Hour%s, %d Minute%s, %d Second%s" since the root's start, the leading
// parts only when not 0; "(UNDEFINED)" without a root context.
const char *BuildScripting_RunningTimeText(uint32_t seconds);

#ifdef __cplusplus
}
#endif

#ifdef __cplusplus
// The library commands, by their command names: GET_ENVIRONMENT_VARIABLE is
// bscmdGetEnvironmentVariable and so on.
const char *bscmdGetEnvironmentVariable(const char *pVarName);
const char *bscmdRemoveSubstrings(const char *pInString, const char *pSubString);
const char *bscmdTruncateStringAfterSubstr(const char *pInString, const char *pSubStr);
const char *bscmdTruncateStringAtSubstr(const char *pInString, const char *pSubStr);
const char *bscmdNormalizeList(const char *pInString);
const char *bscmdNormalizeListBackslashes(const char *pInString);
const char *bscmdRemoveItemsMatchingSubstrs(const char *pMainList, const char *pSubstrings);
const char *bscmdGetWordAfterWord(const char *pInString, const char *pWord, const char *pFailReturn);
const char *bscmdGetCurTivvoDateString(void);
const char *bscmdGetTivvoBranch(const char *pFolderName);
const char *bscmdGetCurSVNRev(const char *pFolderName);
const char *bscmdGetSVNBranch(const char *pFolderName);
const char *bscmdGetSVNNumberWhenBranchWasCreated(const char *pBranchName);
const char *bscmdGetSVNCountFromFile(const char *pFileName);
const char *bscmdCheckSVNMergeOutputForConflicts(const char *pFileName);
const char *bscmdGetDescriptiveSVNCheckinStrings(const char *pRepository, const char *pCheckinNums);
const char *bscmdGetSvnCheckinsBetweenRevsAsString(const char *pSVNRoot, int iFrom, int iTo);
const char *bscmdGetPeopleWhoCheckedInBetweenRevs(const char *pSVNRoot, int iFrom, int iTo);
const char *bscmdGetScriptRunningTime(void);
const char *bscmdGetStepDuration(void);
const char *bscmdGetTriviaFromFile(const char *pFileName, const char *pTriviaName);
const char *bscmdFilesAllExistInDir(const char *pRootDir, const char *pExtension, const char *pFiles);
const char *bscmdGetLongTermVariable(const char *pVarName);
void bscmdSetLongTermVariable(const char *pVarName, const char *pVarValue);
const char *bscmdGetLogDir(void);
const char *bscmdGetLogFileName(const char *pShortName);
const char *bscmdGetLinkToLogFile(const char *pLogFileName, const char *pLinkName);
const char *bscmdGetLinkToLogDir(const char *pLinkName);
const char *bscmdGetStatusFileName(const char *pShortName);
#endif
