// A program unit of its own for the start-up tests: one marked function per
// step that records the step counter it sees, ordered functions, settable
// variables and commands.
#include "autorun.h"
#include "cmdparse.h"
#include "autorun_test_unit.h"

AutoRunTestRecord gAutoRunTestLog[64];
int gAutoRunTestLogCount;

static void record(const char *what)
{
	if (gAutoRunTestLogCount < 64) {
		gAutoRunTestLog[gAutoRunTestLogCount].what = what;
		gAutoRunTestLog[gAutoRunTestLogCount].counter = giCurAutoRunStep;
		gAutoRunTestLog[gAutoRunTestLogCount].traceCount = autoRunTraceCount();
		gAutoRunTestLogCount++;
	}
}

void testStep0(void) { record("step0"); }
AUTO_RUN_FIRST(testStep0);
void testStep1(void) { record("step1"); }
AUTO_RUN_SECOND(testStep1);
void testStep2(void) { record("step2"); }
AUTO_RUN_INTERNAL(testStep2);
void testStep3(void) { record("step3"); }
AUTO_RUN_CONFIG(testStep3);
void testStep4(void) { record("step4"); }
AUTO_RUN_EARLY(testStep4);
void testStep6(void) { record("step6"); }
AUTO_RUN_LATE(testStep6);
void testStep7(void) { record("step7"); }
AUTO_RUN_POSTFILESYSTEM(testStep7);

// Step 5: rank first, then byte order of names ('Z' before 'a').
void testStep5_alpha(void) { record("step5 alpha"); }
AUTO_RUN(testStep5_alpha);
void testStep5_Zed(void) { record("step5 Zed"); }
AUTO_RUN(testStep5_Zed);
void testStep5_late(void) { record("step5 late"); }
AUTO_RUN(testStep5_late, 2000);
void testStep5_first(void) { record("step5 first"); }
AUTO_RUN(testStep5_first, 10);

int autorunTestInt = 5;
AUTO_CMD_INT(autorunTestInt, autorunTestInt);
unsigned char autorunTestFlag;
AUTO_CMD_INT(autorunTestFlag, autorunTestFlag) ACMD_ACCESSLEVEL(0) ACMD_FLAGS(0x1e);
float autorunTestFloat;
AUTO_CMD_FLOAT(autorunTestFloat, autorunTestFloat) ACMD_HIDDEN;
char autorunTestText[64];
AUTO_CMD_STRING(autorunTestText, autorunTestText) ACMD_CATEGORY(debug profile) ACMD_COMMENT("A \"quoted\" text");
char *autorunTestEString;
AUTO_CMD_ESTRING(autorunTestEString, autorunTestEString);

int gAutoRunTestCommandCalls;

// A plain command: argument-less, so its wrapper calls it.
AUTO_COMMAND ACMD_ACCESSLEVEL(4) ACMD_CATEGORY(test);
void autorun_Test_Command(void)
{
	gAutoRunTestCommandCalls++;
}

AUTO_COMMAND ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0);
void autorunTestEarly(int value, const char *text)
{
}

// A named float, filed in step 5 with its default.
float autorunTestNamedFloat = 9.0f;
AUTO_FLOAT(autorunTestNamedFloat, autorunTestNamed, 0.75f);
