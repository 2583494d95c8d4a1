// Enum keys from data files, and enum message files.
#include "structdefinesload.h"

#include <stddef.h>
#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "loadprint.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserstate.h"
#include "textparserwrite.h"
#include "utf8wrappers.h"

// clang-format off
ParseTable parse_DefineKeys[] = {
	{"DefineKeys", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(DefineKeys), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{NULL, TOK_STRING_X | TOK_EARRAY | TOK_INDIRECT, offsetof(DefineKeys, keys), 0, NULL, 0, NULL},
	{"Filename", TOK_CURRENTFILE_X | TOK_INDIRECT, offsetof(DefineKeys, Filename), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// clang-format on

namespace {

// Reads the files into a temporary DefineKeys through the one shared parse_DefineKeys table, with
// the key row renamed to keyword for the length of the load. The name of that row doubles as the
// busy marker tested above, so it has to be null again before the next load starts.
int loadKeys(Define **handle, const char *keyword, const char *label, const char *directories, const char *fileMask,
	const char *binFile, int first, bool flags)
{
	loadstart_printf("Loading %s...", label ? label : "");
	// clang-format off
	if (parse_DefineKeys[2].name)
		assertmsg(!parse_DefineKeys[2].name, "DefineLoadFromFile can't be called recursively or from multiple threads!");
	// clang-format on
	ParserSetTableInfoEx(parse_DefineKeys, sizeof(DefineKeys), "DefineKeys", NULL, __FILE__, 0);
	parse_DefineKeys[2].name = keyword;
	// The parser has to be told after every change of a row name, here and again when the name is
	// taken back.
	ParserTableRowNamesChanged(parse_DefineKeys);
	DefineKeys keys;
	memset(&keys, 0, sizeof(keys));
	ParserLoadFiles(directories, fileMask, binFile, PARSER_OPTIONALFLAG, parse_DefineKeys, &keys);
	if (!*handle)
		*handle = DefineCreate();
	int count = eaSize(&keys.keys);
	for (int i = 0; i < count; i++) {
		const char *key = keys.keys[i];
		// Looked up before adding, so the first occurrence keeps its value; the lookup follows the
		// parent chain, so a key of a parent context is a duplicate too. With first 10 and the
		// keys A, B, A, C the result is A=10, B=11, C=13, and the call returns 14.
		if (DefineLookup(*handle, key)) {
			ErrorFilenamef(__FILE__, __LINE__, keys.Filename, "Duplicate %s %s %s", label, keyword, key);
			continue;
		}
		// Shifting an unsigned 1 makes bit 31 reachable. First 3 with i 2 gives 1 << 5 = 32; first
		// 31 with i 1 comes round to bit 0.
		int value = flags ? (int)(1u << ((unsigned)(first + i) & 31)) : first + i;
		DefineAddInt(handle, key, value, 0);
	}
	StructDeInitVoid(parse_DefineKeys, &keys);
	// Takes the busy marker back; the keyword text belongs to the caller and must not stay in the
	// table.
	parse_DefineKeys[2].name = NULL;
	ParserTableRowNamesChanged(parse_DefineKeys);
	loadend_printf(" done (%d %s).", count, label ? label : "");
	return flags ? (int)(1u << ((unsigned)(first + count) & 31)) : first + count;
}

// The fields of a translated message that an enum message file sets, in the
// order of the "Message" table.
typedef struct EnumMessage {
	const char *MessageKey;
	const char *Scope;
	char *Description;
	char *DefaultString;
} EnumMessage;

// clang-format off
ParseTable parse_EnumMessage[] = {
	{"Message", TOK_IGNORE | TOK_PARSETABLE_INFO, sizeof(EnumMessage), 0, NULL, 0, NULL},
	{"{", TOK_START, 0, 0, NULL, 0, NULL},
	{"MessageKey", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(EnumMessage, MessageKey), 0, NULL, 0, NULL},
	{"Scope", TOK_STRING_X | TOK_INDIRECT | TOK_POOL_STRING, offsetof(EnumMessage, Scope), 0, NULL, 0, NULL},
	{"Description", TOK_STRING_X | TOK_INDIRECT, offsetof(EnumMessage, Description), 0, NULL, 0, NULL},
	{"DefaultString", TOK_STRING_X | TOK_INDIRECT, offsetof(EnumMessage, DefaultString), 0, NULL, 0, NULL},
	{"}", TOK_END, 0, 0, NULL, 0, NULL},
	{"", 0, 0, 0, NULL, 0, NULL},
};
// clang-format on

} // namespace

int DefineLoadFromFile(Define **handle, const char *keyword, const char *label, const char *directories,
	const char *fileMask, const char *binFile, int firstValue)
{
	return loadKeys(handle, keyword, label, directories, fileMask, binFile, firstValue, false);
}

int DefineLoadFlagsFromFile(Define **handle, const char *keyword, const char *label, const char *directories,
	const char *fileMask, const char *binFile, int firstBit)
{
	// Takes a bit number but returns a flag value: firstBit 2 and three keys return 1 << 5 = 32,
	// which is not the firstBit of a following load.
	return loadKeys(handle, keyword, label, directories, fileMask, binFile, firstBit, true);
}

AUTO_COMMAND ACMD_EXTERN_C;
void StaticDefineDumpMessages(const char *enumName)
{
	StaticDefine *list = FindNamedStaticDefine(enumName);
	if (!list) {
		Errorf(1, __FILE__, __LINE__, "Unable to find StaticDefine %s.", enumName);
		return;
	}
	char path[260], located[260];
	quick_sprintf(path, sizeof(path), "messages/StaticDefines/%s.ms", enumName);
	fileLocateWrite(path, located, sizeof(located));
	// The directories must exist before the file is opened for writing.
	makeDirectoriesForFile(located);
	FileWrapper *f = x_fopen(located, "wb");
	if (!f) {
		Errorf(1, __FILE__, __LINE__, "Unable to open file %s: %s.", located, lastWinErrorString());
		return;
	}
	ParserSetTableInfoEx(parse_EnumMessage, sizeof(EnumMessage), "Message", NULL, __FILE__, 0);
	const char **keys = NULL;
	// Only the keys are wanted. The eaDestroy at the end frees the array and not the key texts.
	StaticDefineGetAllValues(list, &keys, NULL);
	for (int i = 0; i < eaSize(&keys); i++) {
		char *messageKey = NULL, *scope = NULL, *description = NULL;
		estrPrintf(&messageKey, "StaticDefine_%s_%s", enumName, keys[i]);
		estrPrintf(&scope, "StaticDefine/%s", enumName);
		estrPrintf(&description, "Human-readable name for %s, a kind of %s", keys[i], enumName);
		// The record only borrows its texts for the write below, so it is not deinitialized; the
		// EStrings are destroyed one by one instead.
		EnumMessage m = {messageKey, scope, description, (char *)keys[i]};
		char *text = NULL;
		ParserWriteText(&text, parse_EnumMessage, &m, 0, 0, 0, 0, 0, NULL);
		x_fprintf(f, "Message %s", text ? text : "");
		estrDestroy(&text);
		estrDestroy(&messageKey);
		estrDestroy(&scope);
		estrDestroy(&description);
	}
	eaDestroy(&keys);
	x_fclose(f);
}
