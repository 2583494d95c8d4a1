// Version flags through the test hook, privileges, and the audit entry
// through the injectable security layer (Wine does not keep SACLs).
#include "hk_test.h"
#include "hk_asserthook.h"

#include <windows.h>

#include <string>

#include "earray.h"
#include "osutil.h"

TEST(OsVersion, FlagsOfSixOneAndSixTwo)
{
	struct Case {
		DWORD major, minor;
		int vista, win7, win8;
	} cases[] = {{5, 1, 0, 0, 0}, {6, 0, 1, 0, 0}, {6, 1, 1, 1, 0}, {6, 2, 1, 1, 1}, {10, 0, 1, 1, 1}};
	for (const Case &c : cases) {
		osSetVersionForTest(c.major, c.minor);
		EXPECT_EQ(osIsVistaOrLater(), c.vista) << c.major << "." << c.minor;
		EXPECT_EQ(osIsWin7OrLater(), c.win7) << c.major << "." << c.minor;
		EXPECT_EQ(osIsWin8OrLater(), c.win8) << c.major << "." << c.minor;
		EXPECT_TRUE(osIsWinNT());
	}
	osSetVersionForTest(0, 0);
	OSVERSIONINFOW vi = {sizeof(vi)};
	GetVersionExW(&vi);
	EXPECT_EQ(osIsVistaOrLater(), vi.dwMajorVersion > 5 ? 1 : 0);
}

TEST(OsPrivileges, EnableAndDisableAHeldPrivilege)
{
	HkAssertRecorder rec;
	EXPECT_EQ(osEnableBackupPrivilege(1), 1);
	EXPECT_EQ(gBackupPrivilegeEnabled, 1);
	EXPECT_EQ(osEnableBackupPrivilege(0), 1);
	EXPECT_EQ(gBackupPrivilegeEnabled, 0);
	EXPECT_EQ(rec.errors(), 0);
	EXPECT_EQ(osSetPrivilege("SeNoSuchPrivilege", 1), 0);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg).rfind("LookupPrivilegeValue(): ", 0), 0u) << rec.last().msg;
}

namespace {
BOOL notAllAssigned(HANDLE, TOKEN_PRIVILEGES *)
{
	SetLastError(ERROR_NOT_ALL_ASSIGNED);
	return TRUE;
}
} // namespace

TEST(OsPrivileges, APrivilegeTheAccountLacks)
{
	// Wine's token holds every privilege, so the system's answer for a
	// missing one (success with ERROR_NOT_ALL_ASSIGNED) comes from the layer.
	OsSecurityLayer layer = {};
	layer.adjustTokenPrivileges = notAllAssigned;
	osSetSecurityLayerForTest(&layer);
	HkAssertRecorder rec;
	EXPECT_EQ(osEnableBackupPrivilege(1), 0);
	EXPECT_EQ(gBackupPrivilegeEnabled, 0);
	osSetSecurityLayerForTest(nullptr);
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg).rfind("AdjustTokenPrivileges(): ", 0), 0u) << rec.last().msg;
}

namespace {
std::vector<uint8_t> gDescriptor; // self-relative, what the file "has"
std::vector<uint8_t> gSetAcl;
std::string gSetPath;
int gSecurityQueries;

BOOL fakeGetFileSecurity(const char *, SECURITY_INFORMATION info, PSECURITY_DESCRIPTOR sd, DWORD length, DWORD *needed)
{
	gSecurityQueries++;
	EXPECT_EQ(info, (SECURITY_INFORMATION)SACL_SECURITY_INFORMATION);
	*needed = (DWORD)gDescriptor.size();
	if (length < gDescriptor.size()) {
		SetLastError(ERROR_INSUFFICIENT_BUFFER);
		return FALSE;
	}
	memcpy(sd, gDescriptor.data(), gDescriptor.size());
	return TRUE;
}

DWORD fakeSetNamedSecurityInfo(const char *path, SECURITY_INFORMATION info, PACL sacl)
{
	EXPECT_EQ(info, (SECURITY_INFORMATION)SACL_SECURITY_INFORMATION);
	gSetPath = path;
	gSetAcl.assign((uint8_t *)sacl, (uint8_t *)sacl + sacl->AclSize);
	return ERROR_SUCCESS;
}

// A self-relative descriptor whose SACL holds one audit entry for the
// local system account, padded past 100 bytes so the first read is short.
std::vector<uint8_t> descriptorWithOneEntry()
{
	BYTE sid[SECURITY_MAX_SID_SIZE];
	DWORD sidSize = sizeof(sid);
	CreateWellKnownSid(WinLocalSystemSid, NULL, sid, &sidSize);
	BYTE aclBuf[256];
	PACL acl = (PACL)aclBuf;
	InitializeAcl(acl, sizeof(aclBuf), ACL_REVISION);
	AddAuditAccessAce(acl, ACL_REVISION, FILE_GENERIC_WRITE, sid, TRUE, FALSE);
	SECURITY_DESCRIPTOR abs;
	InitializeSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
	SetSecurityDescriptorSacl(&abs, TRUE, acl, FALSE);
	DWORD size = 0;
	MakeSelfRelativeSD(&abs, NULL, &size);
	std::vector<uint8_t> out(size + 200);
	MakeSelfRelativeSD(&abs, out.data(), &size);
	return out;
}
} // namespace

