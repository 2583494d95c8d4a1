// Operating-system version flags, all read together on the first query;
// process privileges and audit entries on files.
#include "osutil.h"

#include <windows.h>

#include "error.h"
#include "estring.h"
#include "scratchstack.h"
#include "utf8wrappers.h"

#include <aclapi.h> // after the headers that name a parameter "small"

// ---- Version ------------------------------------------------------------------------

static volatile int s_isNT = -1, s_vista = -1, s_win7 = -1, s_win8 = -1, s_64bit = -1;
static DWORD s_testMajor, s_testMinor;
static int s_test64Bit = -1;

static void osSetFlags(DWORD platform, DWORD major, DWORD minor, WORD architecture)
{
	s_isNT = platform == VER_PLATFORM_WIN32_NT;
	s_vista = major > 5;
	s_win7 = major > 6 || (major == 6 && minor >= 1);
	s_win8 = major > 6 || (major == 6 && minor > 1);
	s_64bit = architecture != PROCESSOR_ARCHITECTURE_INTEL;
}

void osReadVersion(void)
{
	OSVERSIONINFOW vi;
	ZeroMemory(&vi, sizeof(vi));
	vi.dwOSVersionInfoSize = sizeof(vi); // 276 bytes
	GetVersionExW(&vi);
	SYSTEM_INFO si;
	ZeroMemory(&si, sizeof(si));
	GetNativeSystemInfo(&si);
	if (s_test64Bit >= 0)
		si.wProcessorArchitecture = s_test64Bit ? PROCESSOR_ARCHITECTURE_AMD64 : PROCESSOR_ARCHITECTURE_INTEL;
	if (s_testMajor)
		osSetFlags(VER_PLATFORM_WIN32_NT, s_testMajor, s_testMinor, si.wProcessorArchitecture);
	else
		osSetFlags(vi.dwPlatformId, vi.dwMajorVersion, vi.dwMinorVersion, si.wProcessorArchitecture);
}

void osSetVersionForTest(DWORD major, DWORD minor)
{
	s_testMajor = major;
	s_testMinor = minor;
	osReadVersion();
}

void osSet64BitForTest(int is64Bit)
{
	s_test64Bit = is64Bit;
	osReadVersion();
}

#define OS_FLAG(var) \
	if (var < 0)     \
		osReadVersion(); \
	return var

int osIsWinNT(void) { OS_FLAG(s_isNT); }
int osIsWin9x(void) { return !osIsWinNT(); }
int osIsVistaOrLater(void) { OS_FLAG(s_vista); }
int osIsWin7OrLater(void) { OS_FLAG(s_win7); }
int osIsWin8OrLater(void) { OS_FLAG(s_win8); }
int osIs64Bit(void) { OS_FLAG(s_64bit); }

// ---- Privileges and auditing -----------------------------------------------------

static OsSecurityLayer sLayer;

void osSetSecurityLayerForTest(const OsSecurityLayer *layer)
{
	if (layer)
		sLayer = *layer;
	else
		ZeroMemory(&sLayer, sizeof(sLayer));
}

static void reportSecurityError(const char *call, DWORD code)
{
	char *text = NULL;
	errorWinErrorText(&text, code);
	Errorf(1, __FILE__, __LINE__, "%s: %s", call, text ? text : "");
	estrDestroy(&text);
}

int gBackupPrivilegeEnabled;

int osSetPrivilege(const char *name, int enable)
{
	HANDLE token = NULL;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
		reportSecurityError("OpenProcessToken()", GetLastError());
		return 0;
	}
	int ok = 0;
	TOKEN_PRIVILEGES tp;
	ZeroMemory(&tp, sizeof(tp));
	if (!LookupPrivilegeValue_UTF8(NULL, name, &tp.Privileges[0].Luid))
		reportSecurityError("LookupPrivilegeValue()", GetLastError());
	else {
		tp.PrivilegeCount = 1;
		tp.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
		SetLastError(ERROR_SUCCESS);
		BOOL adjusted = sLayer.adjustTokenPrivileges ? sLayer.adjustTokenPrivileges(token, &tp)
													 : AdjustTokenPrivileges(token, FALSE, &tp, sizeof(tp), NULL, NULL);
		DWORD err = GetLastError();
		// Success with ERROR_NOT_ALL_ASSIGNED: the token does not hold it.
		if (!adjusted || err != ERROR_SUCCESS)
			reportSecurityError("AdjustTokenPrivileges()", err);
		else
			ok = 1;
	}
	CloseHandle(token);
	return ok;
}

int osEnableBackupPrivilege(int enable)
{
	int ok = osSetPrivilege("SeBackupPrivilege", enable);
	if (ok)
		gBackupPrivilegeEnabled = enable ? 1 : 0;
	return ok;
}

int osEnableSecurityPrivilege(int enable)
{
	return osSetPrivilege("SeSecurityPrivilege", enable);
}

static BOOL layerGetFileSecurity(const char *path, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR descriptor,
	DWORD length, DWORD *needed)
{
	if (sLayer.getFileSecurity)
		return sLayer.getFileSecurity(path, info, descriptor, length, needed);
	return GetFileSecurity_UTF8(path, info, descriptor, length, needed);
}

