// Leak tracking: after a pause the process's memory size and its per-line
// allocation report become the baseline; a timed check compares the size
// with it, and when it grew beyond the threshold writes the report to a
// dump file, compares the two reports site by site, raises an alert with the
// largest growing sites and moves the baseline. The comparison works on any
// text holding two or more per-line reports. The records' field tables are
// in memleaktracking_h_ast.h.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "latelink.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct MemDumpLineNums {
	int32_t StartLine; // the dash lines around one report's site lines
	int32_t StopLine;
} MemDumpLineNums;
AUTO_STRUCT;

typedef struct MemDumpNode {
	char key[64];
	int64_t StartingRAM;
	int64_t EndingRAM;
} MemDumpNode;
AUTO_STRUCT;

// In text: the name after the struct's keyword, then one member name a line.
typedef struct MemLeakCategory {
	const char *CategoryName__; AST(STRUCTPARAM)
	char **MemberNames__; AST(FORMATSTRING("DEFAULT_FIELD = 1"))
	int64_t amount; AST(NO_AST)
	char *ReportString__; AST(ESTRING)
} MemLeakCategory;
AUTO_STRUCT;

// The ".memLeakTracking" page. The texts are the module's own (never freed
// through the table); the two commands are EStrings.
typedef struct MemLeakTrackingOverview {
	char *Summary; AST(ESTRING FORMATSTRING("HTML_PREFORMATTED = 1"))
	int32_t NumAlertsGenerated;
	int32_t CheckFrequency; AST(FORMATSTRING("HTML_SECS_DURATION = 1"))
	int64_t IncreaseAmountThatIsALeak; AST(FORMATSTRING("HTML_BYTES = 1"))
	int64_t FirstIncreaseAllowance; AST(FORMATSTRING("HTML_BYTES = 1"))
	const char *AlertKeyPrefix; AST(POOL_STRING)
	const char *MostRecentAnalysis; AST(POOL_STRING FORMATSTRING("HTML_PREFORMATTED = 1"))
	const char *AllocationsToIgnore; AST(POOL_STRING FORMATSTRING("HTML_PREFORMATTED = 1"))
	char *ForceAnalysisNow; AST(ESTRING FORMATSTRING("command = 1"))
	char *BeginMemLeakTracking; AST(ESTRING FORMATSTRING("command = 1"))
} MemLeakTrackingOverview;
AUTO_STRUCT;

// Settable variables.
extern int MaxNumLeaksToSendInAlert;            // 10
extern int MinRelevantAmountForMemLeakCategory; // 8192
extern uint8_t MakeUniqueMemLeakAlertKeys;
extern uint8_t TrackMemLeaksInDevMode;
// Absolute path of the virtual-memory snapshot tool; empty (the default)
// writes no snapshot. Never looked up on the search path.
extern char MemLeakTrackingVMMapPath[260];

// Overridable: the two sizes (the check compares the second) and the text
// the alert shows. Default: the page-file usage in both, formatted bytes.
LATELINK void GetMemSizeForMemLeakTracking(uint64_t *size, uint64_t *size2, char **text);
// Overridable: extra diagnostics to files beginning with pathPrefix (nothing
// by default).
LATELINK void MemLeakTracking_ExtraReport(char *pathPrefix);

// Megabytes, once; a second begin while tracking is ignored.
void BeginMemLeakTracking(int iPauseBeforeBeginning, int iPauseBetweenCHecks, int iIncreaseAmountThatIsALeakMegs,
	int iFirstIncreaseAllowanceMegs, const char *pAlertKeyPrefix);
void BeginMemLeakTrackingEx(int pauseSeconds, int intervalSeconds, uint64_t leakBytes, uint64_t firstAllowanceBytes,
	const char *prefix);
void MemLeakTracking_ForceAnalysisNow(void);
void WriteVMapNow(void);
bool memLeakTrackingIsActive(void);
void memLeakTrackingIgnore(const char *name, int64_t bytes);

// Compares the first and the last per-line report in text. report receives
// the leak list or the error text; topKey the key of the largest growth.
bool memLeakCompareDumps(const char *text, char **report, char **topKey, MemLeakCategory ***categories, int maxLeaks);
void memLeakCategorize(MemLeakCategory ***categories, char **report);
// The key as an alert-key suffix: file part, letters and digits, upper case.
void memLeakNormalizeKey(const char *key, char *out, int outSize);

// The overview, filled anew on every call (owned by this module).
MemLeakTrackingOverview *memLeakTrackingGetOverview(void);
void memLeakTrackingRegisterXPath(void);

// The timed steps (the timed callbacks run them; checks call them directly).
void BeginMemLeakTrackingCB(void);
void MemLeakTrackingRepeatedCB(void);
// The dump-file name for a time ("c:\mmds_<product>\<type>_<id>_<time>_mmds.txt").
void memLeakTrackingDumpName(char *out, int size, uint32_t time);
// The comparison's nodes and report ranges of its last run.
int memLeakLastNodeCount(void);
const MemDumpNode *memLeakLastNode(int index);
// Checks: the clock (null: timeSecondsSince2000) and a reset to inactive.
void memLeakTrackingSetClock(uint32_t (*clock)(void));
void memLeakTrackingTestReset(void);
// The baseline file name and the last alert's current dump file.
const char *memLeakTrackingBaselineFile(void);

#ifdef __cplusplus
}
#endif
