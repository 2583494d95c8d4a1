// The numbered global types (kinds of programs and persisted objects) and
// the application's own type.
//
// minimal: the application type with its getter and setter, and the type
// values callers name so far; the name tables, tries, type mappings,
// container references, the command-line setters, the overridable getter and
// GlobalConfig come later behind the same calls.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef enum GlobalType {
	GLOBALTYPE_NONE = 0,
	GLOBALTYPE_TIVVODLL = 61,
} GlobalType;

// The application type (GLOBALTYPE_NONE until set).
GlobalType GetAppGlobalType(void);
void SetAppGlobalType(GlobalType type);

// The registered name of a type: "InvalidType" for type 0 and types outside
// 0 to 150, an empty text for an unregistered type inside the range (no
// type is registered yet).
const char *GlobalTypeToName(GlobalType type);

#ifdef __cplusplus
}
#endif
