// Line-oriented definition files driven by tables of command words.
#include "CommandFileParser.h"
#include "earray.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "memorypool.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "utf8wrappers.h"

#include <stdlib.h>
#include <string.h>

#define CFP_LINE_SIZE 1024
#define CFP_READ_SIZE 65536
#define CFP_MAX_INCLUDE_DEPTH 32

struct CommandFileParser {
	char line[CFP_LINE_SIZE];      // the current line as it is cut up
	char savedLine[CFP_LINE_SIZE]; // the line as read
	void **states;                 // EArray: the top is the current struct
	const CommandFileWord **words; // EArray: [0] is the base table
	char *cursor;
	char *word; // the current word, once read
	int commentDepth;
	int lineNumber;
	char *filename;
	FileWrapper *file;
	uint8_t repeatLine;
	// Reading: the file is read in blocks ("\r\n" reads as "\n").
	uint8_t eof;
	int lineStartDepth; // the comment depth before the current line
	char *buf;
	int bufLen, bufPos;
	const CommandFileParser *includer; // the file whose include opened this one
};

static int includeHandler(CommandFileParser *parser, const char *value);

// Every file knows these words before its own table.
static const CommandFileWord kBuiltinWords[] = {
	{"include", {{CFA_CALL, (intptr_t)includeHandler}}},
	{"Include", {{CFA_CALL, (intptr_t)includeHandler}}},
	{NULL, {}},
};

CommandFileParser *CommandFileParserCreate(void) { return (CommandFileParser *)hkCalloc(1, sizeof(CommandFileParser)); }

void CommandFileParserDestroy(CommandFileParser *parser)
{
	if (!parser)
		return;
	eaDestroy(&parser->states);
	eaDestroy(&parser->words);
	hkFree(parser->filename);
	if (parser->file)
		x_fclose(parser->file);
	hkFree(parser->buf);
	hkFree(parser);
}

int CommandFileParserOpen(CommandFileParser *parser, const char *filename, const CommandFileWord *commandWords)
{
	if (!HK_CHECK(parser && filename && commandWords, "context && filename && commandWords", NULL))
		return 0;
	// Binary reads; the line reader turns "\r\n" into "\n" as text mode does.
	FileWrapper *file = x_fopen(filename, "rb");
	if (!file)
		return 0;
	if (parser->file)
		x_fclose(parser->file);
	parser->file = file;
	hkFree(parser->filename);
	size_t n = strlen(filename);
	parser->filename = (char *)hkMemDup(n + 1, filename);
	if (!parser->buf)
		parser->buf = (char *)hkMalloc(CFP_READ_SIZE);
	parser->bufLen = parser->bufPos = 0;
	parser->eof = 0;
	eaSetCapacity(&parser->states, 4);
	eaSetCapacity(&parser->words, 4);
	eaPush(&parser->words, commandWords);
	return 1;
}

int CommandFileParserGetLine(const CommandFileParser *parser) { return parser ? parser->lineNumber : 0; }

const char *CommandFileParserGetFileName(const CommandFileParser *parser) { return parser ? parser->filename : NULL; }

const char *CommandFileParserGetSavedLine(const CommandFileParser *parser) { return parser ? parser->savedLine : NULL; }

void *CommandFileParserGetState(const CommandFileParser *parser)
{
	int n = parser ? eaSize(&parser->states) : 0;
	return n ? parser->states[n - 1] : NULL;
}

void *CommandFileParserGetParentState(const CommandFileParser *parser)
{
	int n = parser ? eaSize(&parser->states) : 0;
	return n > 1 ? parser->states[n - 2] : NULL;
}

void CommandFileParserPushState(CommandFileParser *parser, void *state) { eaPush(&parser->states, state); }

void *CommandFileParserPopState(CommandFileParser *parser)
{
	return eaSize(&parser->states) ? eaPop(&parser->states) : NULL;
}

void CommandFileParserPushCommandWords(CommandFileParser *parser, const CommandFileWord *commandWords)
{
	if (!HK_CHECK(commandWords, "commandWords", NULL))
		return;
	eaPush(&parser->words, commandWords);
}

void CommandFileParserPopCommandWords(CommandFileParser *parser)
{
	// The base table stays.
	if (eaSize(&parser->words) > 1)
		eaPop(&parser->words);
}

void CommandFileParserRestoreLine(CommandFileParser *parser)
{
	memcpy(parser->line, parser->savedLine, sizeof(parser->line));
	parser->cursor = parser->line;
	parser->word = NULL;
}

