// The generic text preprocessor: includes, conditionals and macros.
#include "genericpreprocess.h"

#include <string.h>

#include <string>
#include <vector>

#include <windows.h>
#include <zlib.h>

#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "memtrack.h"
#include "superassert.h"
#include "timing.h"
#include "autorun.h"

// Rewrites one text in separate passes that share a single global state: the include pass splices
// files in, the conditional pass blanks lines in place, and the macro pass records definitions and
// replaces uses. The passes do not take the lock themselves, so a caller brackets them with
// genericPreProcBegin and genericPreProcEnd and clears the state before the outermost End. Defines
// met by the conditional pass go into the same table that callers fill and test. The include and
// macro passes build a new text and swap it in at the end. A second group of functions checksums
// the defines or keeps a copy of them past the clear.
AUTO_MEMBUDGET("GameSystems");

namespace {

// A slot emptied by genericPreProcUndef still counts towards this limit. It also caps the words
// taken by genericPreProcChecksumWords.
constexpr int kMaxDefines = 64;
constexpr int kMaxMacros = 64;
constexpr int kMaxParams = 12;
// Size of the state stack in genericPreProcIfdefs. Slot 0 stands for the text outside any block,
// which leaves 63 levels for real blocks.
constexpr int kMaxDepth = 64;

struct Macro {
	std::string name;
	std::vector<std::string> params;
	std::string body;
};

// Shared by all callers, hence the lock. The saved defines and their joined text are left alone by
// genericPreProcClear, as are the comment characters.
struct PreprocState {
	std::vector<std::string> defines;
	std::vector<Macro> macros;
	char comment[2] = {0, 0};
	// Begin/End depth of the thread that owns the lock; it is read and changed only while the lock
	// is held.
	int nesting = 0;
	std::vector<std::string> savedDefines;
	char *definesText = NULL;
} preproc_state;

// The running Adler-32 of the define checksums (used under the lock).
uLong sChecksum = 1;

CRITICAL_SECTION genericPreProcCritSec;
INIT_ONCE sLockOnce = INIT_ONCE_STATIC_INIT;

BOOL CALLBACK initLock(PINIT_ONCE, PVOID, PVOID *)
{
	// Runs once per process through InitOnceExecuteOnce. Returning TRUE marks the section as
	// ready, so later callers skip this.
	InitializeCriticalSection(&genericPreProcCritSec);
	return TRUE;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
// Digits count even at the start, so a word such as 2x is one identifier to the macro pass.
bool isIdent(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// The lines of text, without their line ends.
std::vector<std::string> linesOf(const char *text)
{
	std::vector<std::string> lines;
	const char *p = text ? text : "";
	// A final line end adds no empty line: "a\n" gives one line and "a\n\n" gives two.
	while (*p) {
		const char *e = strchr(p, '\n');
		size_t n = e ? (size_t)(e - p) : strlen(p);
		std::string line(p, n);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		lines.push_back(line);
		p += n + (e ? 1 : 0);
	}
	return lines;
}

// A '#' line: its first word (after the '#') and the rest after blanks;
// false for any other line.
bool directiveOf(const std::string &line, std::string *word, std::string *rest)
{
	// For example "  # ifdef  A B " gives the word "ifdef" and the rest "A B". A lone '#' is a
	// directive with an empty word.
	size_t i = 0;
	while (i < line.size() && isBlank(line[i]))
		i++;
	if (i >= line.size() || line[i] != '#')
		return false;
	i++;
	while (i < line.size() && isBlank(line[i]))
		i++;
	size_t w = i;
	while (i < line.size() && !isBlank(line[i]))
		i++;
	*word = line.substr(w, i - w);
	while (i < line.size() && isBlank(line[i]))
		i++;
	size_t end = line.size();
	// Trailing blanks go because the rest is used as a name, and genericPreProcUndef compares
	// names exactly.
	while (end > i && isBlank(line[end - 1]))
		end--;
	*rest = line.substr(i, end - i);
	return true;
}

void setText(char **text, const std::string &s)
{
	estrClear(text);
	estrConcat(text, s.data(), (uint32_t)s.size());
}

} // namespace

void genericPreProcBegin(void)
{
	InitOnceExecuteOnce(&sLockOnce, initLock, NULL, NULL);
	CS_ENTER_TIMED(&genericPreProcCritSec);
	// The counter is read after entering the section, so only the outermost Begin sees zero.
	// Nested calls may find defines in place and must not assert.
	if (!preproc_state.nesting++ && (preproc_state.defines.size() || preproc_state.macros.size()))
		superassert("!preproc_state.numDefines && !preproc_state.numMacros", NULL, 0, __FILE__, __LINE__);
}

void genericPreProcEnd(void)
{
	// The check comes before the section is left, because another thread may fill the tables as
	// soon as it is released.
	if (!--preproc_state.nesting && (preproc_state.defines.size() || preproc_state.macros.size()))
		superassert("!preproc_state.numDefines && !preproc_state.numMacros", NULL, 0, __FILE__, __LINE__);
	LeaveCriticalSection(&genericPreProcCritSec);
}

void genericPreProcClear(void)
{
	preproc_state.defines.clear();
	preproc_state.macros.clear();
}

void genericPreProcSetCommentChars(char first, char second)
{
	preproc_state.comment[0] = first;
	preproc_state.comment[1] = second;
}

namespace {

void defineFor(const char *dataFile, const char *name)
{
	// Duplicates are not looked for: defining a name twice uses two slots, and an undef empties
	// both. The data file serves only the error message.
	if (!name)
		return;
	if ((int)preproc_state.defines.size() >= kMaxDefines) {
		ErrorFilenamef(__FILE__, __LINE__, dataFile, "Too many #defines (at most %d): %s is ignored", kMaxDefines,
			name);
		return;
	}
	preproc_state.defines.push_back(name);
}

} // namespace

void genericPreProcDefine(const char *name) { defineFor(NULL, name); }

void genericPreProcUndef(const char *name)
{
	// The slot is emptied, not erased, so the count and the indexes of the other defines stay the
	// same.
	for (std::string &d : preproc_state.defines)
		if (name && d == name)
			d.clear();
}

int genericPreProcIsDefined(const char *name)
{
	if (!name || !name[0])
		return 0;
	// These two names hold without any define, so "#ifdef 1" keeps its block.
	if (!utils_stricmp(name, "true") || !strcmp(name, "1"))
		return 1;
	for (const std::string &d : preproc_state.defines)
		if (!d.empty() && !utils_stricmp(d.c_str(), name))
			return 1;
	return 0;
}

int genericPreProcAnyDefined(const char *list)
{
	std::string word;
	for (const char *p = list ? list : "";; p++) {
		// The terminating NUL acts as a separator too, so the last word is tested before the
		// function gives up. With "A|B C" one defined name out of the three is enough.
		if (!*p || *p == ' ' || *p == '\t' || *p == '|') {
			if (!word.empty() && genericPreProcIsDefined(word.c_str()))
				return 1;
			word.clear();
			if (!*p)
				return 0;
		} else {
			word += *p;
		}
	}
}

// Includes slots emptied by an undef, for which genericPreProcGetDefine returns an empty string.
int genericPreProcGetNumDefines(void) { return (int)preproc_state.defines.size(); }

const char *genericPreProcGetDefine(int index)
{
	if (index < 0 || index >= (int)preproc_state.defines.size())
		return NULL;
	// The pointer refers to the stored string itself; adding a define can move it, and clearing
	// the table ends it.
	return preproc_state.defines[(size_t)index].c_str();
}

// ---- includes ----------------------------------------------------------------------------

int genericPreProcIncludes(char **text, const char *includeDir, int checksums, FileList *fileList)
{
	std::string out;
	int found = 0;
	bool any = false;
	// linesOf makes copies, so the original text stays intact until setText replaces it after the
	// loop.
	for (const std::string &line : linesOf(*text)) {
		if (line.empty())
			continue;
		std::string word, rest;
		if (!directiveOf(line, &word, &rest)) {
			out += line + "\r\n";
			continue;
		}
		if (utils_stricmp(word.c_str(), "include")) {
			// Other directives are passed on in a tidied form: "  #  ifdef   A" becomes "#ifdef
			// A".
			out += "#" + word + " " + rest + "\r\n";
			continue;
		}
		// Set even if the file turns out to be missing, so that the marker line reaches the text
		// although the returned count stays 0.
		any = true;
		std::string name = rest;
		if (!name.empty() && name[0] == '"') {
			size_t last = name.rfind('"');
			// The name ends at the last quote. When the opening quote is the only one, last is 0
			// and everything after it is taken.
			name = last > 0 ? name.substr(1, last - 1) : name.substr(1);
		}
		// A direct path is cut at 259 characters; strncpy writes no terminator in that case, so
		// the last byte is set by hand.
		char path[260];
		if ((name.find('/') != std::string::npos || name.find('\\') != std::string::npos) && name[0] != '.')
			strncpy(path, name.c_str(), sizeof(path) - 1), path[sizeof(path) - 1] = 0;
		else
			sprintf_timed(path, sizeof(path), "%s/%s", includeDir ? includeDir : "", name.c_str());
		int length = 0;
		char *included = (char *)fileAlloc(path, &length);
		if (included) {
			// The included text goes in unscanned, so "#include" lines inside it are expanded only
			// by a further call.
			out.append(included, (size_t)length);
			out += "\r\n";
			memTrackFree(included, MEMTRACK_BLOCK_ORDINARY);
			found++;
			if (fileList) {
				if (checksums)
					FileListAddChecksum(fileList, path, 0);
				else
					FileListAddDate(fileList, path, 0);
			}
		} else {
			// The marker has to begin a line, because genericPreProcCheckMissingIncludes looks for
			// it only there.
			out += std::string("\r\nFILE MISSING: ") + path + "\r\n";
		}
	}
	// Without any include line the text keeps its exact bytes, including the empty lines that the
	// rebuilt copy drops.
	if (any)
		setText(text, out);
	return found;
}

int genericPreProcCheckMissingIncludes(const char *dataFile, const char *text)
{
	for (const std::string &line : linesOf(text)) {
		if (line.rfind("FILE MISSING: ", 0) == 0) {
			// The marker "FILE MISSING: " is 14 characters long, so the message shows just the
			// path.
			ErrorFilenamef(__FILE__, __LINE__, dataFile, "Include file not found: \"%s\"", line.c_str() + 14);
			return 1;
		}
	}
	return 0;
}

// ---- conditionals ----------------------------------------------------------------------

namespace {

void blankLine(char *start, char *end)
{
	// The range stops before the line end and nothing is inserted or removed, so line numbers and
	// the text's length stay as they were.
	size_t n = (size_t)(end - start);
	if (!n)
		return;
	if (n == 1) {
		*start = ' ';
		return;
	}
	// The rest of the line stays behind the comment characters: with '/' and '/' the line "#endif"
	// becomes "//ndif".
	if (preproc_state.comment[0]) {
		start[0] = preproc_state.comment[0];
		// A zero is not written, since it would end the text in the middle.
		if (preproc_state.comment[1])
			start[1] = preproc_state.comment[1];
		return;
	}
	memset(start, ' ', n);
}

} // namespace

void genericPreProcIfdefs(char **text, const char *dataFile)
{
	if (!text || !*text)
		return;
	// One state per open block: 0 keeps its lines, 1 skips them but a later branch may still be
	// taken, 2 skips them up to the "#endif".
	int states[kMaxDepth];
	int depth = 0;
	states[0] = 0;
	char *p = *text;
	while (*p) {
		char *e = strchr(p, '\n');
		char *next = e ? e + 1 : p + strlen(p);
		char *end = e ? e : next;
		if (end > p && end[-1] == '\r')
			end--;
		std::string line(p, (size_t)(end - p));
		bool active = states[depth] == 0;
		std::string word, rest;
		// When '#' itself is the comment character, '#' lines are comments and none is treated as
		// a directive.
		bool directive = directiveOf(line, &word, &rest) && preproc_state.comment[0] != '#';
		if (directive && active && line.find("#pra") != std::string::npos &&
			line.compare(line.find('#'), 4, "#pra") == 0) {
			blankLine(p, end);
			p = next;
			continue;
		}
		if (!directive) {
			if (!active)
				blankLine(p, end);
			p = next;
			continue;
		}
		const char *w = word.c_str();
		bool blank = true;
		if (!utils_stricmp(w, "ifdef") || !utils_stricmp(w, "ifndef")) {
			int truth = genericPreProcAnyDefined(rest.c_str());
			bool ifndef = !utils_stricmp(w, "ifndef");
			// A block inside a skipped one gets state 2, so its own "#else" cannot switch it on.
			// For "#ifndef A" with A undefined, truth is 0 and differs from ifndef, which gives 0:
			// keep.
			int state = !active ? 2 : ((truth != 0) != ifndef ? 0 : 1);
			if (depth + 1 >= kMaxDepth) {
				ErrorFilenamef(__FILE__, __LINE__, dataFile, "#ifdef blocks nest deeper than %d", kMaxDepth - 1);
				blankLine(p, end);
				return;
			}
			states[++depth] = state;
		} else if (!utils_stricmp(w, "else")) {
			// State 2 is left alone: with A defined, "#ifdef A", "#elif B", "#else" goes 0, 2, 2,
			// and the last branch stays off.
			if (depth && states[depth] != 2)
				states[depth] = states[depth] == 0 ? 1 : 0;
		} else if (!utils_stricmp(w, "elif") || !utils_stricmp(w, "elseif") || !utils_stricmp(w, "elifdef") ||
				   !utils_stricmp(w, "elseifdef")) {
			if (depth) {
				// A branch that was kept closes the rest of the chain; the condition is tested
				// only while no branch has been taken.
				if (states[depth] == 0)
					states[depth] = 2;
				else if (states[depth] == 1 && genericPreProcAnyDefined(rest.c_str()))
					states[depth] = 0;
			}
		} else if (!utils_stricmp(w, "endif")) {
			if (!depth) {
				ErrorFilenamef(__FILE__, __LINE__, dataFile, "#endif without matching #ifdef");
				blankLine(p, end);
				return;
			}
			depth--;
		} else if (!utils_stricmp(w, "define")) {
			// The name takes effect for the lines below it, because conditions are tested as the
			// walk reaches them.
			if (active)
				defineFor(dataFile, rest.c_str());
		} else if (!utils_stricmp(w, "undef")) {
			if (active)
				genericPreProcUndef(rest.c_str());
		} else {
			// Directives this pass does not handle, such as "#macro", stay in kept parts for the
			// macro pass.
			blank = !active;
		}
		if (blank)
			blankLine(p, end);
		p = next;
	}
}

// ---- macros ----------------------------------------------------------------------------

namespace {

// The arguments after a macro's name at line[i]: "<<<" text ">>>" groups or
// a parenthesised list; *after receives the index behind them.
std::vector<std::string> readArgs(const std::string &line, size_t i, size_t *after)
{
	// Until a complete group or list is read, *after stays right behind the name, so a use without
	// arguments keeps the blanks that follow it.
	std::vector<std::string> args;
	*after = i;
	while (i < line.size() && isBlank(line[i]))
		i++;
	if (line.compare(i, 3, "<<<") == 0) {
		while (line.compare(i, 3, "<<<") == 0) {
			size_t close = line.find(">>>", i + 3);
			if (close == std::string::npos)
				break;
			// Extra '>' characters belong to the argument, as the last three of the run close it:
			// "<<<a>>>>" gives "a>".
			while (close + 3 < line.size() && line[close + 3] == '>')
				close++;
			args.push_back(line.substr(i + 3, close - i - 3));
			i = close + 3;
			*after = i;
			while (i < line.size() && isBlank(line[i]))
				i++;
		}
		return args;
	}
	if (i >= line.size() || line[i] != '(')
		return args;
	int nest = 0;
	size_t close = std::string::npos;
	for (size_t k = i; k < line.size(); k++) {
		if (line[k] == '(')
			nest++;
		else if (line[k] == ')' && !--nest) {
			// This is the parenthesis matching the first one; without it the list counts as
			// absent.
			close = k;
			break;
		}
	}
	if (close == std::string::npos)
		return args;
	std::string item;
	auto flush = [&]() {
		size_t a = 0, b = item.size();
		while (a < b && (isBlank(item[a]) || item[a] == '\r' || item[a] == '\n'))
			a++;
		while (b > a && (isBlank(item[b - 1]) || item[b - 1] == '\r' || item[b - 1] == '\n'))
			b--;
		// Empty items are dropped, so "(a,,b)" gives two items and b becomes the second.
		if (b > a) {
			if ((int)args.size() < kMaxParams)
				args.push_back(item.substr(a, b - a));
			else
				superassert("params->num_params < (sizeof(params->paramNames) / sizeof((params->paramNames)[0]))",
					NULL, 0, __FILE__, __LINE__);
		}
		item.clear();
	};
	// Inner parentheses split items just as commas do: "(a, f(b))" gives a, f and b.
	for (size_t k = i + 1; k < close; k++) {
		if (line[k] == ',' || line[k] == '(' || line[k] == ')')
			flush();
		else
			item += line[k];
	}
	flush();
	*after = close + 1;
	return args;
}

std::string expand(const Macro &m, const std::vector<std::string> &args)
{
	std::string out;
	// Parameters and arguments pair up by position. A parameter without an argument stays in the
	// output as its name, and surplus arguments are ignored.
	size_t n = m.params.size() < args.size() ? m.params.size() : args.size();
	const std::string &b = m.body;
	for (size_t i = 0; i < b.size();) {
		if (isIdent(b[i]) && (i == 0 || !isIdent(b[i - 1]))) {
			size_t e = i;
			while (e < b.size() && isIdent(b[e]))
				e++;
			std::string ident = b.substr(i, e - i);
			size_t k = 0;
			for (; k < n; k++)
				if (m.params[k] == ident)
					break;
			if (k < n) {
				// "##" glues a parameter to its neighbours and disappears on both sides: with x
				// given as 1, "pre##x##post" becomes "pre1post".
				if (out.size() >= 2 && out.compare(out.size() - 2, 2, "##") == 0)
					out.resize(out.size() - 2);
				out += args[k];
				i = e;
				if (b.compare(i, 2, "##") == 0)
					i += 2;
				continue;
			}
			out += ident;
			i = e;
			continue;
		}
		// A body that starts with '#' is put on a new line, so the directive does not end up
		// behind the text before the macro use.
		if (b[i] == '#' && out.empty())
			out += "\n";
		out += b[i++];
	}
	return out;
}

} // namespace

int genericPreProcMacros(char **text, const char *file, int line)
{
	(void)file, (void)line;
	// Macros last for one call. Those defined here stay in the table afterwards, until
	// genericPreProcClear or the next call.
	preproc_state.macros.clear();
	std::string out;
	int handled = 0;
	bool inMacro = false;
	Macro current;
	for (const std::string &l : linesOf(*text)) {
		if (l.empty())
			continue;
		std::string word, rest;
		bool directive = directiveOf(l, &word, &rest);
		if (directive && !inMacro && !utils_stricmp(word.c_str(), "macro")) {
			current = Macro();
			size_t i = 0;
			while (i < rest.size() && isIdent(rest[i]))
				i++;
			current.name = rest.substr(0, i);
			size_t after;
			// Parameters are read by the same routine as arguments, so trimming and splitting work
			// alike for both.
			current.params = readArgs(rest, i, &after);
			inMacro = true;
			handled++;
			continue;
		}
		if (directive && !utils_stricmp(word.c_str(), "endmacro")) {
			if (!inMacro) {
				superassert("inmacro", NULL, 0, __FILE__, __LINE__);
				continue;
			}
			// Dropping the last line end lets a one-line macro expand in the middle of a line.
			if (current.body.size() >= 2 && current.body.compare(current.body.size() - 2, 2, "\r\n") == 0)
				current.body.resize(current.body.size() - 2);
			if (preproc_state.macros.size() < kMaxMacros)
				preproc_state.macros.push_back(current);
			else
				superassert("preproc_state.numMacros < (sizeof(preproc_state.macros) / sizeof((preproc_state.macros)[0]))",
					NULL, 0, __FILE__, __LINE__);
			inMacro = false;
			continue;
		}
		if (inMacro) {
			// Comment lines are left out of the body. A directive inside it is recorded and also
			// passed through to the output.
			if (l.rfind("//", 0) != 0)
				current.body += l + "\r\n";
			if (directive)
				out += l + "\r\n";
			continue;
		}
		if (directive || l.rfind("//", 0) == 0) {
			out += l + "\r\n";
			continue;
		}
		// The first macro use of the line.
		std::string result = l;
		for (size_t i = 0; i < l.size(); i++) {
			if (!isIdent(l[i]) || (i > 0 && isIdent(l[i - 1])))
				continue;
			size_t e = i;
			while (e < l.size() && isIdent(l[e]))
				e++;
			const Macro *m = NULL;
			// The table holds the macros completed above this line, so a macro must be defined
			// before its use; of two with one name the first is taken.
			for (const Macro &cand : preproc_state.macros)
				if (cand.name == l.substr(i, e - i)) {
					m = &cand;
					break;
				}
			if (!m)
				continue;
			size_t after;
			std::vector<std::string> args = readArgs(l, e, &after);
			// The expansion is not scanned again, and the loop stops here, so a second macro name
			// on the line stays as it is.
			result = l.substr(0, i) + expand(*m, args) + l.substr(after);
			handled++;
			break;
		}
		out += result + "\r\n";
	}
	if (inMacro)
		superassert("!macroBody", NULL, 0, __FILE__, __LINE__);
	if (handled)
		setText(text, out);
	return handled;
}

// ---- checksums and the kept defines ----------------------------------------------------

namespace {

// The digest as the running checksum's final gives it: the four bytes s2
// high, s2 low, s1 high, s1 low read as a little-endian integer.
uint32_t finalChecksum(void)
{
	uint32_t a = (uint32_t)sChecksum;
	// Resets the running value, so the next feed starts a new checksum. The return line reverses
	// the bytes: 0x11223344 becomes 0x44332211.
	sChecksum = adler32(0L, Z_NULL, 0);
	return (a >> 24) | ((a >> 8) & 0xFF00u) | ((a << 8) & 0xFF0000u) | (a << 24);
}

void feed(const char *text)
{
	// Nothing is fed between strings, so "ab" then "c" gives the same checksum as "abc".
	if (text)
		sChecksum = adler32(sChecksum, (const Bytef *)text, (uInt)strlen(text));
}

} // namespace

void genericPreProcChecksumBegin(void) { sChecksum = adler32(0L, Z_NULL, 0); }

uint32_t genericPreProcChecksumEnd(void) { return finalChecksum(); }

uint32_t genericPreProcChecksumList(const char *const *strings, int count)
{
	genericPreProcChecksumBegin();
	for (int i = 0; i < count; i++)
		feed(strings[i]);
	return finalChecksum();
}

uint32_t genericPreProcChecksumWords(const char *text)
{
	std::vector<std::string> words;
	std::string word;
	for (const char *p = text ? text : "";; p++) {
		if (!*p || *p == ' ') {
			if (!word.empty() && (int)words.size() < kMaxDefines)
				words.push_back(word);
			word.clear();
			if (!*p)
				break;
		} else {
			word += *p;
		}
	}
	// These pointers refer into words, which must not change until the checksum is done.
	std::vector<const char *> list;
	for (const std::string &w : words)
		list.push_back(w.c_str());
	return genericPreProcChecksumList(list.data(), (int)list.size());
}

uint32_t genericPreProcChecksumDefines(void)
{
	genericPreProcChecksumBegin();
	genericPreProcAddDefinesToChecksum();
	return finalChecksum();
}

void genericPreProcAddDefinesToChecksum(void)
{
	// Order and letter case affect the result; a slot emptied by an undef adds nothing.
	for (const std::string &d : preproc_state.defines)
		feed(d.c_str());
}

void genericPreProcSaveDefines(void) { preproc_state.savedDefines = preproc_state.defines; }

void genericPreProcBuildDefinesText(void)
{
	// Works from the saved copy, not the current defines, so genericPreProcSaveDefines has to run
	// first.
	estrClear(&preproc_state.definesText);
	for (size_t i = 0; i < preproc_state.savedDefines.size(); i++) {
		if (i)
			estrConcatChar(&preproc_state.definesText, ' ', 1);
		estrAppend2(&preproc_state.definesText, preproc_state.savedDefines[i].c_str());
	}
}

const char *genericPreProcGetDefinesText(void)
{
	// Never NULL, even before a build. The text belongs to the shared state and is rewritten by
	// the next build.
	return preproc_state.definesText ? preproc_state.definesText : "";
}
