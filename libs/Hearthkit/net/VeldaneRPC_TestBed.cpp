// The RPC test bed commands (see VeldaneRPC_TestBed.h).
#include <winsock2.h>
#include <windows.h>

#include "VeldaneRPC_TestBed.h"

#include <string.h>

#include "GlobalTypes.h"
#include "VeldaneRPCLink.h"
#include "VeldaneRPCManager.h"
#include "cmdparse.h"
#include "cmdslowreturn.h"
#include "earray.h"
#include "estring.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "netcomm.h"
#include "rand.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserwrite.h"
#include "timedcallback.h"
#include "timing.h"

#include "VeldaneRPCLink_h_ast.h"
#include "VeldaneRPC_h_ast.h"

// Read on the sending side, while RPCTestBed_Slow is read where the command runs. To see a
// time-out, set Slow in the answering program and a Timeout below 10 in the sending one.
AUTO_CMD_INT(gRPCTestBed_Timeout, RPCTestBed_Timeout) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9);
int gRPCTestBed_Timeout;
AUTO_CMD_INT(gRPCTestBed_Slow, RPCTestBed_Slow) ACMD_FLAGS(0x2) ACMD_ACCESSLEVEL(9);
int gRPCTestBed_Slow;

static const char *orEmpty(const char *text) { return text ? text : ""; }

// ---- Random values ----------------------------------------------------------------------

static uint32_t (*sDraw)(void);
void RPCTestBed_SetDrawForTests(uint32_t (*draw)(void)) { sDraw = draw; }

// The modulo in the helpers below is applied to this raw 32-bit value, so a test that sets the
// draw function controls every random argument and answer.
static uint32_t draw(void) { return sDraw ? sDraw() : randomU32Seeded(NULL, RandType_LCG); }
// Both ends are included. For 50 to 70 the span is 21, so a draw of 43 gives 43 % 21 = 1 and the
// result 51. hi must not be below lo.
static int drawBetween(int lo, int hi) { return lo + (int)(draw() % (uint32_t)(hi - lo + 1)); }
// From 0 up to but not including 1. The divisor is 2 to the 24th, the range in which a float holds
// every whole number exactly, so no result rounds up to 1.
static float drawFloat(void) { return (float)(draw() % 16777216u) / 16777216.0f; }

// A text of -5 to 20 letters (none below 0), an EString.
static char *drawText(void)
{
	int length = drawBetween(-5, 20);
	// Five of the 26 possible lengths are negative, so null arguments get exercised as well as
	// empty ones.
	if (length < 0)
		return NULL;
	char *text = NULL;
	// With a length of 0 the loop adds nothing, and this copy is all that makes the result an
	// empty text.
	estrCopy2(&text, "");
	for (int i = 0; i < length; i++)
		estrConcatChar(&text, (char)('a' + drawBetween(0, 25)), 1);
	return text;
}

static VeldaneRPCTestBedStruct *drawStruct(void)
{
	// 15 of the 101 possible values, about one call in seven, give a null struct.
	if (drawBetween(0, 100) < 15)
		return NULL;
	VeldaneRPCTestBedStruct *s = (VeldaneRPCTestBedStruct *)StructCreate(parse_VeldaneRPCTestBedStruct);
	s->x = drawBetween(200, 300);
	s->f = drawFloat();
	char *text = drawText();
	s->Str = text ? StructAllocString(text) : NULL;
	estrDestroy(&text);
	return s;
}

// ---- The RPC name, listens and links ----------------------------------------------------

