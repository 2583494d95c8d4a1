// Command pages of the server monitor: the commands of a category
// (".commandcategory.<category>"), the settable variables with their values
// (".ACMD_FOO"), the form template of a command and a command run for a
// page. Main thread only.
#pragma once

#include "autorun.h"
#include "httpxpathsupport.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cmd Cmd;

typedef enum enumCommandPrivacy {
	COMMANDPRIVACY_PUBLIC = 0,
	COMMANDPRIVACY_PRIVATE = 1,
	COMMANDPRIVACY_LAST = 2,
} enumCommandPrivacy;
AUTO_ENUM AEN_PREFIX(COMMANDPRIVACY_);

typedef struct CommandArgOverview {
	const char *ArgName; AST(POOL_STRING)
	const char *TypeName; AST(POOL_STRING)
	const char *StructName; AST(POOL_STRING)
} CommandArgOverview;
AUTO_STRUCT;

typedef struct CommandOverview {
	char *CommandName; AST(ESTRING)
	char *NotesLink; AST(FORMATSTRING("HTML = 1"))
	char *CommandComment; AST(ESTRING)
	char *Execute; AST(ESTRING FORMATSTRING("command = 1")) // the form template
	int AccessLevel;
	enumCommandPrivacy Privacy;
	const char *ReturnTypeName; AST(POOL_STRING)
	const char *ReturnTypeStructName; AST(POOL_STRING)
	const char *Categories; AST(POOL_STRING)
	CommandArgOverview **Args;
} CommandOverview;
AUTO_STRUCT;

typedef struct CommandCategoryOverview {
	char *Title; AST(ESTRING)
	CommandOverview **Commands;
} CommandCategoryOverview;
AUTO_STRUCT;

typedef struct CommandWithValue {
	char *CommandName; AST(KEY)
	char *Value; AST(ESTRING)
	char *SourceFile;
	char *Comment;
	char *Change; AST(ESTRING FORMATSTRING("command = 1"))
} CommandWithValue;
AUTO_STRUCT;

typedef struct AllCommandsWithValues {
	char *Comment; AST(ESTRING)
	CommandWithValue **Commands;
} AllCommandsWithValues;
AUTO_STRUCT;

// The categories: "All", "HasNotesSet", "Uncategorized", then every word of
// the public and then the private commands' category texts (case ignored),
// built on the first call.
int GetNumCommandCategories(void);
const char *GetCommandCategoryName(int index);

// The ".commandcategory." pages; rest is "<category>[.field path]".
bool ProcessCommandCategoryXpath(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags);
// The ".ACMD_FOO" page: variables with one argument and their values.
bool ProcessCommandValuesXpath(const char *rest, UrlArgumentList *args, int accessLevel,
	StructInfoForHttpXpath *record, GetHttpFlags flags);

// Whether every argument has a kind a form can ask for (none, int, float,
// Vec3, Vec4, Quat, text), and the template a front end builds the form from:
// "<name> $CONFIRM(Really execute command <name>)" and per argument $INT,
// $FLOAT, $STRING or $SELECT.
bool CommandArgsAreTemplateable(const Cmd *cmd);
void AppendCommandTemplate(char **out, const Cmd *cmd);

// Runs a command text at accessLevel; out gets a one-line report.
void RunCommandForHttp(const char *commandText, char **out, int accessLevel);

// Start-up step 5: the ".ACMD_FOO" domain.
void httpCommandPagesRegister(void);

#ifdef __cplusplus
}
#endif
