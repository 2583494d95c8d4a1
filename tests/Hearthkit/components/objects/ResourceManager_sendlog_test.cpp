// The resource manager's send log, in a program of its own: the log lines
// need the library's start-up step 0 (the line prefixes), which the other
// resource manager tests do without.
#include "hk_test.h"
#include "hk_startup.h"

#include <stddef.h>

#include <string>
#include <vector>

#include <windows.h>

#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "ThreadManager.h"
#include "earray.h"
#include "file.h"
#include "hk_readall.h"
#include "logwriter.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "stashtable.h"
#include "structmemory.h"
#include "textparser.h"

extern int giCurAutoRunStep;

namespace {

struct RmItem {
	char *name;
	int level;
};
// clang-format off
ParseTable parse_RmItem[] = {
	{ "RmLogItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(RmItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(RmItem, name), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(RmItem, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct RmEnv : testing::Environment {
	void SetUp() override
	{
		Earray_InitSystem();
		giCurAutoRunStep = 7;
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_RmItem, sizeof(RmItem), "RmLogItem", NULL, __FILE__, 0);
	}
};
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new RmEnv);

RmItem *item(const char *name)
{
	RmItem *it = (RmItem *)StructCreate(parse_RmItem);
	StructSetString(&it->name, name);
	return it;
}

} // namespace

// The update lines go to "resourceSend.log" once the resource system has
// finished loading and while LogResourceRequests is on.
TEST(ResourceManager, UpdateLinesGoToTheSendLogOnceLoaded)
{
	tmRegisterMainThread();
	logStartBackgroundWriter();
	char tmp[MAX_PATH];
	GetTempPathA(MAX_PATH, tmp);
	std::string dir = std::string(tmp) + "hk_rmsendlog_" + std::to_string(GetCurrentProcessId()) + "\\";
	CreateDirectoryA(dir.c_str(), NULL);
	logSetDir(dir.c_str());
	std::string path = std::string(logGetDir()) + "resourceSend.log";
	DeleteFileA(path.c_str());

	StashTable table = stashTableCreateWithStringKeys(8, StashDefault);
	ResourceDictionary *d =
		resRegisterDictionaryForStashTable("RmSendLog", "Test", 0, table, parse_RmItem, __FILE__, __LINE__);
	ASSERT_NE(d, nullptr);
	int wasLog = LogResourceRequests;
	int wasLoaded = resResourceSystemIsLoaded();
	LogResourceRequests = 1;
	resSetResourceSystemLoaded(0);
	resUpdateObjectByName("RmSendLog", "early", item("early")); // still loading: not logged
	resSetResourceSystemLoaded(1);
	LogResourceRequests = 0;
	resUpdateObjectByName("RmSendLog", "quiet", item("quiet")); // logging off
	LogResourceRequests = 1;
	resUpdateObjectByName("RmSendLog", "b", item("b"));
	resUpdateObjectByName("RmSendLog", "b", item("b"));
	resUpdateObjectByName("RmSendLog", "b", NULL);
	ResourceStatus *idle = resGetOrCreateStatus(d, "idle");
	resUpdateObject(d, idle, NULL);
	EXPECT_EQ(resGetStatus(d, "idle"), nullptr);
	logWaitForQueueToEmpty();
	LogResourceRequests = wasLog;
	resSetResourceSystemLoaded(wasLoaded);

	// The lines in order, without their time and process columns.
	std::string text = hkReadWholeFile(path.c_str());
	std::vector<std::string> lines;
	for (size_t at = 0; (at = text.find("Update is ", at)) != std::string::npos;) {
		size_t end = text.find("\r\n", at);
		lines.push_back(text.substr(at, end - at));
		at = end;
	}
	EXPECT_EQ(lines, (std::vector<std::string>{"Update is Creating RmSendLog b", "Update is Modifying RmSendLog b",
						 "Update is Destroying RmSendLog b", "Update is Status Destroying RmSendLog idle"}))
		<< text;
	resUpdateObjectByName("RmSendLog", "early", NULL);
	resUpdateObjectByName("RmSendLog", "quiet", NULL);
	DeleteFileA(path.c_str());
	RemoveDirectoryA(dir.c_str());
}
