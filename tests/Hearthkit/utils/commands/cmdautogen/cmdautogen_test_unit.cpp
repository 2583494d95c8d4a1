// Marked commands and variables of the wrapper tests' program unit.
#include "cmdautogen_test_unit.h"

#include <string.h>

#include "cmdparse.h"
#include "textparser.h"
#include "vecmath.h"

#include "autogen/cmdautogen_test_unit_h_ast.h"

// Holds the commands and variables that the wrapper tests call, along with the globals through
// which they report. A command counts itself with seen() and stores its arguments in gCag, mostly
// as bare values or pointers; the test clears gCag before the call and reads it after. Commands
// that return a text or struct hand back whatever the test placed in gCagReturnText or
// gCagReturnStruct. The marks before a function or after a parameter shape its record, so changing
// one changes what the tests find.
CagCall gCag;
CagStruct *gCagReturnStruct;
int gCagDestroyed;
const char *gCagReturnText;

// Leaves the gCagReturn globals and gCagDestroyed alone: tests set those before building a CmdRun,
// whose constructor calls this.
void cagReset(void)
{
	memset(&gCag, 0, sizeof(gCag));
}

static void seen(void) { gCag.calls++; }

AUTO_COMMAND;
void cagInt(int value) { seen(); gCag.ints[0] = value; }

AUTO_COMMAND;
void cagByte(uint8_t value) { seen(); gCag.ints[0] = value; }

AUTO_COMMAND;
void cagBool(bool value)
{
	seen();
	// a valid bool is 0 or 1 in its byte
	unsigned char raw;
	// Looks at the stored byte itself. Converting the bool to a number lets the compiler assume 0
	// or 1, which could hide a byte such as 3.
	memcpy(&raw, &value, 1);
	gCag.ints[0] = raw;
}

AUTO_COMMAND;
void cagInt64Arg(int64_t value) { seen(); gCag.ints[0] = value; }

AUTO_COMMAND;
void cagFloats(float f, double d) { seen(); gCag.floats[0] = f; gCag.floats[1] = d; }

AUTO_COMMAND;
// The mark lets rest take the remaining words with their blanks: "first the rest of it" splits
// into "first" and "the rest of it".
void cagTexts(const char *word, ACMD_SENTENCE const char *rest) { seen(); gCag.texts[0] = word; gCag.texts[1] = rest; }

AUTO_COMMAND;
void cagVec3(const Vec3 v) { seen(); gCag.vec = v; }
AUTO_COMMAND;
void cagVec4(Vec4 v) { seen(); gCag.vec = v; }
AUTO_COMMAND;
// Points at the first element, so the test can read the matrix as 12 floats in a row.
void cagMat4(Mat4 m) { seen(); gCag.vec = &m[0][0]; }
AUTO_COMMAND;
void cagQuat(const Quat q) { seen(); gCag.vec = q; }

AUTO_COMMAND;
void cagStructArg(const CagStruct *s, int after)
{
	seen();
	gCag.st = s; // the parser destroys a struct it read after the call
	gCag.ints[0] = after;
	// Read during the call, while the struct still exists; -1 tells a null struct from one whose
	// Count is 0.
	gCag.ints[1] = s ? s->Count : -1;
	// The copy outlives the struct and has to be freed by the test.
	gCag.texts[0] = s ? strdup(s->Title) : NULL;
}

AUTO_COMMAND;
void cagContextFirst(CmdContext *context, int a, const char *b)
{
	seen();
	gCag.context = context;
	gCag.ints[0] = a;
	gCag.texts[0] = b;
	gCag.order = "context,a,b";
}

AUTO_COMMAND;
void cagContextLast(int a, CmdContext *context)
{
	seen();
	gCag.context = context;
	gCag.ints[0] = a;
	gCag.order = "a,context";
}

AUTO_COMMAND ACMD_NAME(cagExec);
void cagExecLike(Cmd *cmd, CmdContext *context, const char *file)
{
	seen();
	gCag.cmd = cmd;
	gCag.context = context;
	gCag.texts[0] = file;
	gCag.order = "cmd,context,file";
}

AUTO_COMMAND;
void cagFive(int a, int b, int c, int d, int e)
{
	seen();
	gCag.ints[0] = a; gCag.ints[1] = b; gCag.ints[2] = c; gCag.ints[3] = d; gCag.ints[4] = e;
}