void CommandFileParserRepeatLine(CommandFileParser *parser) { parser->repeatLine = 1; }

// ---- Reading lines ----------------------------------------------------------------

// The next line into line (at most 1023 characters, without its line end);
// false at the end of the file. A longer line is cut and the rest skipped.
static int readLine(CommandFileParser *parser)
{
	int stored = 0, total = 0, sawNewline = 0;
	char last = 0;
	for (;;) {
		if (parser->bufPos == parser->bufLen) {
			if (parser->eof)
				break;
			size_t got = x_fread(parser->buf, 1, CFP_READ_SIZE, parser->file);
			if (!got || got == (size_t)-1) {
				parser->eof = 1;
				break;
			}
			parser->bufLen = (int)got;
			parser->bufPos = 0;
		}
		const char *start = parser->buf + parser->bufPos;
		int avail = parser->bufLen - parser->bufPos;
		const char *nl = (const char *)memchr(start, '\n', (size_t)avail);
		int take = nl ? (int)(nl - start) : avail;
		// One character beyond the limit is kept to tell a "\r" line end.
		int room = CFP_LINE_SIZE - stored;
		int copy = take < room ? take : room;
		memcpy(parser->line + stored, start, (size_t)copy);
		stored += copy;
		total += take;
		if (take)
			last = start[take - 1];
		parser->bufPos += take + (nl ? 1 : 0);
		if (nl) {
			sawNewline = 1;
			break;
		}
	}
	if (!total && !sawNewline)
		return 0;
	if (last == '\r') // "\r\n" reads as "\n"
		total--;
	parser->lineNumber++;
	int n = total;
	if (total > CFP_LINE_SIZE - 1) {
		n = CFP_LINE_SIZE - 1;
		printf_timed("Line %i of %s is longer than %d characters: the rest of it is skipped\n", parser->lineNumber,
			parser->filename, CFP_LINE_SIZE - 1);
	}
	parser->line[n] = 0;
	memcpy(parser->savedLine, parser->line, (size_t)n + 1);
	parser->cursor = parser->line;
	parser->word = NULL;
	return 1;
}

// Block comments become blanks (nesting, the depth carried across lines);
// the line is cut at the first "//" and the first "#".
static void stripComments(CommandFileParser *parser)
{
	char *p = parser->line;
	while (*p) {
		if (p[0] == '/' && p[1] == '*') {
			parser->commentDepth++;
			p[0] = p[1] = ' ';
			p += 2;
		} else if (p[0] == '*' && p[1] == '/') {
			if (parser->commentDepth)
				parser->commentDepth--;
			else
				printf_timed("Found unmatched comment block closing token on line %i\n", parser->lineNumber);
			p[0] = p[1] = ' ';
			p += 2;
		} else {
			if (parser->commentDepth)
				*p = ' ';
			p++;
		}
	}
	char *cut = strstr(parser->line, "//");
	if (cut)
		*cut = 0;
	cut = strchr(parser->line, '#');
	if (cut)
		*cut = 0;
}

// ---- Actions ----------------------------------------------------------------------------

static const CommandFileWord *findWord(const CommandFileWord *table, const char *word)
{
	for (const CommandFileWord *w = table; w && w->name; w++)
		if ((w->name[0] == '*' && !w->name[1]) || !strcmp(w->name, word))
			return w;
	return NULL;
}

