// Message store: see MessageStore.h.
#include "MessageStore.h"

#include <windows.h>

#include <string.h>

#include "AppLocale.h"
#include "ScriptVars.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "fileutil.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "structmemory.h"
#include "superassert.h"
#include "timing.h"
#include "tivvoDLL.h"
#include "utf8.h"

AUTO_MEMBUDGET("GameSystems");

// Bits kept in MsEntry.flags. msSaveChanges rewrites the file line of an entry carrying either
// bit, and appends the entries that still carry kFlagNew afterwards.
enum { kFlagNew = 1, kFlagModified = 2 };

// One message. The store owns the entry, its id and its comment; the text itself lies in the
// store's text table.
typedef struct MsEntry {
	char *id;
	// Index into MessageStore.texts. A changed message is pointed at a newly added text, so this
	// number can grow while order stays.
	int textIndex;
	int *vars; // EArray32: indexes of variable names in the variable table
	char *comment;
	// Position in the entries array when the entry was added; msSaveStore sorts by it when
	// useExtendedTextMessage is set.
	int order;
	int flags;
} MsEntry;

// A named property of a variable, reached as "{name.attribute}". After the type's handler has run,
// ParseAttrCond reads scratch[slot] as an index into values: with values One, Many and a scratch
// number of 1 the result is "Many".
typedef struct MsAttribute {
	char *name;
	char **values; // EArray of owned value names
	int slot;
} MsAttribute;

struct MessageStore {
	int locale;
	StashTable table; // ID (case ignored) -> MsEntry
	MsEntry **entries; // in the order added
	char **texts;      // the text table
	// A variable is known by the index of its name, and its type string sits at that index + 1.
	// MsEntry.vars holds the name indexes, so pairs must be added together and not be moved.
	char **varStrings; // name, type, name, type, ...
	char *fileName;
	// Slots 0 to 25 are for 'a' to 'z' and 26 to 51 for 'A' to 'Z', as handlerSlot computes them;
	// NULL means no handler.
	MsFormatHandler handlers[52];
	MsAttribute **attributes;
	// Set at creation. It lets msSetMessage keep comments, makes msSaveStore sort by order, and is
	// required by msSaveChanges.
	bool useExtendedTextMessage;
	bool bLocked;
	bool initialised;
};

// The UTF-8 byte order mark. Both save functions write it, the loader steps over it, and
// msSaveChanges turns down a file that does not start with it.
static const unsigned char kBom[3] = {0xEF, 0xBB, 0xBF};

// Upper and lower case are separate types: 'd' gives 3 and 'D' gives 29. Other characters give -1,
// which callers must test before indexing.
static int handlerSlot(char letter)
{
	if (letter >= 'a' && letter <= 'z')
		return letter - 'a';
	if (letter >= 'A' && letter <= 'Z')
		return 26 + letter - 'A';
	return -1;
}

static MsFormatHandler handlerOf(const MessageStore *store, char letter)
{
	int slot = handlerSlot(letter);
	return slot >= 0 ? store->handlers[slot] : NULL;
}

// Copies n characters, which may be a piece of a longer text. The zeroed extra byte ends the
// string, and the caller must release it with memTrackFree.
static char *dupText(const char *text, size_t n)
{
	char *s = (char *)hkCalloc(1, n + 1);
	memcpy(s, text, n);
	return s;
}

// ---- the store --------------------------------------------------------------------------

MessageStore *msCreateStore(bool extended)
{
	MessageStore *store = (MessageStore *)hkCalloc(1, sizeof(MessageStore));
	store->useExtendedTextMessage = extended;
	return store;
}

void msInitStore(MessageStore *store, int localeIndex, const char *sharedName)
{
	(void)sharedName;
	// A second call changes nothing, not even the locale. Since adding or loading into a fresh
	// store initialises it with locale 0, a different locale must be set before that.
	if (!store || store->initialised)
		return;
	store->locale = localeIndex;
	store->table = stashTableCreateWithStringKeys(64, StashDefault);
	store->initialised = true;
}

