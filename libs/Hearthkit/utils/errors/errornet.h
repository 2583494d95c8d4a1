// The error record that every report to the Razir Oderure carries, with its
// field table "ErrorData".
// The data-file error record of the Errorf layer's error thread,
// ErrorFilenameCache, lives in errorlogs.h.
#pragma once

#include <stdint.h>

#include "autorun.h"
#include "trivia.h"

#ifdef __cplusplus
extern "C" {
#endif

// Kinds of report (the Type column, written by name; "GAMEBUG" reads as
// MANUALDUMP).
typedef enum ErrorDataType {
	ERRORDATATYPE_UNKNOWN = 0,
	ERRORDATATYPE_ERROR = 1,
	ERRORDATATYPE_ASSERT = 2,
	ERRORDATATYPE_CRASH = 3,
	ERRORDATATYPE_COMPILE = 4,
	ERRORDATATYPE_MANUALDUMP = 5 AEN_NAME(MANUALDUMP, GAMEBUG),
	ERRORDATATYPE_FATALERROR = 6,
	ERRORDATATYPE_XPERF = 7,
	ERRORDATATYPE_COUNT = 8,
} ErrorDataType;
AUTO_ENUM AEN_PREFIX(ERRORDATATYPE_);

typedef struct ErrorData {
	int Type; AST(STATICDEFINELIST(ErrorDataTypeEnum)) // ErrorDataType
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
	struct TriviaList *TriviaList; // optional; an Errorf report references the locked global list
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

// The kind of a generic file upload.
typedef enum ErrorFileType {
	ErrorFileType_None = 0,
	ErrorFileType_Xperf = 1,
	ErrorFileType_DumpAdditional = 2,
	ErrorFileType_Max = 3,
} ErrorFileType;

// Sent behind a performance trace's file end.
typedef struct ErrorXperfData {
	char *Filename;
} ErrorXperfData;
AUTO_STRUCT;

// Sent behind the file end of an extra file that belongs to a dump.
typedef struct ErrorAdditionalDumpFile {
	int DumpIdx;
	char *Filename;
} ErrorAdditionalDumpFile;
AUTO_STRUCT;

// A report kept for sending later; only registered here.
typedef struct ErrorDataCache {
	struct ErrorData *ErrorData; // owned
	int UniqueID;
	int DumpFlags;
	char *assertbuf;
	char *description;
} ErrorDataCache;
AUTO_STRUCT;

// One per link while a threaded report waits for its answers.
typedef struct ErrorThreadStruct {
	uint8_t DumpFlagsReceived;
	uint8_t ErrorFlagsReceived;
} ErrorThreadStruct;
AUTO_STRUCT;

#ifdef __cplusplus
}
#endif
