// Edit mode of dictionaries and the editing login: what a client tells its
// server, the refusals outside development, and the server's side.
#include "hk_test.h"
#include "hk_asserthook.h"
#include "hk_printcapture.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ReferenceSystem.h"
#include "ResourceEditMode.h"
#include "ResourceInfo.h"
#include "ResourceManager.h"
#include "ResourceSystemIO.h"
#include "autorun.h"
#include "earray.h"
#include "file.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "timing.h"

namespace {

// The name is the key, as parse_EmItem flags it with TOK_KEY; the tests here register dictionaries
// of this type but put no objects in them.
struct EmItem {
	char *name;
	int level;
};
// clang-format off
ParseTable parse_EmItem[] = {
	{ "EmItem", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(EmItem), 0, NULL, 0, NULL },
	{ "name",  TOK_STRING_X | TOK_INDIRECT | TOK_KEY, offsetof(EmItem, name), 0, NULL, 0, NULL },
	{ "level", TOK_INT_X, offsetof(EmItem, level), 0, NULL, 0, NULL },
	{ "", 0, 0, 0, NULL, 0, NULL },
};
// clang-format on

struct EmEnv : testing::Environment {
	void SetUp() override
	{
		hearthkitDoAutoRuns();
		// Edit requests are refused in production mode, as the last test shows, so the run starts
		// with that mode forced off.
		fileSetForceProductionMode(0);
		ParserSetTableInfoEx(parse_EmItem, sizeof(EmItem), "EmItem", NULL, __FILE__, 0);
	}
};
// Registering from a static initializer gets SetUp called before the first test; googletest takes
// ownership of the object and deletes it.
const testing::Environment *const kEnv = testing::AddGlobalTestEnvironment(new EmEnv);

// "kind dictionary name" of every queued request, then the queue is emptied.
std::vector<std::string> sent()
{
	std::vector<std::string> out;
	// q is the queue's array itself, not a copy, so the texts are built before the cancel below
	// and q is not used after it.
	ResourceRequest **q = *resClientQueuedRequests();
	for (int i = 0; i < eaSize(&q); i++)
		out.push_back(std::to_string(q[i]->operation) + " " + q[i]->DictionaryName + " " +
			(q[i]->ResourceName ? q[i]->ResourceName : ""));
	resClientCancelQueuedRequests();
	return out;
}

// Must build the same text as sent(): for "EmRequesting" and "ON" that is the kind's number, then
// " EmRequesting ON".
std::string req(int kind, const std::string &dict, const char *name)
{
	return std::to_string(kind) + " " + dict + " " + name;
}

} // namespace

TEST(ResourceEditMode, ARequestingDictionaryTellsItsServer)
{
	const char *dict = "EmRequesting";
	RefSystem_RegisterDictionary(dict, 0, parse_EmItem, 0, 0, NULL, __FILE__, __LINE__);
	// Having a request handler is what makes this a requesting dictionary; EmLocal below has none
	// and is refused.
	resDictRequestMissingData(dict, 100, 0, resClientRequestCB);
	// Empties the queue so that the exact comparisons below see only what this test causes.
	sent();
	gPrinted.clear();
	printfSetHook(capturePrint);
	resSetDictionaryEditModeWithReason(dict, 1, "test");
	EXPECT_TRUE(resDictIsInEditMode(dict));
	EXPECT_EQ(sent(), (std::vector<std::string>{req(RESREQUEST_SET_EDITMODE, dict, "ON")}));
	EXPECT_NE(gPrinted.find("Setting dictionary EmRequesting to edit mode..."), std::string::npos) << gPrinted;
	resSetDictionaryEditModeWithReason(dict, 1, "test");
	EXPECT_EQ(sent(), std::vector<std::string>{});
	EXPECT_NE(gPrinted.find("Aborting set dictionary EmRequesting to edit mode as it's already set ..."),
		std::string::npos);
	printfSetHook(nullptr);
	// Takes no dictionary name, yet exactly one OFF is expected, so no other dictionary may still
	// be in edit mode here.
	resClearAllDictionaryEditModes();
	EXPECT_FALSE(resDictIsInEditMode(dict));
	EXPECT_EQ(sent(), (std::vector<std::string>{req(RESREQUEST_SET_EDITMODE, dict, "OFF")}));
}

TEST(ResourceEditMode, OtherDictionariesMustSaveTheirResources)
{
	const char *dict = "EmLocal";
	RefSystem_RegisterDictionary(dict, 0, parse_EmItem, 0, 0, NULL, __FILE__, __LINE__);
	HkAssertRecorder rec;
	resSetDictionaryEditModeWithReason(dict, 1, "test");
	EXPECT_EQ(rec.contains("Can't set edit mode on dictionary EmLocal"), 1);
	EXPECT_FALSE(resDictIsInEditMode(dict)) << "not a requesting dictionary";
	// The server's setter has no such condition: the dictionary refused above accepts the mode
	// here.
	resServerSetDictionaryEditMode(dict, 0);
	EXPECT_FALSE(resGetDictionary(dict)->bEditMode);
	resServerSetDictionaryEditMode(dict, 1);
	EXPECT_TRUE(resGetDictionary(dict)->bEditMode);
}

TEST(ResourceEditMode, LoginAndStatusRequests)
{
	sent();
	resRequestEditingLogin("bob", 1, "test");
	resRequestEditingLogin("bob", 0, "test");
	resRequestResourceStatus("test");
	std::vector<std::string> got = sent();
	EXPECT_EQ(got.size(), 3u);
	// The order of the queue is left open: three entries in all, and each of three different texts
	// found, means exactly these three.
	for (const std::string &want : {req(RESREQUEST_REQUEST_EDITING_LOGIN, GLOBALCOMMANDS_DICTIONARY, "bob"),
			 req(RESREQUEST_REQUEST_EDITING_LOGOFF, GLOBALCOMMANDS_DICTIONARY, "bob"),
			 req(RESREQUEST_REQUEST_RESOURCE_STATUS, GLOBALCOMMANDS_DICTIONARY, "IGNORE")})
		EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << want;
	const char *login = nullptr;
	resCheckEditingLogin(&login);
	EXPECT_STRCASEEQ(login, "UGCUser"); // pooled: the spelling pooled first

	// Production: refused with the assertion, nothing sent.
	fileSetForceProductionMode(1);
	HkAssertRecorder rec;
	resRequestEditingLogin("bob", 1, "test");
	EXPECT_EQ(rec.contains("Can't run dev commands in production mode"), 1);
	EXPECT_EQ(sent(), std::vector<std::string>{});
	// Cleared because login still points at the name from the earlier call, which would remain if
	// the refused call left it untouched.
	login = nullptr;
	resCheckEditingLogin(&login);
	EXPECT_EQ(login, nullptr);
	// The forced mode outlives this test, so leaving it on would make later tests in the same
	// process run as production.
	fileSetForceProductionMode(0);
}