PSECURITY_DESCRIPTOR fileGetSecurityDescriptor(const char *path)
{
	DWORD size = 100;
	void *block = ScratchAlloc(size);
	for (;;) {
		DWORD needed = 0;
		if (layerGetFileSecurity(path, SACL_SECURITY_INFORMATION, block, size, &needed))
			return block;
		DWORD err = GetLastError();
		if (err != ERROR_INSUFFICIENT_BUFFER || needed <= size) {
			ScratchFree(block);
			reportSecurityError("GetFileSecurity()", err);
			return NULL;
		}
		ScratchFree(block);
		size = needed;
		block = ScratchAlloc(size);
	}
}

// Whether the named privilege is enabled in the process token now.
static int privilegeIsEnabled(const char *name)
{
	HANDLE token = NULL;
	LUID luid;
	if (!LookupPrivilegeValue_UTF8(NULL, name, &luid) || !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return 0;
	int enabled = 0;
	DWORD size = 0;
	GetTokenInformation(token, TokenPrivileges, NULL, 0, &size);
	TOKEN_PRIVILEGES *privileges = size ? (TOKEN_PRIVILEGES *)ScratchAlloc(size) : NULL;
	if (privileges && GetTokenInformation(token, TokenPrivileges, privileges, size, &size)) {
		for (DWORD i = 0; i < privileges->PrivilegeCount; i++) {
			const LUID_AND_ATTRIBUTES *p = &privileges->Privileges[i];
			if (p->Luid.LowPart == luid.LowPart && p->Luid.HighPart == luid.HighPart)
				enabled = (p->Attributes & SE_PRIVILEGE_ENABLED) != 0;
		}
	}
	if (privileges)
		ScratchFree(privileges);
	CloseHandle(token);
	return enabled;
}

int fileAddAuditAce(const char *path)
{
	// The privilege is needed only for this change: it is switched off again
	// afterwards unless it was on already.
	int wasEnabled = privilegeIsEnabled("SeSecurityPrivilege");
	if (!osEnableSecurityPrivilege(1))
		return 0;
	PSECURITY_DESCRIPTOR descriptor = fileGetSecurityDescriptor(path);
	if (!descriptor) {
		if (!wasEnabled)
			osEnableSecurityPrivilege(0);
		return 0;
	}
	int ok = 0;
	PACL newAcl = NULL;
	const char *failed = NULL;
	DWORD err = 0;
	BOOL present = FALSE, defaulted = FALSE;
	PACL sacl = NULL;
	BYTE sid[SECURITY_MAX_SID_SIZE]; // 68 bytes
	DWORD sidSize = sizeof(sid);
	DWORD count = 0, bytesInUse = sizeof(ACL);
	do {
		if (!GetSecurityDescriptorSacl(descriptor, &present, &sacl, &defaulted)) {
			failed = "GetSecurityDescriptorSacl()";
			break;
		}
		if (!CreateWellKnownSid(WinWorldSid, NULL, sid, &sidSize)) {
			failed = "CreateWellKnownSid()";
			break;
		}
		if (present && sacl) {
			ACL_SIZE_INFORMATION info;
			if (!GetAclInformation(sacl, &info, sizeof(info), AclSizeInformation)) {
				failed = "GetAclInformation()";
				break;
			}
			count = info.AceCount;
			bytesInUse = info.AclBytesInUse;
		}
		// Room for the audit entry: its header and mask are the 8 bytes
		// beside the SID (the SID takes the place of its first word).
		DWORD newSize = bytesInUse + GetLengthSid(sid) + 8;
		newAcl = (PACL)ScratchAlloc(newSize);
		if (!InitializeAcl(newAcl, newSize, ACL_REVISION)) {
			failed = "InitializeAcl()";
			break;
		}
		for (DWORD i = 0; i < count && !failed; i++) {
			void *ace = NULL;
			if (!GetAce(sacl, i, &ace))
				failed = "GetAce()";
			else if (!AddAce(newAcl, ACL_REVISION, MAXDWORD, ace, ((ACE_HEADER *)ace)->AceSize))
				failed = "AddAce()";
		}
		if (failed)
			break;
		if (!AddAuditAccessAce(newAcl, ACL_REVISION, GENERIC_ALL, sid, TRUE, TRUE)) {
			failed = "AddAuditAccessAce()";
			break;
		}
		DWORD result = sLayer.setNamedSecurityInfo
			? sLayer.setNamedSecurityInfo(path, SACL_SECURITY_INFORMATION, newAcl)
			: SetNamedSecurityInfo_UTF8(path, SE_FILE_OBJECT, SACL_SECURITY_INFORMATION, NULL, NULL, NULL, newAcl);
		if (result != ERROR_SUCCESS) {
			failed = "SetNamedSecurityInfo()";
			err = result;
			SetLastError(result);
			break;
		}
		ok = 1;
	} while (0);
	if (failed)
		reportSecurityError(failed, err ? err : GetLastError());
	if (newAcl)
		ScratchFree(newAcl);
	ScratchFree(descriptor);
	if (!wasEnabled)
		osEnableSecurityPrivilege(0);
	return ok;
}