// Frees the elements of each array before the array itself. Texts are released through the text
// table and not through the entries, because a changed message leaves its former text there with
// no entry pointing at it.
void msDestroyStore(MessageStore *store)
{
	if (!store)
		return;
	for (int i = 0; i < eaSize(&store->entries); i++) {
		MsEntry *e = store->entries[i];
		memTrackFree(e->id, MEMTRACK_BLOCK_ORDINARY);
		ea32Destroy(&e->vars);
		if (e->comment)
			memTrackFree(e->comment, MEMTRACK_BLOCK_ORDINARY);
		memTrackFree(e, MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&store->entries);
	for (int i = 0; i < eaSize(&store->texts); i++)
		memTrackFree(store->texts[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&store->texts);
	for (int i = 0; i < eaSize(&store->varStrings); i++)
		memTrackFree(store->varStrings[i], MEMTRACK_BLOCK_ORDINARY);
	eaDestroy(&store->varStrings);
	for (int i = 0; i < eaSize(&store->attributes); i++) {
		MsAttribute *a = store->attributes[i];
		memTrackFree(a->name, MEMTRACK_BLOCK_ORDINARY);
		for (int j = 0; j < eaSize(&a->values); j++)
			memTrackFree(a->values[j], MEMTRACK_BLOCK_ORDINARY);
		eaDestroy(&a->values);
		memTrackFree(a, MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&store->attributes);
	// The table is NULL in a store that was created but not initialised.
	if (store->table)
		stashTableDestroy(store->table);
	if (store->fileName)
		memTrackFree(store->fileName, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(store, MEMTRACK_BLOCK_ORDINARY);
}

// The lock is tested in addEntry, so it concerns new IDs; a new text for an ID already present
// does not pass through that test.
void msLockStore(MessageStore *store)
{
	if (store)
		store->bLocked = true;
}

// A typeLetter that is not a Latin letter is ignored. A NULL handler empties the slot, and the
// type is then printed with its own format string again.
void msSetFormatHandler(MessageStore *store, char typeLetter, MsFormatHandler handler)
{
	int slot = handlerSlot(typeLetter);
	if (store && slot >= 0)
		store->handlers[slot] = handler;
}

// valueNames ends with a NULL pointer and may itself be NULL. Name and values are copied, so the
// caller keeps its own.
void msAddAttribute(MessageStore *store, const char *name, const char *const *valueNames, int scratchSlot)
{
	// The range test here is what lets ParseAttrCond index its scratch array with the slot without
	// testing again.
	if (!store || !name || scratchSlot < 0 || scratchSlot >= MS_SCRATCH_SLOTS)
		return;
	MsAttribute *a = (MsAttribute *)hkCalloc(1, sizeof(MsAttribute));
	a->name = dupText(name, strlen(name));
	for (int i = 0; valueNames && valueNames[i]; i++)
		eaPush(&a->values, dupText(valueNames[i], strlen(valueNames[i])));
	a->slot = scratchSlot;
	eaPush(&store->attributes, a);
}

const char *msGetFileName(const MessageStore *store)
{
	return store ? store->fileName : NULL;
}

void msSetFileName(MessageStore *store, const char *path)
{
	if (!store)
		return;
	// The old name is released before the new one is copied, so path must not be the pointer that
	// msGetFileName returned.
	if (store->fileName)
		memTrackFree(store->fileName, MEMTRACK_BLOCK_ORDINARY);
	store->fileName = path ? dupText(path, strlen(path)) : NULL;
}

// Gives NULL for a null store, a null ID or a store without a table, so the lookups built on it
// need no tests of their own.
static MsEntry *findEntry(const MessageStore *store, const char *id)
{
	void *value = NULL;
	if (!store || !store->table || !id || !stashFindPointer(store->table, id, &value))
		return NULL;
	return (MsEntry *)value;
}

bool msHasMessage(const MessageStore *store, const char *id)
{
	return findEntry(store, id) != NULL;
}

// The returned text belongs to the store. It stays valid until msDestroyStore, even when the
// message is changed meanwhile, because texts are added and not replaced.
const char *msGetMessage(const MessageStore *store, const char *id)
{
	MsEntry *e = findEntry(store, id);
	return e ? store->texts[e->textIndex] : NULL;
}

static int addText(MessageStore *store, const char *text)
{
	eaPush(&store->texts, dupText(text, strlen(text)));
	return eaSize(&store->texts) - 1;
}

// Adds without looking for an existing entry, so callers call findEntry first. A locked store
// gives NULL, which they must expect.
static MsEntry *addEntry(MessageStore *store, const char *id, const char *text)
{
	if (!store->table)
		msInitStore(store, 0, NULL);
	if (store->bLocked) {
		assert(!store->bLocked);
		return NULL;
	}
	MsEntry *e = (MsEntry *)hkCalloc(1, sizeof(MsEntry));
	e->id = dupText(id, strlen(id));
	e->textIndex = addText(store, text);
	e->order = eaSize(&store->entries);
	eaPush(&store->entries, e);
	// The key handed over is the entry's own copy of the ID, not the caller's string.
	stashAddPointer(store->table, e->id, e, false);
	return e;
}

void msSetMessage(MessageStore *store, const char *id, const char *text, const char *comment)
{
	if (!store || !id)
		return;
	MsEntry *e = findEntry(store, id);
	if (e) {
		// The old text keeps its place in the table and the entry moves to the new one. With three
		// texts (0 to 2), changing the first message gives it textIndex 3, and a save sorted by
		// textIndex then writes it last.
		e->textIndex = addText(store, text ? text : "");
		e->flags |= kFlagModified;
	} else {
		e = addEntry(store, id, text ? text : "");
		if (!e)
			return;
		e->flags |= kFlagNew;
	}
	if (store->useExtendedTextMessage && comment) {
		if (e->comment)
			memTrackFree(e->comment, MEMTRACK_BLOCK_ORDINARY);
		e->comment = dupText(comment, strlen(comment));
	}
}

// ---- tokens and conditions -----------------------------------------------------------

static void copyRange(char *buf, int size, const char *from, const char *to)
{
	int n = (int)(to - from);
	// Too long a range is cut to size - 1 characters: "abcdef" into a buffer of 4 leaves "abc". A
	// reversed range gives an empty string.
	if (n >= size)
		n = size - 1;
	if (n < 0)
		n = 0;
	memcpy(buf, from, (size_t)n);
	buf[n] = 0;
}

// Skips blanks only; a tab stays part of the text.
static const char *skipSpaces(const char *p)
{
	while (*p == ' ')
		p++;
	return p;
}

static void trimTrailing(char *text)
{
	size_t n = strlen(text);
	while (n && text[n - 1] == ' ')
		text[--n] = 0;
}

static MsAttribute *findAttribute(const MessageStore *store, const char *name)
{
	for (int i = 0; i < eaSize(&store->attributes); i++)
		if (!fast_stricmp(store->attributes[i]->name, name))
			return store->attributes[i];
	return NULL;
}

// fmt must hold exactly one %s, for arg. Place details are added only when a file is known, which
// is the case while loading; processVariable passes none.
static void attrError(const char *file, const char *id, int line, const char *fmt, const char *arg)
{
	char text[1200];
	quick_sprintf(text, sizeof(text), fmt, arg);
	if (file)
		Errorf(1, __FILE__, __LINE__, "%s, file %s, message %s, line %i", text, file, id ? id : "", line);
	else
		Errorf(1, __FILE__, __LINE__, "%s", text);
}

// Evaluates one clause "name.attribute=condition then|else" into output. With output NULL and a
// file given it serves as the loader's syntax check. For example "Count.Plural=One item|items"
// with a type other than 's' splits into attribute "Plural", condition "One" and the texts "item"
// and "items". False means an error was reported, the handler refused, or the output had no room.
bool ParseAttrCond(MessageStore *store, char *output, int size, const char *token, const void *value, char typeLetter,
	const char *id, const char *file, int line)
{
	char var[1024], attribute[1024], cond[1024], thenText[1024], elseText[1024];
	attribute[0] = cond[0] = thenText[0] = elseText[0] = 0;
	// The bar is found first and bounds the searches below, so an '=' or a blank within the else
	// text is not taken for the condition's.
	const char *bar = strchr(token, '|');
	const char *end = bar ? bar : token + strlen(token);
	if (bar)
		copyRange(elseText, sizeof(elseText), skipSpaces(bar + 1), bar + 1 + strlen(bar + 1));
	const char *eq = (const char *)memchr(token, '=', (size_t)(end - token));
	const char *varEnd = eq ? eq : end;
	bool hasCond = eq != NULL;
	if (eq) {
		const char *c = skipSpaces(eq + 1);
		// The first blank after the condition ends it, so a condition value cannot contain blanks
		// while the text after it can.
		const char *space = (const char *)memchr(c, ' ', (size_t)(end - c));
		copyRange(cond, sizeof(cond), c, space ? space : end);
		if (space)
			copyRange(thenText, sizeof(thenText), space + 1, end);
	}
	// For strings a dot is part of the name; only the other types have attributes.
	const char *dot = typeLetter != 's' ? (const char *)memchr(token, '.', (size_t)(varEnd - token)) : NULL;
	copyRange(var, sizeof(var), token, dot ? dot : varEnd);
	trimTrailing(var);
	if (dot) {
		copyRange(attribute, sizeof(attribute), dot + 1, varEnd);
		trimTrailing(attribute);
	}
	bool hasAttribute = dot != NULL;

	// These checks run only in the loading mode, where each message can be reported with its file
	// and line.
	if (!output && file) {
		if (hasCond && !thenText[0]) {
			Errorf(1, __FILE__, __LINE__,
				"Found conditional but no clause to print based on the outcome, file %s, message %s, line %i", file,
				id ? id : "", line);
			return false;
		}
		if (bar && (!hasCond || !thenText[0])) {
			Errorf(1, __FILE__, __LINE__,
				"Found | but no text if conditional is true, or no conditional test, file %s, message %s, line %i",
				file, id ? id : "", line);
			return false;
		}
		if (hasAttribute && strchr(attribute, ' ')) {
			Errorf(1, __FILE__, __LINE__, "Found an illegal space, file %s, message %s, line %i", file, id ? id : "",
				line);
			return false;
		}
	}

	// Stands in for the missing output in checking mode, so that the code below can write its
	// result in both modes.
	char local[16384];
	char *out = output ? output : local;
	int outSize = output ? size : (int)sizeof(local);
	if (outSize <= 0)
		return false;
	out[0] = 0;
	// Starts as zeros, so an attribute whose slot the handler leaves untouched yields the first
	// value name.
	int scratch[MS_SCRATCH_SLOTS] = {};
	MsFormatHandler handler = store ? handlerOf(store, typeLetter) : NULL;
	if (handler) {
		MsFormatContext ctx = {file, line, scratch, out, outSize, token, id, hasAttribute ? attribute : NULL, value};
		if (!handler(&ctx))
			return false;
	} else if (typeLetter != 's') {
		char text[1200];
		quick_sprintf(text, sizeof(text), "Unknown paramType in ParseAttrCond while parsing %s", token);
		if (file)
			Errorf(1, __FILE__, __LINE__, "%s, file %s, message %s, line %i", text, file, id ? id : "", line);
		else
			Errorf(1, __FILE__, __LINE__, "%s", text);
		return false;
	} else if (value) {
		// A null string value leaves the output empty; the loader's check relies on this, as it
		// has no values yet.
		quick_sprintf(out, outSize, "%s", (const char *)value);
	}

	MsAttribute *attr = NULL;
	if (hasAttribute) {
		attr = store ? findAttribute(store, attribute) : NULL;
		if (!attr) {
			attrError(file, id, line, "Unsupported attribute value %s", attribute);
			return false;
		}
		int v = scratch[attr->slot];
		// The value name replaces whatever the handler wrote, so a condition on an attribute is
		// compared with this name. An index outside the list gives an empty text.
		quick_sprintf(out, outSize, "%s", v >= 0 && v < eaSize(&attr->values) ? attr->values[v] : "");
	}
	if (hasCond) {
		if (attr) {
			bool known = false;
			// With an attribute the condition must be one of its value names, case ignored. This
			// turns a misspelt condition into an error instead of a silent else.
			for (int i = 0; i < eaSize(&attr->values); i++)
				known |= !fast_stricmp(attr->values[i], cond);
			if (!known) {
				attrError(file, id, line, "Unsupported conditional value %s", cond);
				return false;
			}
		}
		if (!thenText[0]) {
			if (file)
				Errorf(1, __FILE__, __LINE__,
					"Found conditional but no rest; String: %s, Conditional: %s, file %s, message %s, line %i", token,
					cond, file, id ? id : "", line);
			else
				Errorf(1, __FILE__, __LINE__, "Found conditional but no rest; String: %s", token);
			return false;
		}
		// Compared as text, case ignored: for "n=1 item|items" the value "1" gives "item" and "3"
		// gives "items". Without a bar the else text is empty.
		const char *chosen = !fast_stricmp(out, cond) ? thenText : elseText;
		quick_sprintf(out, outSize, "%s", chosen);
	}
	// Trailing blanks go from plain values as well as from chosen texts, so spacing after a clause
	// belongs outside the braces.
	trimTrailing(out);
	return true;
}

// ---- formatting ---------------------------------------------------------------------------

typedef struct MsVarDef {
	const char *name;
	const char *type;
	char variableTypeChar; // the type letter
	// Points at arg below, within the array of the formatting call, so it is valid only during
	// that call.
	const void *value;
	union {
		int i;
		double d;
		const char *s;
	} arg;
} MsVarDef;

enum { kMaxVarDefs = 32 };

// The one letter of the definition's type string (a printf conversion).
static void setTypeLetter(MsVarDef *def)
{
	def->variableTypeChar = 0;
	// Digits and signs are skipped, so "%5.2f" gives 'f'. A type string must hold exactly one
	// letter: "%ld" would trip the assertion and count as 'l'.
	for (const char *p = def->type; p && *p; p++) {
		if ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z')) {
			devassert(!def->variableTypeChar);
			if (!def->variableTypeChar)
				def->variableTypeChar = *p;
		}
	}
	devassert(def->variableTypeChar);
}

// A growing output text, kept zero-terminated after each append. cap must start at 1 or more,
// since growth is by doubling.
typedef struct MsWork {
	char *buf;
	size_t len, cap;
} MsWork;

static void workAppend(MsWork *w, const char *text, size_t n)
{
	// The extra 1 is the terminator: with 3 characters held, 4 to add and a capacity of 4, 8 are
	// needed and one doubling is enough.
	while (w->len + n + 1 > w->cap) {
		w->cap *= 2;
		char *grown = (char *)hkCalloc(1, w->cap);
		memcpy(grown, w->buf, w->len);
		memTrackFree(w->buf, MEMTRACK_BLOCK_ORDINARY);
		w->buf = grown;
	}
	memcpy(w->buf + w->len, text, n);
	w->len += n;
	w->buf[w->len] = 0;
}

static int msPrintfInternal(MessageStore *store, char *output, int size, const char *id, ScriptVarsContext *vars,
	va_list *args);

static bool containsNoCase(const char *text, const char *part)
{
	size_t n = strlen(part);
	for (const char *p = text ? text : ""; *p; p++)
		if (!fast_strnicmp(p, part, n))
			return true;
	return false;
}

// The word before a particle: the last Hangul syllable, digit or Latin
// letter of the first 1024 characters of the text; 0 when there is none.
static int lastJudgedCharacter(const char *text)
{
	int last = 0, count = 0;
	for (const char *p = text; p && *p && count < 1024; count++) {
		const char *next = NULL;
		int c = UTF8ToCodepoint(p, &next);
		if ((c >= 0xAC00 && c <= 0xD7A3) || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
			last = c;
		// A decoder that does not advance ends the loop here, leaving the judgement to the
		// characters read so far.
		if (!next || next == p)
			break;
		p = next;
	}
	return last;
}

// Tells whether a word ending in c takes the vowel form of a particle. c must be a character that
// lastJudgedCharacter accepts, because whatever is neither Hangul nor a digit is treated as a
// Latin letter.
static bool vowelEnding(int c, const int *clause, int clauseCount)
{
	if (c >= 0xAC00 && c <= 0xD7A3) {
		// Hangul syllables lie in groups of 28 that differ only in the final consonant, with 0 for
		// none: 0xAC00 gives 0 and counts as a vowel ending, 0xAC01 gives 1 and does not.
		int final = (c - 0xAC00) % 28;
		// The one particle with an exception: after the final consonant number 8 (rieul) the
		// clause C73C B85C B85C takes its short form, as after a vowel.
		if (clauseCount == 3 && clause[0] == 0xC73C && clause[1] == 0xB85C && clause[2] == 0xB85C && final == 8)
			return true;
		return final == 0;
	}
	// Digits are judged by how they are read in Korean, where 2, 4, 5 and 9 end in a vowel.
	if (c >= '0' && c <= '9')
		return c == '2' || c == '4' || c == '5' || c == '9';
	char l = (char)(c | 0x20);
	return l == 'a' || l == 'e' || l == 'i' || l == 'o' || l == 'u' || l == 'y';
}

// Appends the form of the particle clause (UTF-8, without brackets).
static void koreanParticle(MsWork *w, const char *clause)
{
	int codes[64], offsets[65], count = 0;
	const char *p = clause;
	while (*p && count < 64) {
		const char *next = NULL;
		offsets[count] = (int)(p - clause);
		codes[count++] = UTF8ToCodepoint(p, &next);
		if (!next || next == p)
			break;
		p = next;
	}
	// The one extra offset marks the end of the clause, so a form can be cut out as the bytes
	// between two offsets.
	offsets[count] = (int)strlen(clause);
	// Judges the output written so far and not the message template, so the value just put in for
	// a variable decides the form.
	int c = lastJudgedCharacter(w->buf);
	// With no character to judge by, or an empty clause, the brackets are put back as they stood.
	if (!c || !count) {
		workAppend(w, "[", 1);
		workAppend(w, clause, strlen(clause));
		workAppend(w, "]", 1);
		return;
	}
	// The consonant form comes first in the clause. It has one character in a clause of one or two
	// and two characters in a longer one; the rest is the vowel form.
	int split = count >= 3 ? 2 : 1;
	if (vowelEnding(c, codes, count))
		workAppend(w, clause + offsets[split], (size_t)(offsets[count] - offsets[split]));
	else
		workAppend(w, clause, (size_t)offsets[split]);
}

static void printDef(char *buf, int size, const MsVarDef *def)
{
	if (def->variableTypeChar == 'G' || def->variableTypeChar == 'f' || def->variableTypeChar == 'g')
		quick_sprintf(buf, size, def->type, def->arg.d);
	else if (def->variableTypeChar == 's')
		quick_sprintf(buf, size, def->type, def->arg.s ? def->arg.s : "(null)");
	else
		quick_sprintf(buf, size, def->type, def->arg.i);
}

static bool *sMissing; // the "missing" mark of the formatting call in progress

// Expands one brace clause into out. The message's own variables are tried first, then the script
// variables, and if neither knows the name the clause text itself is shown without its braces.
// Errors carry no file, since file is passed as NULL.
static void processVariable(MessageStore *store, char *out, int outSize, const char *token, MsVarDef *defs, int ndefs,
	ScriptVarsContext *vars, const char *id)
{
	out[0] = 0;
	const char *eq = strchr(token, '=');
	const char *bar = strchr(token, '|');
	const char *nameEnd = eq ? eq : bar ? bar : token + strlen(token);
	const char *dot = (const char *)memchr(token, '.', (size_t)(nameEnd - token));
	bool hasCond = eq != NULL;
	for (int i = 0; i < ndefs; i++) {
		MsVarDef *def = &defs[i];
		// Only a type with a handler can have attributes, so only then is the name cut at the dot.
		// For other types "Item.Name" must match a variable of that full name.
		bool handled = handlerOf(store, def->variableTypeChar) != NULL;
		char name[1024];
		copyRange(name, sizeof(name), token, handled && dot ? dot : nameEnd);
		trimTrailing(name);
		if (fast_stricmp(name, def->name))
			continue;
		// Type 'r' takes a message ID as its argument and shows that message's text as stored,
		// without expanding it; an unknown ID is shown itself.
		if (def->variableTypeChar == 'r') {
			const char *text = def->arg.s ? msGetMessage(store, def->arg.s) : NULL;
			const char *shown = text ? text : def->arg.s ? def->arg.s : "";
			if (hasCond)
				ParseAttrCond(store, out, outSize, token, shown, 's', id, NULL, 0);
			else
				quick_sprintf(out, outSize, "%s", shown);
			return;
		}
		if (handled) {
			ParseAttrCond(store, out, outSize, token, def->value, def->variableTypeChar, id, NULL, 0);
			return;
		}
		char printed[4096];
		printDef(printed, sizeof(printed), def);
		// The value is already printed with its own format, so the condition is tested on that
		// text as a plain string.
		if (hasCond)
			ParseAttrCond(store, out, outSize, token, printed, 's', id, NULL, 0);
		else
			quick_sprintf(out, outSize, "%s", printed);
		return;
	}
	if (vars) {
		char name[1024];
		copyRange(name, sizeof(name), token, nameEnd);
		trimTrailing(name);
		char type = 's';
		const char *value = scriptVarsLookupTyped(vars, name, &type);
		// A lookup that gives back the name itself counts as not found. The full name is tried
		// before the part ahead of the dot, so a script variable with a dot in its name wins.
		if ((!value || !strcmp(value, name)) && dot) {
			copyRange(name, sizeof(name), token, dot);
			value = scriptVarsLookupTyped(vars, name, &type);
		}
		if (value && strcmp(value, name)) {
			if (type == 's') {
				char formatted[8192];
				// A string value is taken as a message ID and expanded with the same script
				// variables but no arguments. If it is no ID, the call hands the value back
				// unchanged, so plain strings work too.
				msPrintfInternal(store, formatted, sizeof(formatted), value, vars, NULL);
				// The nested call sets the mark when the value is no message ID, which is normal
				// here, so it must not count against the outer message.
				if (sMissing)
					*sMissing = false;
				if (hasCond)
					ParseAttrCond(store, out, outSize, token, formatted, 's', id, NULL, 0);
				else
					quick_sprintf(out, outSize, "%s", formatted);
			} else {
				ParseAttrCond(store, out, outSize, token, value, type, id, NULL, 0);
			}
			return;
		}
	}
	quick_sprintf(out, outSize, "%s", token);
}

// args null: no arguments (a message reached through a script variable);
// its variables are then 0.
static int msPrintfInternal(MessageStore *store, char *output, int size, const char *id, ScriptVarsContext *vars,
	va_list *args)
{
	MsEntry *e = findEntry(store, id);
	if (!e) {
		// An unknown ID is itself used as the printf format with the caller's arguments. Without
		// arguments it is copied as it is, so a percent sign in it has no effect.
		if (sMissing)
			*sMissing = true;
		if (!args) {
			if (output && size > 0)
				quick_sprintf(output, size, "%s", id ? id : "");
			return id ? (int)strlen(id) : 0;
		}
		// Without an output only the length is measured.
		if (!output)
			return _vscprintf_timed(id ? id : "", *args);
		return quick_vsprintf(output, size, id ? id : "", *args);
	}
	MsVarDef defs[kMaxVarDefs];
	int ndefs = 0;
	// Variables past the first 32 are not read; clauses naming them fall through to the script
	// variables.
	for (int i = 0; i < ea32Size(&e->vars) && ndefs < kMaxVarDefs; i++) {
		int at = e->vars[i];
		MsVarDef *def = &defs[ndefs++];
		memset(def, 0, sizeof(*def));
		def->name = store->varStrings[at];
		def->type = at + 1 < eaSize(&store->varStrings) ? store->varStrings[at + 1] : "%s";
		setTypeLetter(def);
		// Arguments are taken in the order of the types line, so callers must pass them in that
		// order. Floating types are read as double, the size to which C widens a float argument.
		if (!args)
			def->arg.d = 0;
		else if (def->variableTypeChar == 'G' || def->variableTypeChar == 'f' || def->variableTypeChar == 'g')
			def->arg.d = va_arg(*args, double);
		else
			def->arg.i = va_arg(*args, int);
		def->value = &def->arg;
	}
	const char *text = store->texts[e->textIndex];
	size_t textLen = strlen(text);
	// A small first guess, with 1 added so that an empty or short text still gives workAppend a
	// capacity it can double.
	MsWork w = {NULL, 0, textLen / 16 + 1};
	w.buf = (char *)hkCalloc(1, w.cap);
	bool expanded = false;
	bool korean = locGetLanguage(getCurrentLocale()) == LANGUAGE_KOREAN;
	// Shared by nested calls. This works because processVariable lets a nested call finish into
	// its own local buffer before it writes its result here.
	static char scratch[16384];
	for (const char *p = text; *p; p++) {
		// A backslash before n, { or } is used up together with that character: "\n" written as
		// two characters becomes a line feed, and the braces appear literally. Other backslashes
		// are copied.
		if (*p == '\\' && (p[1] == 'n' || p[1] == '{' || p[1] == '}')) {
			char c = p[1] == 'n' ? '\n' : p[1];
			workAppend(&w, &c, 1);
			p++;
		} else if (*p == '{' || (*p == '[' && korean && expanded)) {
			char close = *p == '{' ? '}' : ']';
			const char *endp = strchr(p + 1, close);
			// The clause must fit the buffer of 1024 with its terminator. If it does not, or has
			// no end, only the opening character is copied and the text after it is read normally.
			if (!endp || endp - p - 1 > 1023) {
				Errorf(1, __FILE__, __LINE__, "Error processing clause in Message %s, clause is too long", id);
				workAppend(&w, p, 1);
				continue;
			}
			char clause[1024];
			copyRange(clause, sizeof(clause), p + 1, endp);
			if (close == '}') {
				processVariable(store, scratch, sizeof(scratch), clause, defs, ndefs, vars, id);
				workAppend(&w, scratch, strlen(scratch));
				expanded = true;
			} else {
				koreanParticle(&w, clause);
			}
			// Stops on the closing character; the loop's own step moves past it.
			p = endp;
		} else {
			workAppend(&w, p, 1);
		}
	}
	// The length of the whole text without its terminator, even when output is smaller or NULL, so
	// a caller can measure first and compare with its buffer.
	int length = (int)w.len;
	if (output) {
		if (length + 1 <= size)
			memcpy(output, w.buf, (size_t)length + 1);
		else
			fast_strcpy_s(output, (unsigned)size, w.buf);
	}
	memTrackFree(w.buf, MEMTRACK_BLOCK_ORDINARY);
	return length;
}

int msvPrintf(MessageStore *store, char *output, int size, const char *id, va_list args)
{
	bool missing = false;
	// The mark of an outer formatting call is put back at the end, so formatting calls can nest.
	bool *saved = sMissing;
	sMissing = &missing;
	va_list copy;
	// Works on a copy, so the caller's args are not consumed and can be used for a second call,
	// for instance after measuring.
	va_copy(copy, args);
	int n = msPrintfInternal(store, output, size, id, NULL, &copy);
	va_end(copy);
	sMissing = saved;
	return n;
}

int msPrintf(MessageStore *store, char *output, int size, const char *id, ...)
{
	va_list args;
	va_start(args, id);
	int n = msvPrintf(store, output, size, id, args);
	va_end(args);
	return n;
}

int msPrintfWithVars(MessageStore *store, char *output, int size, const char *id, ScriptVarsContext *vars, ...)
{
	va_list args;
	va_start(args, vars);
	bool missing = false;
	bool *saved = sMissing;
	sMissing = &missing;
	int n = msPrintfInternal(store, output, size, id, vars, &args);
	sMissing = saved;
	va_end(args);
	return n;
}

// ---- loading ------------------------------------------------------------------------------

static const char kAllowedPunctuation[] = "!@#$%^&*()-_=+[]{|};:',<.>/?\" ~\r\n\t\\";

// Braces must alternate between open and close: "{a}{b}" passes, "{a {b}}" fails at the second
// '{'. Escaped braces do not count.
static bool checkBraces(const char *text)
{
	bool open = false;
	for (const char *p = text; *p; p++) {
		if (*p == '\\' && (p[1] == '{' || p[1] == '}')) {
			p++;
		} else if (*p == '{') {
			if (open)
				return false;
			open = true;
		} else if (*p == '}') {
			if (!open)
				return false;
			open = false;
		}
	}
	return !open;
}

// Checks one message read from a file and adds it. A brace mismatch drops the message; a bad
// clause or a bad character is only reported, and the message is still added.
static void addParsedMessage(MessageStore *store, const char *id, const char *text, const char *file, int line)
{
	if (!checkBraces(text)) {
		ErrorFilenamef(__FILE__, __LINE__, file, "Found a {} mismatch in messageID %s in file %s, line %i", id, file,
			line);
		return;
	}
	for (const char *p = text; (p = strchr(p, '{')) != NULL;) {
		if (p > text && p[-1] == '\\') {
			p++;
			continue;
		}
		const char *end = strchr(p, '}');
		if (!end)
			break;
		char token[1024];
		copyRange(token, sizeof(token), p + 1, end);
		// No output puts ParseAttrCond into checking mode. The variable types are read later from
		// the types file, so each clause is checked as a string and a dot remains part of the
		// name.
		if (!ParseAttrCond(store, NULL, 0, token, NULL, 's', id, file, line))
			ErrorFilenamef(__FILE__, __LINE__, file, "The previous error occurred in messageID %s in file %s, line %i",
				id, file, line);
		p = end + 1;
	}
	MsEntry *existing = findEntry(store, id);
	// The first text loaded for an ID is kept. Meeting the same text again is silent; only a
	// differing one is reported.
	if (existing) {
		if (strcmp(store->texts[existing->textIndex], text))
			ErrorFilenamef(__FILE__, __LINE__, file, "Duplicate MessageID: \"%s\" found on line %i in file %s\n", id,
				line, file);
		return;
	}
	// Characters are checked only for locale 0, outside production mode and for files without
	// "texture" in their path.
	if (store->locale == 0 && !containsNoCase(file, "texture") && !isProductionMode()) {
		for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
			// Bytes of 128 and above belong to multi-byte UTF-8 characters and pass.
			if (*p >= 128 || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') ||
				strchr(kAllowedPunctuation, *p))
				continue;
			ErrorFilenamef(__FILE__, __LINE__, file, "Bad character '%c' (%i) in \"%s\", line %i in file %s\n", *p,
				(int)*p, id, line, file);
		}
	}
	addEntry(store, id, text);
}

// The line starting at p ends at the next carriage return (or the end).
static const char *lineEnd(const char *p)
{
	const char *cr = strchr(p, '\r');
	return cr ? cr : p + strlen(p);
}

// Like strstr, but the match must end by to; the loader needs this to stay within the current
// line.
static const char *findIn(const char *from, const char *to, const char *what)
{
	size_t n = strlen(what);
	for (const char *p = from; p + n <= to; p++)
		if (!memcmp(p, what, n))
			return p;
	return NULL;
}

static int countCR(const char *from, const char *to)
{
	int n = 0;
	for (const char *p = from; p < to; p++)
		n += *p == '\r';
	return n;
}

// Reads lines of the form "ID", "text" or "ID", <<text>>. The second form may span lines. A faulty
// line is reported and reading goes on with the next.
static void msParseTextFile(MessageStore *store, const char *text, const char *file)
{
	const char *p = text;
	if (!memcmp(p, kBom, 3))
		p += 3;
	int line = 1;
	while (*p) {
		const char *end = lineEnd(p);
		const char *next = end;
		if (!strncmp(p, "//", 2) || *p == '#' || *p == '\r') {
			// a comment
		} else if (*p == '"') {
			const char *idEnd = (const char *)memchr(p + 1, '"', (size_t)(end - p - 1));
			if (!idEnd) {
				ErrorFilenamef(__FILE__, __LINE__, file, "Unable to find MessageID terminator on line %d in file %s\n",
					line, file);
			} else {
				char *id = dupText(p + 1, (size_t)(idEnd - p - 1));
				const char *quote = (const char *)memchr(idEnd + 1, '"', (size_t)(end - idEnd - 1));
				const char *multi = findIn(idEnd + 1, end, "<<");
				// Whichever opener comes first decides: in "A", <<say "yes">> the text is
				// bracketed, while in "A", "x << y" it is quoted and the << is part of it.
				if (multi && (!quote || multi < quote)) {
					const char *close = strstr(multi + 2, ">>");
					if (!close) {
						ErrorFilenamef(__FILE__, __LINE__, file,
							"Unable to find >> terminator for MessageID \"%s\" on line %d in file %s\n", id, line, file);
						// Without >> the end of the text cannot be known, so the rest of the file
						// is given up.
						next = p + strlen(p);
					} else {
						char *body = dupText(multi + 2, (size_t)(close - multi - 2));
						addParsedMessage(store, id, body, file, line);
						memTrackFree(body, MEMTRACK_BLOCK_ORDINARY);
						// The line counter takes in the line ends inside the text, which keeps
						// later error messages at the right line. Reading resumes after the line
						// holding >>.
						line += countCR(multi, close);
						next = lineEnd(close);
					}
				} else if (quote) {
					const char *last = quote;
					// The last quote on the line closes the text, so quotes inside need no escape:
					// "A", "say "x" now" gives say "x" now.
					for (const char *q = quote + 1; q < end; q++)
						if (*q == '"')
							last = q;
					if (last == quote) {
						ErrorFilenamef(__FILE__, __LINE__, file,
							"No terminator for MessageID: \"%s\" found on line %i in file %s\n", id, line, file);
					} else {
						for (const char *q = last + 1; q < end; q++) {
							if (*q != ' ' && *q != '\t' && *q != '\n') {
								ErrorFilenamef(__FILE__, __LINE__, file,
									"Warning: Extra characters after message for MessageID: \"%s\" found on line %i in "
									"file %s\n",
									id, line, file);
								break;
							}
						}
						char *body = dupText(quote + 1, (size_t)(last - quote - 1));
						addParsedMessage(store, id, body, file, line);
						memTrackFree(body, MEMTRACK_BLOCK_ORDINARY);
					}
				} else {
					ErrorFilenamef(__FILE__, __LINE__, file,
						"Unable to find message for MessageID \"%s\" on line %d in file %s\n", id, line, file);
				}
				memTrackFree(id, MEMTRACK_BLOCK_ORDINARY);
			}
		} else {
			ErrorFilenamef(__FILE__, __LINE__, file, "Unable to find MessageID on line %d in file %s\n", line, file);
		}
		p = next;
		while (*p == '\r' || *p == '\n') {
			// Only carriage returns are counted, so a CR LF pair is one line and blank lines are
			// counted too.
			line += *p == '\r';
			p++;
		}
	}
}

// Replaces the entry's former variables, so a later types line for the same ID takes over
// completely.
static void attachVars(MessageStore *store, MsEntry *e, const int *names)
{
	ea32Clear(&e->vars);
	for (int i = 0; i < ea32Size(&names); i++)
		ea32Push(&e->vars, names[i]);
}

// One ".types" line (without its line end).
static void msParseTypesLine(MessageStore *store, const char *lineText, const char *file, int line)
{
	if (lineText[0] == '#')
		return;
	const char *open = strchr(lineText, '"');
	const char *close = open ? strchr(open + 1, '"') : NULL;
	if (!close)
		return;
	char id[1024];
	copyRange(id, sizeof(id), open + 1, close);
	int *names = NULL;
	// Each group is "{name, type}" with blanks around both parts dropped: {Count, %d} adds "Count"
	// and then "%d" to the variable table. A group without its comma or closing brace ends the
	// line.
	for (const char *p = close + 1; (p = strchr(p, '{')) != NULL;) {
		const char *comma = strchr(p, ',');
		const char *end = comma ? strchr(comma, '}') : NULL;
		if (!end)
			break;
		char name[256], type[256];
		copyRange(name, sizeof(name), skipSpaces(p + 1), comma);
		trimTrailing(name);
		copyRange(type, sizeof(type), skipSpaces(comma + 1), end);
		trimTrailing(type);
		eaPush(&store->varStrings, dupText(name, strlen(name)));
		// The index must be taken after the name is added and before the type is, as the type is
		// later looked up at index + 1.
		ea32Push(&names, eaSize(&store->varStrings) - 1);
		eaPush(&store->varStrings, dupText(type, strlen(type)));
		p = end + 1;
	}
	// The message of the same ID with "v_" in front shares the variables, and the line is an error
	// only if neither message exists.
	char vid[1100];
	quick_sprintf(vid, sizeof(vid), "v_%s", id);
	MsEntry *a = findEntry(store, id), *b = findEntry(store, vid);
	if (!a && !b)
		ErrorFilenamef(__FILE__, __LINE__, file, "Unknown MessageID: \"%s\" found on line %i in file %s\n", id, line,
			file);
	if (a)
		attachVars(store, a, names);
	if (b)
		attachVars(store, b, names);
	ea32Destroy(&names);
}

static void msParseTypesFile(MessageStore *store, const char *text, const char *file)
{
	char buf[1024];
	int line = 1;
	for (const char *p = text; *p; line++) {
		const char *nl = strchr(p, '\n');
		const char *end = nl ? nl : p + strlen(p);
		size_t n = (size_t)(end - p);
		if (n && p[n - 1] == '\r')
			n--;
		// Lines are shorter than the buffer; a longer one is skipped whole.
		if (n < sizeof(buf)) {
			memcpy(buf, p, n);
			buf[n] = 0;
			msParseTypesLine(store, buf, file, line);
		}
		p = nl ? nl + 1 : end;
	}
}

// Returns whether the text file could be read. Faulty messages and a missing types file do not
// make it false.
bool msLoadFile(MessageStore *store, const char *textFile, const char *typesFile)
{
	if (!store || !textFile)
		return false;
	if (!store->table)
		msInitStore(store, 0, NULL);
	int length = 0;
	char *text = (char *)fileAlloc(textFile, &length);
	if (!text)
		return false;
	// The file loaded last becomes the one that the save functions write to.
	msSetFileName(store, textFile);
	msParseTextFile(store, text, textFile);
	fileFree(text);
	if (typesFile) {
		char *types = (char *)fileAlloc(typesFile, &length);
		if (types) {
			// Comes after the texts because variables are attached to entries that must already be
			// in the store.
			msParseTypesFile(store, types, typesFile);
			fileFree(types);
		}
	}
	return true;
}

typedef struct MsDirLoad {
	MessageStore *store;
	const char *root;
} MsDirLoad;

static int msLoadDirFile(const char *folder, FileScanInfo *info, void *userData)
{
	if (info->attrib & 0x10)
		return 1;
	size_t n = strlen(info->name);
	bool ms = n > 3 && !fast_stricmp(info->name + n - 3, ".ms");
	bool txt = n > 4 && !fast_stricmp(info->name + n - 4, ".txt");
	if (!ms && !txt)
		return 0;
	MsDirLoad *load = (MsDirLoad *)userData;
	char path[MAX_PATH], types[MAX_PATH];
	quick_sprintf(path, sizeof(path), "%s/%s", folder, info->name);
	// The path from the directory on (the scan hands out absolute folders).
	const char *rel = path;
	size_t rootLen = strlen(load->root);
	for (const char *p = path; *p; p++) {
		// The match must start a path part and be followed by '/', so a folder whose name merely
		// begins with or contains the root is not taken for it.
		if ((p == path || p[-1] == '/') && !fast_strnicmp(p, load->root, rootLen) && p[rootLen] == '/') {
			rel = p;
			break;
		}
	}
	const char *first = strchr(rel, '/');
	const char *second = first ? strchr(first + 1, '/') : NULL;
	// Types are looked up under texts/English whatever the language. With root "texts/French",
	// "C:/data/texts/French/ui/Menu.ms" gives rel "texts/French/ui/Menu.ms", then "/ui/Menu.ms"
	// from the second slash, and finally "texts/English/ui/Menu.types".
	quick_sprintf(types, sizeof(types), "texts/English%s", second ? second : "");
	char *dot = strrchr(types, '.');
	// Cuts the extension only if the dot is in the file name; a dot in a folder name stays.
	if (dot && dot > strrchr(types, '/'))
		*dot = 0;
	size_t tl = strlen(types);
	quick_sprintf(types + tl, (int)(sizeof(types) - tl), ".types");
	msLoadFile(load->store, path, types);
	return 0;
}

void msLoadDirectory(MessageStore *store, const char *directory)
{
	MsDirLoad load = {store, directory};
	fileScanAllDataDirs(directory, msLoadDirFile, &load);
}

// ---- saving -------------------------------------------------------------------------------

static void writeMessageLine(FileWrapper *f, const char *id, const char *text)
{
	// A text with quotes is written in the << >> form. Both forms end in CR LF, and the carriage
	// return is needed because msParseTextFile ends its lines there.
	if (strchr(text, '"'))
		x_fprintf(f, "\"%s\", <<%s>>\r\n", id, text);
	else
		x_fprintf(f, "\"%s\", \"%s\"\r\n", id, text);
}

void msSaveStore(MessageStore *store)
{
	if (!store || !store->fileName)
		return;
	FileWrapper *f = x_fopen(store->fileName, "wb");
	if (!f) {
		Errorf(1, __FILE__, __LINE__, "Error opening %s for writing", store->fileName);
		return;
	}
	x_fwrite(kBom, 1, 3, f);
	MsEntry **sorted = NULL;
	// Sorts a copy of the pointer array, leaving the store's entries in place; afterwards only the
	// copied array is released.
	eaPushEarray(&sorted, &store->entries);
	bool byOrder = store->useExtendedTextMessage;
	// Insertion sort, quick here when the entries are already nearly in order. Equal keys would
	// keep their order.
	for (int i = 1; i < eaSize(&sorted); i++) {
		MsEntry *e = sorted[i];
		int key = byOrder ? e->order : e->textIndex;
		int j = i - 1;
		while (j >= 0 && (byOrder ? sorted[j]->order : sorted[j]->textIndex) > key) {
			sorted[j + 1] = sorted[j];
			j--;
		}
		sorted[j + 1] = e;
	}
	for (int i = 0; i < eaSize(&sorted); i++)
		writeMessageLine(f, sorted[i]->id, store->texts[sorted[i]->textIndex]);
	eaDestroy(&sorted);
	x_fclose(f);
}

// The quoted tokens of a line ("a", "b" -> a, b).
static int quotedTokens(const char *line, char ***tokens)
{
	// Each step resumes after a closing quote, so what lies between tokens is ignored; a last
	// unpaired quote ends the search. The caller frees the strings and the array.
	for (const char *p = line; (p = strchr(p, '"')) != NULL;) {
		const char *end = strchr(p + 1, '"');
		if (!end)
			break;
		eaPush(tokens, dupText(p + 1, (size_t)(end - p - 1)));
		p = end + 1;
	}
	return eaSize(tokens);
}

// Writes changes into the existing file line by line, so that comments, order and untouched lines
// are kept. It needs an extended store with a file name, and does nothing when no entry is marked.
void msSaveChanges(MessageStore *store)
{
	if (!store)
		return;
	if (!store->useExtendedTextMessage) {
		assert(store->useExtendedTextMessage);
		return;
	}
	if (!store->fileName)
		return;
	bool pending = false;
	for (int i = 0; i < eaSize(&store->entries); i++)
		pending |= (store->entries[i]->flags & (kFlagNew | kFlagModified)) != 0;
	if (!pending)
		return;
	int result = 0;
	// Up to five tries, with a pause of 250 ms after each failed one. A missing DLL, missing
	// source control and a file already checked out count as good enough to go on.
	for (int attempt = 0; attempt < 5; attempt++) {
		result = tivvoDLLDoOperation(store->fileName, TIVVO_CHECKOUT, 0);
		if (result == 0 || result == TIVVO_ERROR_NO_DLL || result == TIVVO_ERROR_NO_SC ||
			result == TIVVO_ERROR_ALREADY_CHECKEDOUT)
			break;
		Sleep(250);
	}
	if (result != 0 && result != TIVVO_ERROR_NO_DLL && result != TIVVO_ERROR_NO_SC &&
		result != TIVVO_ERROR_ALREADY_CHECKEDOUT) {
		Errorf(1, __FILE__, __LINE__,
			"Unable to check out %s for editing, please have %s check it back in and then re-run the Save command, "
			"otherwise the text will not be saved!",
			store->fileName, "UNKNOWN");
		return;
	}
	int length = 0;
	char *old = (char *)fileAlloc(store->fileName, &length);
	if (!old) {
		Errorf(1, __FILE__, __LINE__, "Error reading in old %s", store->fileName);
		return;
	}
	// Tested before the file is opened for writing, since "wb" empties it; a file without the mark
	// is left as it was.
	if (length < 3 || memcmp(old, kBom, 3)) {
		Errorf(1, __FILE__, __LINE__, "Unable to read file \"%s\" because it is not a UTF8 file!\n", store->fileName);
		fileFree(old);
		return;
	}
	FileWrapper *f = x_fopen(store->fileName, "wb");
	if (!f) {
		Errorf(1, __FILE__, __LINE__, "Error opening %s for writing", store->fileName);
		fileFree(old);
		return;
	}
	x_fwrite(kBom, 1, 3, f);
	for (const char *p = old + 3; *p;) {
		// The line keeps its own line end, so unchanged lines are written back byte for byte.
		const char *nl = strchr(p, '\n');
		const char *end = nl ? nl + 1 : p + strlen(p);
		char *lineText = dupText(p, (size_t)(end - p));
		if (lineText[0] == '#' || lineText[0] == '\r') {
			x_fprintf(f, "%s", lineText);
			// A final comment without a line feed gets one, so that entries appended below start
			// on their own line.
			if (!nl)
				x_fprintf(f, "\n");
		} else {
			char **tokens = NULL;
			int n = quotedTokens(lineText, &tokens);
			MsEntry *e = n >= 1 ? findEntry(store, tokens[0]) : NULL;
			if (n < 2) {
				ErrorFilenamef(__FILE__, __LINE__, store->fileName, "Invalid format: found %d tokens, expected 2 or more",
					n);
				// A line without two quoted tokens is reported but still written back, so its
				// content stays in the file.
				x_fprintf(f, "%s", lineText);
			} else if (e && (e->flags & (kFlagNew | kFlagModified))) {
				writeMessageLine(f, e->id, store->texts[e->textIndex]);
				// Clearing both bits here also keeps a new entry whose ID was already in the file
				// from being appended again below.
				e->flags = 0;
			} else {
				x_fprintf(f, "%s", lineText);
			}
			for (int i = 0; i < eaSize(&tokens); i++)
				memTrackFree(tokens[i], MEMTRACK_BLOCK_ORDINARY);
			eaDestroy(&tokens);
		}
		memTrackFree(lineText, MEMTRACK_BLOCK_ORDINARY);
		p = end;
	}
	// Entries still marked new had no line in the old file. They go to the end in the order added,
	// each under its comment, or under an empty line if it has none.
	for (int i = 0; i < eaSize(&store->entries); i++) {
		MsEntry *e = store->entries[i];
		if (!(e->flags & kFlagNew))
			continue;
		x_fprintf(f, "%s\r\n", e->comment ? e->comment : "");
		writeMessageLine(f, e->id, store->texts[e->textIndex]);
		e->flags &= ~kFlagNew;
	}
	x_fclose(f);
	fileFree(old);
	tivvoDLLDoOperation(store->fileName, TIVVO_CHECKIN, 0);
}