TEST(OsAudit, AddsAnAuditEntryForEverybodyAfterTheExistingOnes)
{
	Earray_InitSystem(); // the scratch stack
	gDescriptor = descriptorWithOneEntry();
	gSecurityQueries = 0;
	OsSecurityLayer layer = {};
	layer.getFileSecurity = fakeGetFileSecurity;
	layer.setNamedSecurityInfo = fakeSetNamedSecurityInfo;
	osSetSecurityLayerForTest(&layer);
	HkAssertRecorder rec;
	EXPECT_EQ(fileAddAuditAce("C:\\data\\watched.bin"), 1);
	EXPECT_EQ(rec.errors(), 0);
	EXPECT_EQ(gSecurityQueries, 2); // 100 bytes, then the reported size
	EXPECT_EQ(gSetPath, "C:\\data\\watched.bin");
	PACL acl = (PACL)gSetAcl.data();
	ASSERT_EQ(acl->AceCount, 2);
	void *ace = nullptr;
	ASSERT_TRUE(GetAce(acl, 0, &ace));
	EXPECT_EQ(((SYSTEM_AUDIT_ACE *)ace)->Mask, (DWORD)FILE_GENERIC_WRITE);
	ASSERT_TRUE(GetAce(acl, 1, &ace));
	SYSTEM_AUDIT_ACE *added = (SYSTEM_AUDIT_ACE *)ace;
	EXPECT_EQ(added->Header.AceType, SYSTEM_AUDIT_ACE_TYPE);
	EXPECT_EQ(added->Header.AceFlags, SUCCESSFUL_ACCESS_ACE_FLAG | FAILED_ACCESS_ACE_FLAG);
	EXPECT_EQ(added->Mask, (DWORD)GENERIC_ALL);
	BYTE world[SECURITY_MAX_SID_SIZE];
	DWORD worldSize = sizeof(world);
	CreateWellKnownSid(WinWorldSid, NULL, world, &worldSize);
	EXPECT_TRUE(EqualSid((PSID)&added->SidStart, world));

	// A file without a SACL gets one of just the new entry.
	SECURITY_DESCRIPTOR abs;
	InitializeSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
	DWORD size = 0;
	MakeSelfRelativeSD(&abs, NULL, &size);
	gDescriptor.assign(size, 0);
	MakeSelfRelativeSD(&abs, gDescriptor.data(), &size);
	EXPECT_EQ(fileAddAuditAce("C:\\b.bin"), 1);
	EXPECT_EQ(((PACL)gSetAcl.data())->AceCount, 1);
	osSetSecurityLayerForTest(nullptr);
}

namespace {
BOOL deniedGetFileSecurity(const char *, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR, DWORD, DWORD *)
{
	SetLastError(ERROR_ACCESS_DENIED);
	return FALSE;
}
} // namespace

TEST(OsAudit, AnUnreadableDescriptorFailsWithTheCallsName)
{
	Earray_InitSystem();
	OsSecurityLayer layer = {};
	layer.getFileSecurity = deniedGetFileSecurity;
	layer.setNamedSecurityInfo = fakeSetNamedSecurityInfo;
	osSetSecurityLayerForTest(&layer);
	HkAssertRecorder rec;
	gSetPath.clear();
	EXPECT_EQ(fileAddAuditAce("C:\\c.bin"), 0);
	EXPECT_TRUE(gSetPath.empty());
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_EQ(std::string(rec.last().msg).rfind("GetFileSecurity(): ", 0), 0u) << rec.last().msg;
	EXPECT_EQ(fileGetSecurityDescriptor("C:\\c.bin"), nullptr);
	osSetSecurityLayerForTest(nullptr);
}

namespace {
// The token's own answer: is the privilege enabled now?
bool tokenHasEnabled(const char *name)
{
	LUID luid;
	if (!LookupPrivilegeValueA(NULL, name, &luid))
		return false;
	HANDLE token;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return false;
	DWORD size = 0;
	GetTokenInformation(token, TokenPrivileges, NULL, 0, &size);
	std::vector<uint8_t> buf(size);
	bool enabled = false;
	if (GetTokenInformation(token, TokenPrivileges, buf.data(), size, &size)) {
		TOKEN_PRIVILEGES *tp = (TOKEN_PRIVILEGES *)buf.data();
		for (DWORD i = 0; i < tp->PrivilegeCount; i++)
			if (tp->Privileges[i].Luid.LowPart == luid.LowPart && tp->Privileges[i].Luid.HighPart == luid.HighPart)
				enabled = (tp->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) != 0;
	}
	CloseHandle(token);
	return enabled;
}
} // namespace

TEST(OsAudit, TheSecurityPrivilegeIsLeftAsItWas)
{
	Earray_InitSystem();
	gDescriptor = descriptorWithOneEntry();
	OsSecurityLayer layer = {};
	layer.getFileSecurity = fakeGetFileSecurity;
	layer.setNamedSecurityInfo = fakeSetNamedSecurityInfo;
	osSetSecurityLayerForTest(&layer);
	ASSERT_EQ(osEnableSecurityPrivilege(0), 1);
	ASSERT_FALSE(tokenHasEnabled("SeSecurityPrivilege"));
	EXPECT_EQ(fileAddAuditAce("C:\\d.bin"), 1);
	EXPECT_FALSE(tokenHasEnabled("SeSecurityPrivilege")); // switched off again
	ASSERT_EQ(osEnableSecurityPrivilege(1), 1);
	EXPECT_EQ(fileAddAuditAce("C:\\d.bin"), 1);
	EXPECT_TRUE(tokenHasEnabled("SeSecurityPrivilege")); // the caller's state stays
	osEnableSecurityPrivilege(0);
	osSetSecurityLayerForTest(nullptr);
}