// Results.
AUTO_COMMAND;
int cagResultInt(int value) { seen(); return value; }
AUTO_COMMAND;
unsigned int cagResultUInt(unsigned int value) { seen(); return value; }
AUTO_COMMAND;
bool cagResultFlag(int value) { seen(); return value != 0; }
AUTO_COMMAND;
float cagResultFloat(float value) { seen(); return value; }
AUTO_COMMAND;
const char *cagResultText(void) { seen(); return gCagReturnText; }

int cagStructFixup(CagStruct *s, int eventType, void *extra)
{
	(void)s;
	(void)extra;
	// Tests that destroy a returned struct themselves raise this count too, so they zero it before
	// each case.
	if (eventType == 6)
		gCagDestroyed++;
	return 1;
}
AUTO_FIXUPFUNC(cagStructFixup, CagStruct);

AUTO_COMMAND;
CagStruct *cagResultStruct(void) { seen(); return gCagReturnStruct; }
// The tests find this flag as CMDF_KEEP_RETURNED_STRUCT: the wrapper writes the struct out but
// leaves it to its owner.
AUTO_COMMAND ACMD_FLAGS(0x1000);
CagStruct *cagResultKeptStruct(void) { seen(); return gCagReturnStruct; }

// Plain call without arguments and result; a command with an alternate
// handler for a wrong argument count; a command with aliases.
AUTO_COMMAND;
void cagPlain(void) { seen(); gCag.order = "plain"; }

// Carries no command mark of its own; cagNarrow names it as the handler for a wrong number of
// words.
void cagNarrowAll(void)
{
	seen();
	gCag.order = "alternate";
}
AUTO_COMMAND ACMD_ALTERNATE(cagNarrowAll);
void cagNarrow(const char *search)
{
	seen();
	gCag.texts[0] = search;
	gCag.order = "narrowed";
}

// Gives three records in a row, cagAliased, cagLongAlias and cagA, with one handler.
AUTO_COMMAND ACMD_ALIAS(cagLongAlias, cagA);
void cagAliased(int value) { seen(); gCag.ints[0] = value; }

// Argument modifiers.
AUTO_COMMAND;
void cagModifiers(ACMD_SECRET const char *password, int y ACMD_DEFAULT(3), int eFlags ACMD_ENUM_NAMES(CagFlags),
	const char *color ACMD_AUTOCOMPLETE_ENUM(CagFlags))
{
	seen();
	gCag.texts[0] = password;
	gCag.ints[0] = y;
	gCag.ints[1] = eFlags;
	gCag.texts[1] = color;
}

// Registration conditions and the client's access level.
AUTO_COMMAND ACMD_CLIENTONLY;
void cagClientOnly(void) { seen(); }
AUTO_COMMAND ACMD_GAMESERVERONLY ACMD_EARLYCOMMANDLINE;
void cagGameServerOnly(void) { seen(); }
AUTO_COMMAND ACMD_GAMESERVERBASEDONLY;
void cagGameServerBased(void) { seen(); }
AUTO_COMMAND ACMD_CLIENT_ACCESSLEVEL(0);
void cagClientLevel(const char *text) { seen(); gCag.texts[0] = text; }
AUTO_COMMAND ACMD_ALIAS(cagClientLevelAlias) ACMD_CLIENT_ACCESSLEVEL(0);
void cagClientLevelAliased(void) { seen(); }

// Settable variables of every size.
int64_t cagInt64 = 5;
// The first name is the variable, the second the command that sets it.
AUTO_CMD_INT(cagInt64, cagInt64Var);
float cagFloat;
AUTO_CMD_FLOAT(cagFloat, cagFloatVar);
double cagDouble;
AUTO_CMD_FLOAT(cagDouble, cagDoubleVar);
char cagText64[64];
AUTO_CMD_STRING(cagText64, cagText64Var);
char cagText100[100];
AUTO_CMD_STRING(cagText100, cagText100Var);
char cagText128[128];
AUTO_CMD_STRING(cagText128, cagText128Var);
char cagText260[260];
AUTO_CMD_SENTENCE(cagText260, cagText260Var);
char cagText1024[1024];
AUTO_CMD_STRING(cagText1024, cagText1024Var);
char *cagEString;
// Binds the address of the pointer, so the string can be replaced by a longer one.
AUTO_CMD_ESTRING(cagEString, cagEStringVar);
int cagServerSetting;
AUTO_CMD_INT(cagServerSetting, cagServerSetting) ACMD_SERVERTYPES(UGCDATAMANAGER, UGCSEARCHMANAGER);
int cagGameServerSetting;
AUTO_CMD_INT(cagGameServerSetting, cagGameServerSetting) ACMD_GAMESERVERONLY ACMD_EARLYCOMMANDLINE
	ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0);
