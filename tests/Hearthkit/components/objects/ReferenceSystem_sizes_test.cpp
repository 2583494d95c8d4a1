// Table sizes, in a program that runs the library's start-up as a program
// does: the size lists are struct text, read once their field tables are
// registered, and the server-type question has its default installed.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_latelink.h"

#include <string.h>

#include <string>

#include <windows.h>

#include "GlobalTypes.h"
#include "file.h"
#include "ReferenceSystem.h"
#include "ReferenceSystemFiles.h"
#include "earray.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

bool serverBased() { return true; }

enum ProcessKind { Plain, GameServerBased, Login };

// Runs the body as a process of that kind, the type and the question put
// back afterwards.
template <typename F> void asProcess(ProcessKind kind, F body)
{
	GlobalType saved = GetAppGlobalType();
	if (kind == Login)
		SetAppGlobalType(GLOBALTYPE_LOGINSERVER);
	if (kind == GameServerBased) {
		HkLateLinkOverride o("IsGameServerBasedType", IsGameServerBasedType, serverBased);
		body();
	} else
		body();
	SetAppGlobalType(saved);
}

struct RefSystemSizes : testing::Test {
	static void SetUpTestSuite() { hearthkitDoAutoRuns(); }
	// Every case ends with empty lists: the same sizes as before any read.
	void TearDown() override { RefSystem_ReadStashTableSizes(NULL, NULL); }
};

} // namespace

// Before any list is read: 64 for every name unless the process is
// game-server-based or a login server; then the built-in minimums.
TEST_F(RefSystemSizes, DefaultsFollowTheProcessKind)
{
	struct Case {
		const char *name;
		int server;
	} cases[] = {
		{ "Referents", 4194304 },
		{ "NormalHandles", 4194304 },
		{ "DynMove", 32768 },
		{ "DynSequence", 4096 },
		{ "ModelHeader", 32768 },
		{ "Message", 2097152 },
		{ "TranslationEnglish", 2097152 },
		{ "TranslationGerman", 2097152 },
		{ "TranslationFrench", 2097152 },
		{ "TranslationSpanish", 64 },
		{ "SomethingElse", 64 },
	};
	HkAssertRecorder rec;
	for (const Case &c : cases) {
		asProcess(Plain, [&] { EXPECT_EQ(RefSystem_GetStashTableSize(c.name), 64) << c.name; });
		asProcess(GameServerBased, [&] { EXPECT_EQ(RefSystem_GetStashTableSize(c.name), c.server) << c.name; });
		asProcess(Login, [&] { EXPECT_EQ(RefSystem_GetStashTableSize(c.name), c.server) << c.name; });
	}
	EXPECT_EQ(rec.count(), 0);
}

// File entries win over both rules: this server type's list first, then the
// general one, names compared without regard to case; a name in neither
// list keeps the rule of its process.
TEST_F(RefSystemSizes, FileEntriesWin)
{
	const char *general = "TableSize\n{\nName Referents\nSize 1000\n}\n"
						  "TableSize\n{\nName message\nSize 5\n}\n"
						  "TableSize\n{\nName MyDict\nSize 300\n}\n";
	const char *serverType = "TableSize\n{\nName Message\nSize 4096\n}\n";
	HkAssertRecorder rec;
	RefSystem_ReadStashTableSizes(general, serverType);
	struct Case {
		const char *name;
		int plain, server;
	} cases[] = {
		{ "Referents", 1000, 1000 },
		{ "REFERENTS", 1000, 1000 },
		{ "Message", 4096, 4096 }, // the server type's entry before the general one
		{ "mydict", 300, 300 },
		{ "NormalHandles", 64, 4194304 },
		{ "DynMove", 64, 32768 },
		{ "Unlisted", 64, 64 },
	};
	for (const Case &c : cases) {
		asProcess(Plain, [&] { EXPECT_EQ(RefSystem_GetStashTableSize(c.name), c.plain) << c.name; });
		asProcess(GameServerBased, [&] { EXPECT_EQ(RefSystem_GetStashTableSize(c.name), c.server) << c.name; });
	}
	// Reading again replaces both lists.
	RefSystem_ReadStashTableSizes(NULL, "TableSize\n{\nName Referents\nSize 77\n}\n");
	EXPECT_EQ(RefSystem_GetStashTableSize("Referents"), 77);
	EXPECT_EQ(RefSystem_GetStashTableSize("Message"), 64);
	EXPECT_EQ(rec.count(), 0);
}