static int isTrimmed(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static void actionFailed(CommandFileParser *parser, const char *word, const char *why)
{
	printf_timed("Error executing the \"%s\" command at line %i in file \"%s\"\n", word, parser->lineNumber,
		parser->filename);
	printf_timed("%s", why);
}

// Runs the word's actions for one value (null: none); -1 ends the run.
static int runWord(CommandFileParser *parser, const char *word, const char *value)
{
	const CommandFileWord *entry = findWord(kBuiltinWords, word);
	if (!entry) {
		int n = eaSize(&parser->words);
		entry = n ? findWord(parser->words[n - 1], word) : NULL;
	}
	if (!entry) {
		printf_timed("Invalid command \"%s\" found %s:%i\n", word, parser->filename, parser->lineNumber);
		return 0;
	}
	for (int i = 0; i < 4 && entry->actions[i].code != CFA_END; i++) {
		intptr_t param = entry->actions[i].param;
		int code = entry->actions[i].code;
		char *state = (char *)CommandFileParserGetState(parser);
		if (!state &&
			(code == CFA_ALLOC_FROM_STATE || code == CFA_INT || code == CFA_INT2 || code == CFA_FLOAT ||
				code == CFA_STRING || code == CFA_BOOL)) {
			actionFailed(parser, word, "No current structure\n");
			continue;
		}
		switch (code) {
		case CFA_ALLOC_FROM_POOL:
		case CFA_ALLOC_FROM_STATE: {
			MemoryPool *pool =
				code == CFA_ALLOC_FROM_POOL ? (param ? *(MemoryPool **)param : NULL) : *(MemoryPool **)(state + param);
			void *s = pool ? mpAlloc(pool) : NULL;
			if (!s)
				actionFailed(parser, word, "Could not allocate memory for new structure\n");
			else
				CommandFileParserPushState(parser, s);
			break;
		}
		case CFA_POP_STATE: {
			void *popped = CommandFileParserPopState(parser);
			char *below = (char *)CommandFileParserGetState(parser);
			if (param && popped && below)
				eaPush((void ***)(below + param), popped);
			break;
		}
		case CFA_PUSH_WORDS: CommandFileParserPushCommandWords(parser, (const CommandFileWord *)param); break;
		case CFA_POP_WORDS: CommandFileParserPopCommandWords(parser); break;
		case CFA_CALL:
			if (param && ((CommandFileFunc)param)(parser, value) == -1)
				return -1;
			break;
		case CFA_INT:
		case CFA_INT2: *(int *)(state + param) = value ? atoi(value) : 0; break;
		case CFA_FLOAT: *(float *)(state + param) = value ? (float)atof(value) : 0.0f; break;
		case CFA_STRING: {
			char **field = (char **)(state + param);
			hkFree(*field);
			*field = NULL;
			if (value) {
				const char *b = value, *e = value + strlen(value);
				while (b < e && isTrimmed(*b))
					b++;
				while (e > b && isTrimmed(e[-1]))
					e--;
				char *copy = (char *)hkMalloc((size_t)(e - b) + 1);
				memcpy(copy, b, (size_t)(e - b));
				copy[e - b] = 0;
				*field = copy;
			}
			break;
		}
		case CFA_BOOL: {
			uint8_t on = 0;
			if (value) {
				// A comment after the value leaves blanks behind it.
				size_t n = strlen(value);
				while (n && isTrimmed(value[n - 1]))
					n--;
				on = (n == 4 && !fast_strnicmp(value, "true", 4)) || atoi(value) != 0;
			}
			*(uint8_t *)(state + param) = on;
			break;
		}
		case CFA_NOTHING:
		case CFA_NOTHING2: break;
		default: actionFailed(parser, word, "Unknown command action\n"); break;
		}
	}
	return 0;
}

static int isWordBreak(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// The word and values of the current line; 1 when the line is to be
// dispatched again, -1 when the run ends.
static int dispatchLine(CommandFileParser *parser)
{
	char *p = parser->cursor;
	if (!parser->word) {
		while (isWordBreak(*p))
			p++;
		if (!*p)
			return 0;
		parser->word = p;
		while (*p && !isWordBreak(*p))
			p++;
		if (*p)
			*p++ = 0;
	}
	const char *word = parser->word;
	int ran = 0;
	for (;;) {
		while (isWordBreak(*p))
			p++;
		const char *value = NULL;
		char term = 0;
		if (*p) {
			value = p;
			while (*p && *p != ',' && *p != '\t' && *p != '\n')
				p++;
			term = *p;
			if (*p)
				*p++ = 0;
		} else if (ran)
			return 0;
		parser->cursor = p;
		if (runWord(parser, word, value) == -1)
			return -1;
		if (parser->repeatLine)
			return 1;
		ran = 1;
		if (!term)
			return 0;
	}
}

int CommandFileParserRun(CommandFileParser *parser)
{
	if (!parser || !parser->file)
		return 0;
	for (;;) {
		if (parser->repeatLine) {
			parser->repeatLine = 0;
			parser->commentDepth = parser->lineStartDepth;
		} else {
			if (!readLine(parser))
				return 0;
			parser->lineStartDepth = parser->commentDepth;
		}
		stripComments(parser);
		if (dispatchLine(parser) == -1)
			return -1;
	}
}

// ---- Files and includes --------------------------------------------------------------

static void forwardSlashes(char *path)
{
	for (; *path; path++)
		if (*path == '\\')
			*path = '/';
}

// The file's full path with forward slashes, for telling an include loop.
static void fullName(const char *name, char *out, int size)
{
	if (!_fullpath_UTF8(out, name, (size_t)size))
		quick_sprintf(out, size, "%s", name);
	forwardSlashes(out);
}

// True when name is open already in the chain of including files, or the
// chain is as deep as includes may go.
static int includeLoops(const CommandFileParser *includer, const char *name)
{
	char full[MAX_PATH * 2], other[MAX_PATH * 2];
	fullName(name, full, sizeof(full));
	int depth = 0;
	for (const CommandFileParser *p = includer; p; p = p->includer) {
		if (++depth >= CFP_MAX_INCLUDE_DEPTH)
			return 1;
		fullName(p->filename, other, sizeof(other));
		if (!fast_stricmp(full, other))
			return 1;
	}
	return 0;
}

static int parseFileFrom(const char *filename, const CommandFileWord *commandWords, const CommandFileParser *includer)
{
	if (!filename)
		return 0;
	CommandFileParser *parser = CommandFileParserCreate();
	parser->includer = includer;
	int opened = CommandFileParserOpen(parser, filename, commandWords);
	if (opened)
		CommandFileParserRun(parser);
	CommandFileParserDestroy(parser);
	return opened;
}

int CommandFileParserParseFile(const char *filename, const CommandFileWord *commandWords)
{
	return parseFileFrom(filename, commandWords, NULL);
}

static int includeFile(CommandFileParser *parser, const char *name)
{
	if (includeLoops(parser, name)) {
		printf_timed("Found bad \"include\" statement, %s:%i, include loop\n", parser->filename, parser->lineNumber);
		return -1;
	}
	parseFileFrom(name, parser->words[0], parser);
	return 0;
}

// Where an include's file is read from: the data folders (or an archive)
// through the file layer, else the path itself when it exists on disk. A
// file found where the name itself points keeps the name it was given.
static bool locateInclude(const char *name, char *out, int size)
{
	bool onDisk = fileExistsEx(name, 0) != 0;
	if (fileLocateRead(name, out, size) && (is_pigged_path(out) || fileExistsEx(out, 0))) {
		char given[MAX_PATH * 2], found[MAX_PATH * 2];
		if (onDisk) {
			fullName(name, given, sizeof(given));
			fullName(out, found, sizeof(found));
			if (!fast_stricmp(given, found))
				quick_sprintf(out, size, "%s", name);
		}
		return true;
	}
	if (!onDisk)
		return false;
	quick_sprintf(out, size, "%s", name);
	return true;
}

static int includeHandler(CommandFileParser *parser, const char *value)
{
	char name[CFP_LINE_SIZE] = "";
	if (value) {
		const char *p = value;
		while (*p == ' ' || *p == '\t')
			p++;
		const char *b = p, *e;
		if (*p == '"') {
			b = ++p;
			while (*p && *p != '"')
				p++;
		} else
			while (*p && *p != ' ' && *p != '\t')
				p++;
		e = p;
		quick_sprintf(name, sizeof(name), "%.*s", (int)(e - b), b);
	}
	if (!name[0]) {
		printf_timed("Found bad \"include\" statement, %s:%i, no include filename\n", parser->filename,
			parser->lineNumber);
		return -1;
	}
	char located[CFP_LINE_SIZE * 2];
	if (locateInclude(name, located, sizeof(located)))
		return includeFile(parser, located);
	// Relative to the including file's folder, each leading "../" one up.
	char dir[CFP_LINE_SIZE];
	quick_sprintf(dir, sizeof(dir), "%s", parser->filename);
	forwardSlashes(dir);
	forwardSlashes(name);
	char *slash = strrchr(dir, '/');
	if (slash)
		*slash = 0;
	else
		dir[0] = 0;
	const char *rest = name;
	while (!strncmp(rest, "../", 3)) {
		if (!dir[0]) {
			printf_timed("Found bad \"include\" statement, %s:%i, bad include filename\n", parser->filename,
				parser->lineNumber);
			return -1;
		}
		slash = strrchr(dir, '/');
		if (slash)
			*slash = 0;
		else
			dir[0] = 0;
		rest += 3;
	}
	char path[CFP_LINE_SIZE * 2];
	if (dir[0])
		quick_sprintf(path, sizeof(path), "%s/%s", dir, rest);
	else
		quick_sprintf(path, sizeof(path), "%s", rest);
	if (!locateInclude(path, located, sizeof(located))) {
		printf_timed("Found bad \"include\" statement, %s:%i, include file does not exist\n", parser->filename,
			parser->lineNumber);
		return -1;
	}
	return includeFile(parser, located);
}
