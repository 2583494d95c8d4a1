// Source-control helpers: queries of svn working copies and repositories
// (revisions and URLs of folders, the checkins between two revisions, the
// revision a branch was copied from, whether a folder is a working copy)
// and updates and clean-ups of working copies. Each runs the svn client as
// a child process with a time limit, its output redirected into a
// temporary file that is read, parsed and erased; the calls block until
// svn has finished or the limit has passed.
//
// The account comes from the overridable SVN_GetUserName and
// SVN_GetPassword; the password reaches svn on its command line
// ("--no-auth-cache" keeps svn from storing it) and is masked in every
// printed command line. Checkins are the CheckinInfo records of the
// source-control tool's helpers.
//
// Threads: one thread at a time; the command prefix, the temporary-file
// path and the folder list are unguarded process-wide values.
#pragma once

#include <stdint.h>

#include "TivvoUtils.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

// Overridable: the user name and password the source-control wrapper passes
// on. The defaults return null (no built-in credentials), so the wrapper
// fails without credentials until a program supplies its own.
LATELINK char *SVN_GetUserName(void);
LATELINK char *SVN_GetPassword(void);

// Bit 0 of the flags: every "$" of a comment becomes "(DollarSign)".
#define SVN_REPLACE_DOLLARS 1

// folders: an EArray of texts sharing a prefix; timeLimit 0: none.
bool SVN_UpdateFolder(char **folders, int timeLimit);
bool SVN_CleanupFolder(char **folders, int timeLimit);
// The highest revision of the folders (the ";"-separated text, else the
// EArray); 0 on any failure. url (an EString) gets the last folder's URL.
int SVN_GetFolderRevision(const char *folderList, char **folders, char **url, int timeLimit);
// The checkins after from up to to, newest first; true when every svn
// command succeeded and its output could be read.
bool SVN_GetCheckinsBetweenRevs(int from, int to, int most, const char *folderList, char **folders,
	const char *repository, CheckinInfo ***list, int timeLimit, int flags);
bool SVN_ParseLog(const char *text, CheckinInfo ***list, int flags);
int SVN_CompareCheckinsByTime(const CheckinInfo *const *a, const CheckinInfo *const *b);
int SVN_GetBranchCreationRevision(const char *branch);
bool FolderIsSVNRepository(const char *pFolderName);
const char *SVN_GetCommandPrefix(void);
// A command line with the password replaced by a mask, for printing.
const char *SVN_MaskPassword(const char *commandLine);

#ifdef __cplusplus
}
#endif