static void makeSureOfName(void)
{
	if (VeldaneRPC_GetName())
		return;
	// A type outside the table falls back to 0 before the name lookup.
	int type = (int)GetAppGlobalType();
	if (type < 0 || type >= GLOBALTYPE_MAXTYPES)
		type = 0;
	const char *name = orEmpty(GlobalTypeToName((GlobalType)type));
	printf_timed("VeldaneRPCName unspecified... setting it to %s\n", name);
	VeldaneRPC_SetName(name);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void CreateRPCListen(const char *pName, int iPort, const char *pConfigFileName)
{
	makeSureOfName();
	VeldaneRPCListenConfig *config = (VeldaneRPCListenConfig *)StructCreate(parse_VeldaneRPCListenConfig);
	// The checks run left to right, so no file is opened for a null or empty name. A file that
	// parses but lists no entries counts as unreadable too.
	if (!pConfigFileName || !pConfigFileName[0] || !ParserReadTextFile(pConfigFileName, parse_VeldaneRPCListenConfig, config, 0) ||
		!eaSize(&config->Entry)) {
		printf_timed("Unable to read a VeldaneRPCListenConfig from %s, using default, with localhost = AL 9\n",
			orEmpty(pConfigFileName));
		// The failed read may have filled part of the config, so the default starts from a new
		// struct.
		StructDestroy(parse_VeldaneRPCListenConfig, config);
		config = (VeldaneRPCListenConfig *)StructCreate(parse_VeldaneRPCListenConfig);
		VeldaneRPCListenConfigEntry *e = (VeldaneRPCListenConfigEntry *)StructCreate(parse_VeldaneRPCListenConfigEntry);
		e->MachineName = StructAllocString("localhost");
		e->AccessLevelToAllow = 9;
		eaPush(&config->Entry, e);
	}
	VeldaneRPCListen_Create(commDefault(), pName, iPort, config);
	StructDestroy(parse_VeldaneRPCListenConfig, config);
	printf_timed("VeldaneRPCListen created\n");
}

// Links made by CreateRPCLink. Nothing here takes one out again, so they are updated on every tick
// for the rest of the run.
static VeldaneRPCLink **sTestBedLinks;

static void updateTestBedLinks(void)
{
	for (int i = eaSize(&sTestBedLinks) - 1; i >= 0; i--)
		VeldaneRPCLink_Update(sTestBedLinks[i]);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void CreateRPCLink(const char *pMachineOrIPName, int iPort, int iAccessLevelForCommandsFromThisLink,
	const char *pLinkName)
{
	makeSureOfName();
	// The link name is also what RPCTestBed_SendCommand looks up, so a second link of the same
	// name is refused.
	if (VeldaneRPCManager_Find(pLinkName)) {
		printf_timed("already exists\n");
		return;
	}
	VeldaneRPCLink *link =
		VeldaneRPCLink_Create(commDefault(), pMachineOrIPName, iPort, iAccessLevelForCommandsFromThisLink, pLinkName);
	if (!link)
		return;
	// The array is empty just before the first link is added, so the tick function is registered
	// once however many links follow.
	if (!eaSize(&sTestBedLinks))
		hearthkitAddExtraTickFunction(updateTestBedLinks);
	eaPush(&sTestBedLinks, link);
}

// ---- The test command and its sender ----------------------------------------------------

typedef struct SlowAnswer {
	// A copy by value, because the answer is sent after the command has returned and its context
	// may be gone.
	CmdSlowReturnInfo info;
	int answer;
} SlowAnswer;

static void slowAnswerCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	SlowAnswer *slow = (SlowAnswer *)userData;
	DoSlowCmdReturn_Int(slow->answer, &slow->info);
	// The callback was started with TimedCallback_Run for a single call, so the record allocated
	// by the command is freed here.
	hkFree(slow);
}

// Prints its arguments and returns a random 0 to 10, either at once or through slowAnswerCB. A
// call without a context is answered at once, since there is no return info to answer through
// later.
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_FLAGS(0x2000) ACMD_EXTERN_C;
int VeldaneRPCTestBedCommand(CmdContext *context, int x, const char *pStr, VeldaneRPCTestBedStruct *pStruct, int y)
{
	(void)y;
	char *text = NULL;
	estrPrintf(&text, "VeldaneRPCTestBedCommand called...\nx=%d\npStr=%s\npStruct=", x, orEmpty(pStr));
	if (pStruct) {
		char *structText = NULL;
		ParserWriteText(&structText, parse_VeldaneRPCTestBedStruct, pStruct, 0, 0, 0, 0, 0, NULL);
		estrConcatf(&text, "%s\n", orEmpty(structText));
		estrDestroy(&structText);
	} else
		estrAppend2(&text, "NULL\n");
	estrAppend2(&text, "\n\n");
	printf_timed("%s", text);
	estrDestroy(&text);
	int answer = drawBetween(0, 10);
	printf_timed("Returning: %d\n", answer);
	if (!gRPCTestBed_Slow || !context)
		return answer;
	printf_timed("Doing SLOW return\n");
	// Set before the info is copied, so the copy kept for the callback carries the flag as well.
	context->slowReturnInfo.bDoingSlowReturn |= 1;
	SlowAnswer *slow = (SlowAnswer *)hkCalloc(1, sizeof(*slow));
	slow->info = context->slowReturnInfo;
	slow->answer = answer;
	TimedCallback_Run(slowAnswerCB, slow, 10, "Run:VeldaneRPCTestBedCommandCB");
	// A placeholder: the flag above marks the return as slow, and the real answer goes out through
	// DoSlowCmdReturn_Int.
	return 0;
}

static void testBedResponse(VeldaneRPCResponse *response, void *userData)
{
	(void)userData;
	char *text = NULL;
	VeldaneRPCResponse_WriteText(response, &text);
	printf_timed("Got response: %s\n", orEmpty(text));
	estrDestroy(&text);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void RPCTestBed_SendCommand(const char *pManagerName)
{
	VeldaneRPCManager *manager = VeldaneRPCManager_Find(pManagerName);
	if (!manager) {
		printf_timed("Can't find VeldaneRPCManager %s\n", orEmpty(pManagerName));
		return;
	}
	// The draws are separate statements in a fixed order (x, text, struct, y). Inside one argument
	// list C++ would leave the order open, and a test's draw sequence would no longer match.
	int x = drawBetween(0, 100);
	char *str = drawText();
	VeldaneRPCTestBedStruct *s = drawStruct();
	int y = drawBetween(50, 70);
	char *text = NULL;
	estrPrintf(&text, "Going to call VeldaneRPCTestBedCommand on %s with:\nx=%d\npStr=%s\nStruct=", orEmpty(pManagerName),
		x, orEmpty(str));
	estrAppend2(&text, "\n\n");
	if (s) {
		char *structText = NULL;
		ParserWriteText(&structText, parse_VeldaneRPCTestBedStruct, s, 0, 0, 0, 0, 0, NULL);
		estrConcatf(&text, "%s\n", orEmpty(structText));
		estrDestroy(&structText);
	} else
		estrAppend2(&text, "NULL\n");
	estrConcatf(&text, "y=%d\n", y);
	printf_timed("%s", text);
	estrDestroy(&text);
	VeldaneRPCSettings settings = {};
	settings.Timeout = gRPCTestBed_Timeout;
	// With no time-out set, null is passed in place of settings that hold a zero.
	VeldaneRPC_SendTestBedCommand(manager, testBedResponse, NULL, gRPCTestBed_Timeout ? &settings : NULL, x, str, s, y);
	estrDestroy(&str);
	StructDestroy(parse_VeldaneRPCTestBedStruct, s);
}

static void hammerCB(TimedCallback *callback, float elapsed, void *userData)
{
	(void)callback;
	(void)elapsed;
	RPCTestBed_SendCommand((const char *)userData);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void RPCTestFunc_Hammer(const char *pName)
{
	// The timer fires after this function has returned, so it needs its own copy of the name. The
	// manager is looked up again on each firing, so a name that is missing prints a message and
	// the timer goes on.
	char *copy = (char *)hkMemDup(strlen(orEmpty(pName)) + 1, orEmpty(pName));
	TimedCallback_Add(hammerCB, copy, 0.05f, "Add:RPCTestFunc_HammerCB");
}
