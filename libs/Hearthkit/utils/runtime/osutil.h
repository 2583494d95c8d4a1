// Operating-system version questions (read once by osReadVersion), process
// privileges and audit entries on files.
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Version ------------------------------------------------------------------------

void osReadVersion(void);
int osIsWinNT(void);
int osIsWin9x(void);
int osIsVistaOrLater(void); // Windows 6.0 or later
int osIsWin7OrLater(void);  // 6.1 or later
int osIsWin8OrLater(void);  // 6.2 or later
int osIs64Bit(void);        // native processor architecture is not x86
// Test hooks: the flags as an NT system of that version reports them;
// major 0 reads the real version again. The processor: 1 64-bit, 0 x86,
// -1 as it is.
void osSetVersionForTest(DWORD major, DWORD minor);
void osSet64BitForTest(int is64Bit);

// ---- Privileges and auditing -----------------------------------------------------
// Failures are reported through Errorf as "<call>(): <Windows message>".

// Enables or disables the named privilege in the process token. 1 on
// success; a privilege the token does not hold fails ("AdjustTokenPrivileges()").
int osSetPrivilege(const char *name, int enable);
// "SeBackupPrivilege"; on success the state is kept in gBackupPrivilegeEnabled.
int osEnableBackupPrivilege(int enable);
extern int gBackupPrivilegeEnabled;
// "SeSecurityPrivilege".
int osEnableSecurityPrivilege(int enable);

// The file's system access-control list part (SACL) in a block of the
// thread's scratch stack (the caller frees it with ScratchFree); null on
// failure ("GetFileSecurity()").
PSECURITY_DESCRIPTOR fileGetSecurityDescriptor(const char *path);
// Adds to the file's SACL an audit entry for everybody (GENERIC_ALL,
// successes and failures) after its existing entries. Needs the security
// privilege, which it enables for the call and switches off again. 1 on
// success, 0 on failure.
int fileAddAuditAce(const char *path);

// The system calls of the privilege and audit code (null members: the real
// calls), so that tests see what Wine cannot show.
typedef struct OsSecurityLayer {
	BOOL (*getFileSecurity)(const char *path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
		DWORD length, DWORD *needed);
	DWORD (*setNamedSecurityInfo)(const char *path, SECURITY_INFORMATION info, PACL sacl);
	BOOL (*adjustTokenPrivileges)(HANDLE token, TOKEN_PRIVILEGES *privileges);
} OsSecurityLayer;
void osSetSecurityLayerForTest(const OsSecurityLayer *layer);

#ifdef __cplusplus
}
#endif
