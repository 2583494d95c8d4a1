// Named floats: see auto_float.h.
#include "auto_float.h"

#include <string.h>

#include "MultiVal.h"
#include "autorun.h"
#include "cmdparse.h"
#include "stashtable.h"
#include "superassert.h"

// Maps names to float variables so that the setf command can change them while the program runs.
// Registration stores the variable's address and writes its default; the command converts its two
// arguments, looks the name up and writes through the stored address. The table is created by
// whichever comes first, a registration or the start-up step.
AUTO_MEMBUDGET("EngineMisc");

static StashTable sAutoFloats; // name -> float *

static void autoFloatInit(void)
{
	if (!sAutoFloats)
		sAutoFloats = stashTableCreateWithStringKeys(16, StashDefault);
}

void AutoFloatRegister(float *floatVariable, const char *name, float defaultValue, int *outRegistered)
{
	autoFloatInit(); // a registration may come before step 5
	// On a name overlap the new variable gets neither its default nor its registered flag.
	if (!stashAddPointer(sAutoFloats, name, floatVariable, false)) {
		superassertf("0", "AUTO_FLOAT name overlap: %s", 1, __FILE__, __LINE__, name);
		return;
	}
	*floatVariable = defaultValue;
	if (outRegistered)
		*outRegistered = 1;
}

float *AutoFloatFind(const char *name)
{
	void *var = NULL;
	if (!sAutoFloats || !name || !stashFindPointer(sAutoFloats, name, &var))
		return NULL;
	// This is the registered variable itself, so it must live as long as the table.
	return (float *)var;
}

void setf(const char *pName, float fValue)
{
	// An unknown name is ignored without a report.
	float *var = AutoFloatFind(pName);
	if (var)
		*var = fValue;
}

// ---- the command -------------------------------------------------------------
// A hand record until the generated wrappers take typed arguments.

static void setfHandler(Cmd *cmd, CmdContext *context)
{
	(void)cmd;
	// Both conversions share this flag, and nothing is set unless it is still non-zero after them.
	uint8_t ok = 1;
	const char *name = MultiValGetString(&context->args[0], &ok);
	float value = (float)MultiValGetFloat(&context->args[1], &ok);
	if (ok)
		setf(name, value);
}

// clang-format off
static Cmd sSetfCmd = {
	ACCESS_DEBUG, "setf", "auto_float.cpp", __LINE__, NULL, "Hearthkit", NULL,
	{
		{"pName", MULTI_STRING, NULL, 0, CMDAF_FUNCTION_ARG, 0, 0, NULL},
		{"fValue", MULTI_FLOAT, NULL, (int32_t)sizeof(float), CMDAF_FUNCTION_ARG, 0, 0, NULL},
	},
	0, "Sets an AUTO_FLOAT\n", setfHandler,
	{NULL, 0, NULL, 0, 0, 0, 0, NULL}, NULL,
};
// clang-format on

// Step 5: the table and the command.
static void autoFloatStartup(void)
{
	autoFloatInit();
	cmdListRegisterCmd(&gGlobalCmdList, &sSetfCmd);
}
AUTO_RUN(autoFloatStartup, 450);
