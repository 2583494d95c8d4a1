// Name-space rights and manifests, in a data folder of a temporary tree.
#include "hk_test.h"

#include <algorithm>
#include <string>
#include <vector>

#include <windows.h>

#include "FileVersionList.h"
#include "GlobalConfig.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "hk_readall.h"

namespace {

struct ResObjectsEnv : testing::Environment {
	void SetUp() override { hearthkitDoAutoRuns(); }
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new ResObjectsEnv);

// A tree with "data" as the data folder holding the files given.
struct DataTree {
	std::string root;
	char cwd[MAX_PATH];
	explicit DataTree(std::initializer_list<const char *> files)
	{
		char tmp[MAX_PATH];
		GetTempPathA(sizeof(tmp), tmp);
		root = std::string(tmp) + "hk_resmanifest_" + std::to_string(GetCurrentProcessId());
		for (char &c : root)
			if (c == '\\')
				c = '/';
		makeDirectories((root + "/data").c_str());
		for (const char *f : files) {
			std::string p = root + "/data/" + f;
			makeDirectoriesForFile(p.c_str());
			HANDLE h = CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
			CloseHandle(h);
		}
		GetCurrentDirectoryA(sizeof(cwd), cwd);
		SetCurrentDirectoryA(root.c_str());
		fileDataDirsResetForTest();
		fileSetGameDataDirSearchDisabledFlag(1);
	}
	~DataTree()
	{
		SetCurrentDirectoryA(cwd);
		fileSetGameDataDirSearchDisabledFlag(0);
		fileDataDirsResetForTest();
		deleteDirectoryTree(root.c_str(), 1);
	}
};

} // namespace

TEST(ResourceInfoObjects, NameSpaceWritableRules)
{
	Earray_InitSystem();
	ResourceNameSpace *ns = resNameSpaceGetOrCreate("RiWritable");
	eaPush(&ns->ppWritableAccounts, strdup_dbg("Alice", __FILE__, __LINE__));
	uint32_t savedUserContent = gGlobalConfig.UserContent;
	int savedForce = g_force_production_mode;
	struct {
		int userContent, production;
		const char *account;
		int writable;
	} cases[] = {
		{0, 0, "Alice", 0}, // no user content: nobody
		{0, 1, "Alice", 0},
		{1, 0, "Mallory", 1}, // development mode: everybody
		{1, 1, "alice", 1},   // production: the listed accounts (case ignored)
		{1, 1, "Mallory", 0},
		{1, 1, NULL, 0},
	};
	for (const auto &c : cases) {
		gGlobalConfig.UserContent = c.userContent;
		g_force_production_mode = c.production;
		fileCalcProductionMode();
		EXPECT_EQ(resNameSpaceIsWritableBy("RiWritable", c.account), c.writable)
			<< c.userContent << c.production << (c.account ? c.account : "(null)");
	}
	EXPECT_FALSE(resNameSpaceIsWritableBy("RiNoSuchSpace", "Alice"));
	gGlobalConfig.UserContent = savedUserContent;
	g_force_production_mode = savedForce;
	fileCalcProductionMode();
	resNameSpaceRemove("RiWritable");
}

// Only with "UserContent" and WriteBinManifest: every listed file of the
// name space with its time, without "_" entries, manifests, name-space files
// and backups.
TEST(ResourceInfoObjects, ManifestsListTheNameSpacesFiles)
{
	DataTree tree({"ns/RiMod/a.txt", "ns/RiMod/sub/b.def", "ns/RiMod/_skip.txt", "ns/RiMod/_hidden/c.txt",
		"ns/RiMod/old.bak", "ns/RiMod/RiMod.namespace", "ns/RiMod/prev.manifest", "ns/Other/d.txt"});
	ResourceNameSpace *ns = resNameSpaceGetOrCreate("RiMod");
	ASSERT_NE(ns, nullptr);
	uint32_t savedUserContent = gGlobalConfig.UserContent;
	char located[520];
	ASSERT_NE(fileLocateWrite("RiMod:/RiMod.manifest", located, sizeof(located)), nullptr);
	struct {
		int userContent, write;
		bool written;
	} cases[] = {{0, 1, false}, {1, 0, false}, {1, 1, true}};
	for (const auto &c : cases) {
		DeleteFileA(located);
		gGlobalConfig.UserContent = c.userContent;
		WriteBinManifest = c.write;
		resWriteNameSpaceManifests();
		EXPECT_EQ(GetFileAttributesA(located) != INVALID_FILE_ATTRIBUTES, c.written) << c.userContent << c.write;
	}
	std::string text = hkReadWholeFile(located);
	std::vector<std::string> found;
	size_t start = 0;
	for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
		std::string line = text.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back(); // written in text mode
		size_t tab = line.find('\t');
		ASSERT_NE(tab, std::string::npos) << line;
		std::string path = line.substr(0, tab), numbers = line.substr(tab + 1);
		size_t rel = path.find("/ns/RiMod/");
		ASSERT_NE(rel, std::string::npos) << line;
		found.push_back(path.substr(rel + 10));
		// The time stamp, then five zeros.
		EXPECT_GT(fast_atoi(numbers.c_str()), 0) << line;
		EXPECT_EQ(numbers.substr(numbers.find('\t')), "\t0\t0\t0\t0\t0") << line;
	}
	EXPECT_EQ(start, text.size());
	std::sort(found.begin(), found.end());
	EXPECT_EQ(found, (std::vector<std::string>{"a.txt", "sub/b.def"}));
	gGlobalConfig.UserContent = savedUserContent;
	WriteBinManifest = 0;
	resNameSpaceRemove("RiMod");
}
