// The error record that every report to the Razir Oderure carries, with its
// field table "ErrorData".
//
// Minimal: the record and its table without the trivia list column; the
// protocol's other records (ErrorDataCache, ErrorXperfData, ...) and the
// ErrorDataType enum list come with the Razir Oderure client.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of report (the Type column).
typedef enum ErrorDataTypeValue {
	ERRORDATATYPE_UNKNOWN = 0,
	ERRORDATATYPE_ERROR = 1,
	ERRORDATATYPE_ASSERT = 2,
	ERRORDATATYPE_CRASH = 3,
	ERRORDATATYPE_COMPILE = 4,
	ERRORDATATYPE_MANUALDUMP = 5,
	ERRORDATATYPE_FATALERROR = 6,
	ERRORDATATYPE_XPERF = 7,
	ERRORDATATYPE_COUNT = 8,
} ErrorDataTypeValue;

typedef struct ErrorData {
	int Type;
	char *PlatformName;
	char *ExecutableName;
	char *ProductName;
	char *VersionString;
	char *ErrorString;
	char *UserWhoGotIt;
	char *SourceFile;
	int SourceFileLine;
	char *DataFile;
	char *Author;
	int DataFileModificationTime; AST(DATESS2000)
	int ClientCount;
	char *Trivia;
	int ProductionMode;
	char *StackData;
	char *Expression;
	char *EntityPTIStr;
	char *EntityStr;
	char *ErrorSummary;
	char *SVNBranch;
	char *ProductionBuildName;
	int uImageSize;
	char *pImageData; AST(NO_AST)
	char *UserDataStr;
	char *UserDataPTIStr;
	char *ShardInfoString;
	char *AppGlobalType;
	char *lastMemItem;
	int uWQPId;
} ErrorData;
AUTO_STRUCT;

#ifdef __cplusplus
}
#endif
