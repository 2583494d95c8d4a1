// Build-script e-mail through the SMTP client, against the fake relay of
// tools/peers/smtppeer.py on this machine: the result of a SENDEMAIL step
// arrives with its subject, its body whole and each recipient once.
#include <winsock2.h>
#include <windows.h>

#include "hk_test.h"

#include <string>

#include "BuildScripting.h"
#include "BuildScriptingExec.h"
#include "BuildScriptingMail.h"
#include "BuildScriptingVars.h"
#include "BuildScripting_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_latelink.h"
#include "hk_scriptpeer.h"
#include "hk_tempfiles.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

HkScriptPeer &relay()
{
	static HkScriptPeer peer("smtppeer.ports");
	return peer;
}

std::string gDir;
char gPath[400];

char *locationHook(BuildScriptingContext *context, const char *shortName)
{
	(void)context;
	snprintf(gPath, sizeof(gPath), "%s%s", gDir.c_str(), shortName);
	return gPath;
}

size_t count(const std::string &haystack, const std::string &needle)
{
	size_t n = 0;
	for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1))
		n++;
	return n;
}

} // namespace

TEST(BuildScriptingMail, ASendEmailStepReachesTheRelay)
{
	gDir = hkTestFolder("bsmail");
	HkLateLinkOverride logs("BuildScriptingGetLogFileLocation", BuildScriptingGetLogFileLocation, locationHook);
	HkLateLinkOverride send("BuildScripting_SendEmail", BuildScripting_SendEmail, BuildScripting_SendEmail);
	BuildScripting_InstallSmtpEmail("127.0.0.1");
	ASSERT_TRUE(relay().script("ok")) << "smtppeer.py is not running";
	hkWriteBytes(gDir + "main.script",
		"SENDEMAIL \"builder@example.test;BUILDER@example.test;other@example.test|Nightly $WHAT$|all | fine\"\n");
	BuildScriptingContext *c = (BuildScriptingContext *)StructCreate(parse_BuildScriptingContext);
	estrCopy2(&c->ContextName, "Root");
	BuildScripting_AddResettableStartingVariable(c, "WHAT", "build", "test");
	char **dirs = nullptr;
	eaPush(&dirs, (char *)gDir.c_str());
	BuildScripting_StartScript(c, "main.script", 0, dirs);
	eaDestroy(&dirs);
	{
		HkAssertRecorder rec;
		for (int i = 0; i < 20 && c->ScriptState == RUNNING; i++)
			BuildScripting_Tick(c);
		EXPECT_EQ(rec.errors(), 0) << (rec.count() ? rec.last().text : "");
	}
	EXPECT_EQ(c->ScriptState, SUCCEEDED) << (c->FailureMessage ? c->FailureMessage : "");
	std::string wire = relay().log();
	EXPECT_EQ(count(wire, "RCPT TO:"), 2u) << wire;
	EXPECT_NE(wire.find("Subject: Nightly build\r\n"), std::string::npos) << wire;
	EXPECT_NE(wire.find("all | fine"), std::string::npos) << wire;
	StructDestroy(parse_BuildScriptingContext, c);
}

TEST(BuildScriptingMail, AFailedSendIsReported)
{
	gDir = hkTestFolder("bsmailfail");
	hkWriteBytes(gDir + "body.txt", "text");
	char **to = nullptr;
	eaPush(&to, (char *)"someone@example.test");
	ASSERT_TRUE(relay().script("fail data")) << "smtppeer.py is not running";
	char *error = nullptr;
	EXPECT_FALSE(BuildScripting_SendEmailThroughSmtpEx(false, to, (gDir + "body.txt").c_str(), "s", "127.0.0.1", &error));
	EXPECT_NE(error, nullptr);
	estrDestroy(&error);
	EXPECT_FALSE(BuildScripting_SendEmailThroughSmtpEx(false, to, (gDir + "missing.txt").c_str(), "s", "127.0.0.1", &error));
	EXPECT_STREQ(error, ("Couldn't read e-mail body file " + gDir + "missing.txt").c_str());
	estrDestroy(&error);
	eaDestroy(&to);
}
