// Trivia files (see triviafile.h).
#include "triviafile.h"

#include <stdlib.h>
#include <string.h>

#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "memtrack.h"
#include "parsetable.h"
#include "quickprintf.h"
#include "textparser.h"
#include "textparserarrays.h"
#include "textparserload.h"
#include "textparserwrite.h"

// One line of a trivia file: "Trivia <key> <value>".
typedef struct TriviaFileLine {
	char *Key; AST(STRUCTPARAM ESTRING)
	char *Val; AST(STRUCTPARAM ESTRING)
} TriviaFileLine;
AUTO_STRUCT AST(END("\n"));

typedef struct TriviaFile {
	TriviaFileLine **Trivia;
} TriviaFile;
AUTO_STRUCT;

#include "triviafile_cpp_ast.h"

// Reads the file's lines; 0 when it cannot be read (nothing is kept then).
static int triviaFileRead(const char *path, TriviaFile *tf)
{
	memset(tf, 0, sizeof(*tf));
	if (!path || !ParserReadTextFile(path, parse_TriviaFile, tf, 0)) {
		StructDeInitVoid(parse_TriviaFile, tf);
		memset(tf, 0, sizeof(*tf));
		return 0;
	}
	return 1;
}

static int lineIsComplete(const TriviaFileLine *line)
{
	return line && line->Key && line->Key[0] && line->Val;
}

static TriviaData *triviaDataFrom(const TriviaFileLine *line)
{
	TriviaData *d = (TriviaData *)hkCalloc(1, sizeof(TriviaData));
	d->Key = estrCreateFromStr(line->Key);
	d->Val = estrCreateFromStr(line->Val);
	return d;
}

TriviaList *triviaListCreateFromFile(const char *path)
{
	TriviaFile tf;
	if (!triviaFileRead(path, &tf))
		return NULL;
	TriviaList *list = triviaListCreate();
	for (int i = 0; i < eaSize(&tf.Trivia); i++)
		if (lineIsComplete(tf.Trivia[i]))
			eaPush(&list->triviaDatas, triviaDataFrom(tf.Trivia[i]));
	StructDeInitVoid(parse_TriviaFile, &tf);
	return list;
}

int triviaListWriteToFile(TriviaList *list, const char *path)
{
	if (!list || !path)
		return 0;
	// The lines borrow the list's texts for the write.
	TriviaFile tf = {};
	triviaLockAndGetList();
	int n = eaSize(&list->triviaDatas);
	TriviaFileLine *lines = n ? (TriviaFileLine *)calloc((size_t)n, sizeof(TriviaFileLine)) : NULL;
	for (int i = 0; i < n && lines; i++) {
		lines[i].Key = list->triviaDatas[i]->Key;
		lines[i].Val = list->triviaDatas[i]->Val;
		eaPush(&tf.Trivia, &lines[i]);
	}
	int ok = ParserWriteTextFileEx(path, parse_TriviaFile, &tf, 0, 0, 0, 0, 0, NULL, NULL, NULL);
	triviaUnlock();
	eaDestroy(&tf.Trivia);
	free(lines);
	return ok;
}

int triviaAddFromFile(const char *filename)
{
	TriviaFile tf;
	if (!triviaFileRead(filename, &tf))
		return 0;
	TriviaData ***global = triviaLockAndGetList();
	for (int i = eaSize(&tf.Trivia) - 1; i >= 0; i--) {
		TriviaFileLine *line = tf.Trivia[i];
		if (!lineIsComplete(line))
			continue;
		TriviaData *found = NULL;
		for (int j = eaSize(global) - 1; j >= 0 && !found; j--)
			if ((*global)[j]->Key && !fast_stricmp((*global)[j]->Key, line->Key))
				found = (*global)[j];
		if (found)
			estrCopy2(&found->Val, line->Val);
		else
			eaPush(global, triviaDataFrom(line));
	}
	updateTrivia();
	triviaUnlock();
	StructDeInitVoid(parse_TriviaFile, &tf);
	return 1;
}

void triviaPrintStruct(const char *prefix, ParseTable *table, const void *structptr)
{
	if (!table || !structptr)
		return;
	char *value = NULL;
	for (int i = 0; table[i].type || (table[i].name && table[i].name[0]); i++) {
		uint32_t type = TOK_GET_TYPE(table[i].type);
		if (type == TOK_START || type == TOK_END || type == TOK_IGNORE || (table[i].type & TOK_REDUNDANTNAME))
			continue;
		estrClear(&value);
		TokenWriteText(table, i, structptr, &value, 0);
		if (value && estrLength(&value) > 1023)
			estrSetSize(&value, 1023);
		char key[1024];
		quick_sprintf(key, sizeof(key), "%s%s", prefix ? prefix : "", table[i].name ? table[i].name : "");
		triviaPrintf(key, "%s", value ? value : "");
	}
	estrDestroy(&value);
}

#include "triviafile_cpp_ast.cpp"