namespace {
void writeFile(const std::string &path, const char *text)
{
	HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	ASSERT_NE(h, INVALID_HANDLE_VALUE) << path;
	DWORD written = 0;
	WriteFile(h, text, (DWORD)strlen(text), &written, NULL);
	CloseHandle(h);
}
} // namespace

// The files of a data directory: the general list and this server type's
// ("server/%s_RefSysStashTableSizes.txt" with the type's name).
TEST_F(RefSystemSizes, LoadReadsTheDataDirectoryFiles)
{
	char temp[MAX_PATH];
	GetTempPathA(sizeof(temp), temp);
	std::string root = std::string(temp) + "rssizes" + std::to_string(GetCurrentProcessId());
	CreateDirectoryA(root.c_str(), NULL);
	CreateDirectoryA((root + "\\server").c_str(), NULL);
	writeFile(root + "\\server\\RefSysStashTableSizes.txt", "TableSize\n{\nName RsFileDict\nSize 512\n}\n");
	GlobalType saved = GetAppGlobalType();
	SetAppGlobalType(GLOBALTYPE_LOGINSERVER);
	std::string typed = root + "\\server\\" + GlobalTypeToName(GLOBALTYPE_LOGINSERVER) + "_RefSysStashTableSizes.txt";
	writeFile(typed, "TableSize\n{\nName Referents\nSize 1024\n}\n");
	fileAddGameDataDirOverride(root.c_str());
	fileLoadDataDirs(1);
	HkAssertRecorder rec;
	RefSystem_LoadStashTableSizes();
	EXPECT_EQ(RefSystem_GetStashTableSize("RsFileDict"), 512);
	EXPECT_EQ(RefSystem_GetStashTableSize("Referents"), 1024);
	EXPECT_EQ(RefSystem_GetStashTableSize("Message"), 2097152); // a login server, not in the files
	EXPECT_EQ(rec.count(), 0);
	SetAppGlobalType(saved);
	DeleteFileA(typed.c_str());
	DeleteFileA((root + "\\server\\RefSysStashTableSizes.txt").c_str());
	RemoveDirectoryA((root + "\\server").c_str());
	RemoveDirectoryA(root.c_str());
}

// Reading the lists sets the minimum size of the live tables (the handle
// table, the referent table, every ref-data table); releasing the minimums
// lets the referent and ref-data tables shrink again.
TEST_F(RefSystemSizes, LiveTablesTakeTheMinimumSizes)
{
	static int thing;
	RefSystem_RegisterDictionary("RsLiveSizes", 0, NULL, 0, 0, NULL, __FILE__, __LINE__);
	RefHandle h = NULL;
	RefSystem_AddReferentWithReason("RsLiveSizes", "a", &thing, "test");
	RefSystem_SetHandleFromStringWithReason("RsLiveSizes", "a", &h, "test");
	auto dictSize = [] {
		RefSystemOverview *o = RefSystem_BuildOverview();
		for (int i = 0; i < eaSize(&o->Dictionaries); i++)
			if (!strcmp(o->Dictionaries[i]->Name, "RsLiveSizes"))
				return o->Dictionaries[i]->refDataSize;
		return -1;
	};
	EXPECT_EQ(dictSize(), 64);
	RefSystem_ReadStashTableSizes("TableSize\n{\nName RsLiveSizes\nSize 4096\n}\n"
								  "TableSize\n{\nName Referents\nSize 8192\n}\n"
								  "TableSize\n{\nName NormalHandles\nSize 2048\n}\n",
		NULL);
	RefSystemOverview *o = RefSystem_BuildOverview();
	EXPECT_EQ(o->referentTableSize, 8192);
	EXPECT_EQ(o->handleTableSize, 2048);
	EXPECT_EQ(dictSize(), 4096);
	RefSystem_ReleaseMinSizes();
	o = RefSystem_BuildOverview();
	EXPECT_LT(o->referentTableSize, 8192);
	EXPECT_EQ(o->handleTableSize, 2048); // the handle table keeps its minimum
	EXPECT_LT(dictSize(), 4096);
	EXPECT_EQ(RefSystem_GetReferentCount("RsLiveSizes"), 1);
	EXPECT_EQ(h, (void *)&thing);
	RefSystem_RemoveHandleWithReason(&h, "test");
}
