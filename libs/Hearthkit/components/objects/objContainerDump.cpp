// Database dumps and the update report.
#include "objContainerDump.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GlobalTypes.h"
#include "earray.h"
#include "error.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "fileutil.h"
#include "fileutil2.h"
#include "filewrapper.h"
#include "objContainer.h"
#include "objContainerIO.h"
#include "objContainerSource.h"
#include "objPath.h"
#include "objSchema.h"
#include "objectpath.h"
#include "quickprintf.h"
#include "structdiff.h"
#include "structmemory.h"
#include "textparserarrays.h"
#include "textparsersql.h"
#include "timing.h"
#include "tokenstore.h"

namespace {

// The dump commands return these buffers, so the caller must not free the result and must read it
// before the same command runs again. Each command has its own, so one does not overwrite the
// message of the other.
char sDumpResult[1024];
char sSqlResult[1024];

// Both slash kinds count as separators, and the last one wins: "a/b\\c.hog" gives "a/b". A null
// path or one without a slash gives an empty string, which callers take as "no directory".
std::string directoryOf(const char *path)
{
	std::string p = path ? path : "";
	size_t slash = p.find_last_of("/\\");
	return slash == std::string::npos ? std::string() : p.substr(0, slash);
}

std::string fileNameOf(const char *path)
{
	std::string p = path ? path : "";
	size_t slash = p.find_last_of("/\\");
	return slash == std::string::npos ? p : p.substr(slash + 1);
}

// name in the directory of path; an absolute path is used as it is, a
// relative one is placed through the data directories. The directory is made
// when missing. Null when the file does not open.
FileWrapper *openInDirectoryOf(const char *path, const std::string &name, const char *mode, std::string *located)
{
	std::string dir = directoryOf(path);
	std::string full = dir.empty() ? name : dir + "/" + name;
	if (fileIsAbsolutePath(full.c_str())) {
		*located = full;
	} else {
		char buf[1024];
		fileLocateWrite(full.c_str(), buf, sizeof(buf));
		*located = buf;
	}
	makeDirectoriesForFile(located->c_str());
	return x_fopen(located->c_str(), mode);
}

// State handed through the userData pointer to dumpOneContainer for the length of one dump. One
// record string is reused for all containers, and count is both the running number in the output
// and the total in the final message.
struct DumpPass {
	FileWrapper *file;
	char *record;
	const char *date;
	int count;
};

void dumpOneContainer(Container *c, void *userData)
{
	DumpPass *pass = (DumpPass *)userData;
	// Containers without data or schema are passed over before the count is raised, so the numbers
	// in the file start at 1 and have no gaps.
	if (!c || !c->containerData || !c->schema)
		return;
	pass->count++;
	estrClear(&pass->record);
	estrConcatf(&pass->record, "%u %s: dbUpdateContainer %u %u ", (unsigned)pass->count, pass->date,
		(unsigned)c->containerType, (unsigned)c->containerID);
	// The struct is written as a text diff appended to the record, after the command and the
	// container's type and ID, so one record holds the command with its values.
	StructTextDiffChecked_dbg(&pass->record, c->schema->classParseTable, c->containerData, "", 0, 0, 0, 0, 0, 0,
		__FILE__, __LINE__);
	estrConcatStatic(&pass->record, "\r\n");
	fileWrapperWriteFast(pass->file, pass->record, estrLength(&pass->record));
	// The carriage return rewrites the same console line, once for every 100 containers.
	if (pass->count % 100 == 0)
		printf_timed("\r%d containers saved.", pass->count);
}

struct SqlPass {
	FileWrapper *file;
	char *text;
	// One counter serves the whole pass and is handed by address to each ParserWriteStructSQL
	// call, so it must not be reset between containers.
	uint64_t idCounter;
	int count;
};

void sqlOneContainer(Container *c, void *userData)
{
	SqlPass *pass = (SqlPass *)userData;
	if (!c || !c->containerData || !c->schema)
		return;
	estrClear(&pass->text);
	// The returned id string belongs to this function and is not needed here, so it is destroyed
	// at once; the SQL itself is in pass->text.
	char *id = ParserWriteStructSQL(&pass->text, c->schema->classParseTable, c->containerData, &pass->idCounter, 0);
	estrDestroy(&id);
	fileWrapperWriteFast(pass->file, pass->text, estrLength(&pass->text));
	pass->count++;
}

} // namespace

// clang-format off
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug objectdb) ACMD_EXTERN_C;
// clang-format on
const char *objDumpDatabase(const char *path)
{
	// One time is taken for the whole dump, so the file name and the date in each record agree
	// even when the dump takes long.
	uint32_t now = timeSecondsSince2000();
	char *name = NULL;
	objMakeRoleHogName("_1_", "_inc_pending", "dump", &name, now);
	std::string located;
	FileWrapper *file = openInDirectoryOf(path, fileNameOf(name), "wb", &located);
	// The name is copied into a std::string by fileNameOf before this, so it can go on both the
	// failing and the normal path.
	estrDestroy(&name);
	if (!file) {
		quick_sprintf(sDumpResult, sizeof(sDumpResult), "Could not open file for writing: %s\n", located.c_str());
		return sDumpResult;
	}
	printf_timed("Dumping all containers to diff text.\n");
	char date[32];
	timeMakeDateStringFromSecondsSince2000(date, sizeof(date), now);
	DumpPass pass = {file, NULL, date, 0};
	estrStackCreate(&pass.record, 1024);
	// Walks every type number and visits the types that have a store. The same pass goes along, so
	// the numbering runs on across types.
	for (int type = 0; type < GLOBALTYPE_MAXTYPES; type++)
		if (objFindContainerStore(type))
			ForEachContainerOfTypeEx(type, dumpOneContainer, NULL, &pass, 1, 0);
	estrDestroy(&pass.record);
	x_fclose(file);
	quick_sprintf(sDumpResult, sizeof(sDumpResult), "\n%d containers dumped to :%s.\n", pass.count, located.c_str());
	return sDumpResult;
}

// clang-format off
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(debug objectdb) ACMD_EXTERN_C;
// clang-format on
const char *objDumpDatabaseToSQL(const char *namedtype, const char *path)
{
	// A null name is turned into GLOBALTYPE_NONE here, so it ends in the same "Bad named type."
	// answer as a name that maps to no type.
	GlobalType type = namedtype ? NameToGlobalType(namedtype) : GLOBALTYPE_NONE;
	if (type == GLOBALTYPE_NONE) {
		quick_sprintf(sSqlResult, sizeof(sSqlResult), "Bad named type.");
		return sSqlResult;
	}
	if (!objFindContainerStore(type)) {
		quick_sprintf(sSqlResult, sizeof(sSqlResult), "Type had no schema.");
		return sSqlResult;
	}
	char name[256];
	quick_sprintf(name, sizeof(name), "%s_dump.sql", GlobalTypeToName(type));
	std::string located;
	// Just the directory part of path is used; the file name comes from the type, so whatever
	// follows the last slash in path is dropped.
	FileWrapper *file = openInDirectoryOf(path, name, "wb", &located);
	if (!file) {
		quick_sprintf(sSqlResult, sizeof(sSqlResult), "Could not open file for writing: %s\n", located.c_str());
		return sSqlResult;
	}
	printf_timed("Dumping all containers to sql text.\n");
	SqlPass pass = {file, NULL, 0, 0};
	estrStackCreate(&pass.text, 1024);
	ForEachContainerOfTypeEx(type, sqlOneContainer, NULL, &pass, 1, 0);
	estrDestroy(&pass.text);
	x_fclose(file);
	quick_sprintf(sSqlResult, sizeof(sSqlResult), "\n%d containers dumped to :%s.\n", pass.count, located.c_str());
	return sSqlResult;
}

// clang-format off
AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(objectdb) ACMD_EXTERN_C;
// clang-format on
bool dbDumpSchemaToSQL(const char *namedtype, const char *to_dir)
{
	GlobalType type = namedtype ? NameToGlobalType(namedtype) : GLOBALTYPE_NONE;
	SchemaSource *source = type != GLOBALTYPE_NONE ? objFindSchemaSource(type) : NULL;
	if (!source)
		return false;
	// The first loaded parse table is preferred, and the native one serves when none was loaded.
	ParseTable *table = eaSize(&source->loadedParseTables) ? source->loadedParseTables[0] : source->nativeParseTable;
	if (!table)
		return false;
	const char *typeName = GlobalTypeToName(type);
	std::string dir = to_dir ? to_dir : "";
	std::string path = dir;
	if (path.empty() || path.back() != '\\')
		path += "\\";
	path += typeName;
	path += ".sql";
	printf_timed("Dumping SQL schema for %s to %s.\n", typeName, path.c_str());
	char *text = NULL;
	bool built = ParseTableWriteSQLSchema(&text, table, typeName);
	bool written = false;
	if (built) {
		makeDirectoriesForFile(path.c_str());
		FileWrapper *file = x_fopen(path.c_str(), "wb");
		if (file) {
			// A short write counts as failure, so the number of bytes written is compared with the
			// full length of the text.
			written = fileWrapperWriteFast(file, text, estrLength(&text)) == estrLength(&text);
			// The close stands first in the condition so that it runs even after a failed write; a
			// failing close also makes the result false.
			written = x_fclose(file) == 0 && written;
		}
	}
	estrDestroy(&text);
	return written;
}

// ---- Web data ------------------------------------------------------------------------------------

namespace {

// Two layouts that can hold the level, tried in this order by webOneContainer; the first path that
// resolves is used.
const char *const kWebLevelPaths[] = {".pInventoryV2.ppLiteBags[Numeric].ppIndexedLiteSlots[Level].count",
	".pInventory.ppInventorybags[Numeric].ppIndexedInventorySlots[Level].pItem.NumericValue"};
const char *const kWebSavedNamePath = ".pSaved.savedName";
const char *const kWebDisplayNamePath = ".pPlayer.publicAccountName";

struct WebPass {
	FileWrapper *file;
	ParseTable *table;
};

// Succeeds when the path resolves and also ends at a real column inside a struct. Callers then
// read through holder and column without checking them again, and own the error string in either
// case.
bool resolveField(const char *path, ParseTable *table, void *structptr, ParseTable **tpi, int *column, void **holder,
	int *index, char **error)
{
	return ParserResolvePath(path, table, structptr, tpi, column, holder, index, NULL, error, NULL, NULL, 0) &&
		*holder && *column >= 0;
}

// The text of a field, or the error line written.
bool webText(WebPass *pass, Container *c, const char *path, const char *what, std::string *out)
{
	ParseTable *tpi = NULL;
	int column = -1, index = -1;
	void *holder = NULL;
	char *error = NULL;
	if (!resolveField(path, pass->table, c->containerData, &tpi, &column, &holder, &index, &error)) {
		x_fprintf(pass->file, "# Error getting %s for container: %d; %s\n", what, (int)c->containerID,
			error ? error : "");
		estrDestroy(&error);
		return false;
	}
	estrDestroy(&error);
	char *text = NULL;
	// An index below zero means the path named no element, so element 0 is read.
	int status = FieldWriteText(tpi, column, holder, index < 0 ? 0 : index, &text, 0);
	if (status <= 0) {
		x_fprintf(pass->file, "# Error getting %s for container: %d; %d\n", what, (int)c->containerID, status);
		estrDestroy(&text);
		return false;
	}
	*out = text ? text : "";
	estrDestroy(&text);
	return true;
}

// Writes one line per player, "savedName:containerID:accountName". A field that cannot be read
// gives a line starting with "#" in place of the player's line, so one bad container does not stop
// the pass.
void webOneContainer(Container *c, void *userData)
{
	WebPass *pass = (WebPass *)userData;
	if (!c || !c->containerData)
		return;
	ParseTable *tpi = NULL;
	int column = -1, index = -1;
	void *holder = NULL;
	char *error = NULL;
	bool resolved = false;
	for (const char *path : kWebLevelPaths) {
		// Cleared before each try, so a failure reports the message of the last path and not the
		// messages of both joined.
		estrClear(&error);
		if ((resolved = resolveField(path, pass->table, c->containerData, &tpi, &column, &holder, &index, &error)))
			break;
	}
	if (!resolved) {
		x_fprintf(pass->file, "# Error getting level for container: %d; %s\n", (int)c->containerID, error ? error : "");
		estrDestroy(&error);
		return;
	}
	estrDestroy(&error);
	int status = 1;
	int level = (int)TokenStoreGetIntAuto(tpi, column, holder, index < 0 ? 0 : index, &status);
	if (status <= 0) {
		x_fprintf(pass->file, "# Error getting level for container: %d; %d\n", (int)c->containerID, status);
		return;
	}
	// Players below level 6 are left out without a line; level 6 itself is written.
	if (level < 6)
		return;
	std::string savedName, displayName;
	if (!webText(pass, c, kWebSavedNamePath, "character name", &savedName))
		return;
	if (!webText(pass, c, kWebDisplayNamePath, "display name", &displayName))
		return;
	x_fprintf(pass->file, "%s:%d:%s\n", savedName.c_str(), (int)c->containerID, displayName.c_str());
}

} // namespace

// Returns 0 when the source is not valid, path is null or the file does not open. Once the file is
// open the result is 1, also when the player store has no schema and nothing is written.
int SaveWebDataToFile(const char *path)
{
	if (!gContainerSource.validSource || !path)
		return 0;
	char *name = NULL;
	estrPrintf(&name, "%s.txt", path);
	makeDirectoriesForFile(name);
	FileWrapper *file = x_fopen(name, "wb");
	printf_timed("Writing Web data to: %s\n", name);
	if (!file) {
		Errorf(1, __FILE__, __LINE__, "Could not open file for writing: %s\n", name);
		estrDestroy(&name);
		return 0;
	}
	estrDestroy(&name);
	ContainerStore *store = objFindContainerStore(GLOBALTYPE_ENTITYPLAYER);
	if (store && store->schema && store->schema->classParseTable) {
		WebPass pass = {file, store->schema->classParseTable};
		ForEachContainerOfTypeEx(GLOBALTYPE_ENTITYPLAYER, webOneContainer, NULL, &pass, 1, 0);
	} else {
		Errorf(1, __FILE__, __LINE__, "EntityPlayer container store did not have a valid schema!");
	}
	x_fclose(file);
	return 1;
}

// ---- The update report ----------------------------------------------------------------------

namespace {

// An empty or null prefix list matches nothing, so a list without commands collects no
// transactions.
bool startsWithAny(const std::string &text, char **prefixes)
{
	for (int i = 0; i < eaSize(&prefixes); i++)
		if (prefixes[i] && !strncmp(text.c_str(), prefixes[i], strlen(prefixes[i])))
			return true;
	return false;
}

std::string trimmed(const std::string &line)
{
	size_t b = 0, e = line.size();
	while (b < e && (line[b] == ' ' || line[b] == '\t' || line[b] == '\r' || line[b] == '\n'))
		b++;
	while (e > b && (line[e - 1] == ' ' || line[e - 1] == '\t' || line[e - 1] == '\r' || line[e - 1] == '\n'))
		e--;
	return line.substr(b, e - b);
}

// A leading "%I64u " (*rest after the space); false without one.
bool scanSequence(const std::string &line, uint64_t *sequence, size_t *rest)
{
	size_t i = 0;
	uint64_t v = 0;
	while (i < line.size() && line[i] >= '0' && line[i] <= '9')
		v = v * 10 + (uint64_t)(line[i++] - '0');
	if (!i || i >= line.size() || line[i] != ' ')
		return false;
	*sequence = v;
	*rest = i + 1;
	return true;
}

// Reads exactly count digits from position at. The length is checked first, so a short string
// returns false and is not read past its end; *out changes only on success.
bool digits(const std::string &s, size_t at, size_t count, unsigned *out)
{
	if (at + count > s.size())
		return false;
	unsigned v = 0;
	for (size_t k = 0; k < count; k++) {
		char ch = s[at + k];
		if (ch < '0' || ch > '9')
			return false;
		v = v * 10 + (unsigned)(ch - '0');
	}
	*out = v;
	return true;
}

// "yyyy-mm-dd hh:mm:ss: " at the start of text: the time stamp (seconds
// since 2000) and the length taken.
bool scanStrictTime(const std::string &text, uint32_t *time, size_t *taken)
{
	unsigned y, mo, d, h, mi, s;
	// The length test comes before the first direct index, and the separators must stand at fixed
	// places. "2012-03-04 05:06:07: dbUpdate" passes with 21 characters taken, which leaves
	// "dbUpdate"; a one-digit month fails.
	if (!digits(text, 0, 4, &y) || text.size() < 21 || text[4] != '-' || !digits(text, 5, 2, &mo) || text[7] != '-' ||
		!digits(text, 8, 2, &d) || text[10] != ' ' || !digits(text, 11, 2, &h) || text[13] != ':' ||
		!digits(text, 14, 2, &mi) || text[16] != ':' || !digits(text, 17, 2, &s) || text[19] != ':' || text[20] != ' ')
		return false;
	char rebuilt[32];
	quick_sprintf(rebuilt, sizeof(rebuilt), "%04u-%02u-%02u %02u:%02u:%02u", y, mo, d, h, mi, s);
	*time = timeGetSecondsSince2000FromDateString(rebuilt);
	*taken = 21;
	return true;
}

// Gathers the transaction being read. A stamped line opens it, further lines are added to text,
// and finish closes it, so finish must run before each new start and once more at the end of the
// file.
struct Collector {
	StringQueryList *list;
	uint32_t since; // collect only later transactions (0: all)
	int collected;
	bool open;
	uint32_t time;
	std::string text;

	void finish()
	{
		// Text gathered before the first stamped line is dropped because open is still false. The
		// prefix is tested at the start of the whole transaction, so its first line decides.
		if (open && !text.empty() && startsWithAny(text, list->CommandList) && (!since || time > since)) {
			// Text and time are pushed together, which keeps List and Times in step by index. The
			// list owns the allocated string.
			eaPush(&list->List, StructAllocString(text.c_str()));
			ea32Push(&list->Times, (int)time);
			collected++;
		}
		text.clear();
		open = false;
	}
};

// Counts the non-empty lines. Each CR or LF ends a line and empty runs are skipped, so
// "a\r\n\r\nb\n" gives 2. Null gives 0.
int countLines(const char *text)
{
	int n = 0;
	const char *p = text;
	while (p && *p) {
		const char *e = p;
		while (*e && *e != '\r' && *e != '\n')
			e++;
		if (e > p)
			n++;
		p = *e ? e + 1 : e;
	}
	return n;
}

void dateText(char *buf, int size, int time) { timeMakeDateStringFromSecondsSince2000(buf, size, (uint32_t)time); }

} // namespace

// Splits a log into transactions and adds the wanted ones to list, returning how many were added.
// The file stays open for the caller to close.
int objCollectQueryLines(StringQueryList *list, FileWrapper *file, const char *fileName)
{
	if (!list || !file)
		return 0;
	Collector c = {list, 0, 0, false, 0, std::string()};
	if (gContainerSource.createSnapshot) {
		uint32_t now = timeSecondsSince2000(), keep = (uint32_t)gContainerSource.incrementalHoursToKeep * 3600u;
		// The times are unsigned, so the comparison keeps the subtraction from wrapping when the
		// kept span reaches back past zero. Keeping 24 hours gives now - 86400.
		c.since = now > keep ? now - keep : 0;
	}
	std::string raw;
	int lineNumber = 0;
	while (objReadWholeLine(file, &raw)) {
		lineNumber++;
		std::string line = trimmed(raw);
		if (line.empty())
			continue;
		uint64_t sequence = 0;
		size_t rest = 0;
		// A line is handled by its leading number. Zero is cut off and the rest joins the current
		// transaction; a nonzero number should be followed by a time stamp and starts a new one; a
		// line without a number is plain continuation text.
		if (scanSequence(line, &sequence, &rest) && !sequence) {
			line = line.substr(rest); // a leading number 0 is dropped
		} else if (sequence) {
			uint32_t time = 0;
			size_t taken = 0;
			std::string after = line.substr(rest);
			if (scanStrictTime(after, &time, &taken)) {
				c.finish();
				c.open = true;
				c.time = time;
				c.text = after.substr(taken) + "\n";
				continue;
			}
			// After the alert the line is still added to the current transaction, number included,
			// because control falls through to the append below.
			Alertf(__FILE__, __LINE__, "Failed to parse log file: %s\nline %d: %s", fileName ? fileName : "",
				lineNumber, line.c_str());
		}
		c.text += line + "\n";
	}
	// The last transaction has no following stamped line to close it. This also means that a
	// transaction does not continue into the next file.
	c.finish();
	return c.collected;
}

// Reads the pending logs of a directory in name order and returns the number of files read, not
// the number of transactions. A file that does not open is reported and skipped.
int objScanLogsForQueries(StringQueryList *list, const char *directory)
{
	printf_timed("Scanning directory for Queries:%s\n\n", directory ? directory : "");
	char **names = fileScanDirNames(directory ? directory : ".", FSD_FILES | FSD_NAME_ONLY);
	std::vector<std::string> sorted;
	for (int i = 0; i < eaSize(&names); i++)
		sorted.push_back(names[i]);
	// The names were copied into sorted above, so the scan's own array can be freed before the
	// loop.
	fileScanDirFreeNames(names);
	std::sort(sorted.begin(), sorted.end());
	int files = 0;
	for (const std::string &name : sorted) {
		if (!objIsPendingLog(name.c_str()))
			continue;
		std::string path = std::string(directory ? directory : ".") + "/" + name;
		FileWrapper *file = x_fopen(path.c_str(), "r");
		if (!file) {
			Errorf(1, __FILE__, __LINE__, "Could not open log file for scanning:%s\n", path.c_str());
			continue;
		}
		objCollectQueryLines(list, file, path.c_str());
		x_fclose(file);
		files++;
	}
	return files;
}

// Prints the statistics and, as a side effect, leaves List and Times ordered by line count,
// largest first. The strings stay owned by list.
void objPrintUpdateStats(StringQueryList *list, FileWrapper *out)
{
	int n = list ? eaSize(&list->List) : 0;
	if (!n) {
		x_fprintf(out, "No stats parsed from logs.\n");
		return;
	}
	std::vector<LineCount> counts((size_t)n);
	long long totalLines = 0;
	for (int i = 0; i < n; i++) {
		counts[(size_t)i].index = i;
		counts[(size_t)i].count = countLines(list->List[i]);
		// Times may be shorter than List; an entry without a time gets 0 and so sorts to the
		// front.
		counts[(size_t)i].time = i < ea32Size(&list->Times) ? list->Times[i] : 0;
		totalLines += counts[(size_t)i].count;
	}
	// The peak window below and the front and back times of the range need time order.
	std::stable_sort(counts.begin(), counts.end(),
		[](const LineCount &a, const LineCount &b) { return a.time < b.time; });

	// Peaks over a window of less than 5 seconds.
	double peakUpdates = 0, peakCommands = 0;
	size_t first = 0;
	long long windowLines = 0;
	for (size_t i = 0; i < counts.size(); i++) {
		windowLines += counts[i].count;
		// Drops updates from the front until the window spans at most 4 seconds. It stops at i at
		// the latest, where the span is 0, so first never passes i.
		while ((long long)counts[i].time - counts[first].time > 4) {
			windowLines -= counts[first].count;
			first++;
		}
		long long span = (long long)counts[i].time - counts[first].time;
		// A span of 0 counts as one second to avoid dividing by zero. For times 100, 100 and 102,
		// the second update gives 2 / 1 = 2 per second and the third gives 3 / 2 = 1.5, so the
		// peak is 2.
		double seconds = span < 1 ? 1.0 : (double)span;
		peakUpdates = std::max(peakUpdates, (double)(i - first + 1) / seconds);
		peakCommands = std::max(peakCommands, (double)windowLines / seconds);
	}
	char from[32], to[32];
	dateText(from, sizeof(from), counts.front().time);
	dateText(to, sizeof(to), counts.back().time);
	x_fprintf(out, "Stats for log range: %s", from);
	x_fprintf(out, " to %s\n", to);
	double seconds = (double)((long long)counts.back().time - counts.front().time);
	// Keeps the rates finite when all updates share one time; the report still prints the true
	// span of 0 seconds.
	double divisor = seconds < 1 ? 1.0 : seconds;

	// Largest first; the list takes the same order.
	std::stable_sort(counts.begin(), counts.end(),
		[](const LineCount &a, const LineCount &b) { return a.count > b.count; });
	char **texts = NULL;
	int *times = NULL;
	for (size_t i = 0; i < counts.size(); i++) {
		// The string pointers move to the new array, so just the old arrays are destroyed below.
		// index still holds the position in the old list until it is renumbered at the end of this
		// step.
		eaPush(&texts, list->List[counts[i].index]);
		ea32Push(&times, counts[i].index < ea32Size(&list->Times) ? list->Times[counts[i].index] : 0);
		counts[i].index = (int)i;
	}
	eaDestroy(&list->List);
	ea32Destroy(&list->Times);
	list->List = texts;
	list->Times = times;

	double mean = (double)totalLines / n, variance = 0;
	for (const LineCount &lc : counts)
		variance += ((double)lc.count - mean) * ((double)lc.count - mean);
	variance /= n;
	x_fprintf(out, "ObjectDB update stats for %d updates:\n", n);
	x_fprintf(out, "Average updates per second: %6.2f over %6.0f seconds\n", n / divisor, seconds);
	x_fprintf(out, "Average commands per second: %6.2f\n", (double)totalLines / divisor);
	x_fprintf(out, "Peak updates/commands per second: %6.2f/%6.2f (5 second interval)\n", peakUpdates, peakCommands);
	// The counts are sorted, so the middle entry is the median; for an even n this takes the
	// smaller of the two middle values, as with 9, 7, 4, 2, where entry 2 gives 4.
	x_fprintf(out, "Median commands per update: %d\n", counts[(size_t)n / 2].count);
	x_fprintf(out, "Average commands per update: %6.2f; stddev: %6.2f\n", mean, sqrt(variance));
	x_fprintf(out, "Total commands: %d\n", (int)totalLines);

	// Size distribution, one group per line count.
	struct Aggregate {
		long long lines;
		int example; // position in the sorted list
	};
	std::vector<Aggregate> aggregates;
	double percentile = 100, threshold = 90, runningLines = 0;
	double lineDivisor = totalLines ? (double)totalLines : 1.0;
	// Equal counts lie next to each other after the sort, so each step takes one run from g up to
	// e and jumps to the next.
	for (size_t g = 0; g < counts.size();) {
		size_t e = g;
		while (e < counts.size() && counts[e].count == counts[g].count)
			e++;
		int updates = (int)(e - g);
		long long lines = (long long)updates * counts[g].count;
		double updateShare = 100.0 * updates / n, lineShare = 100.0 * (double)lines / lineDivisor;
		x_fprintf(out, "\n\t%d lines:", counts[g].count);
		x_fprintf(out, "%d update%s (%6.2f%% updates|%6.2f%% commands)", updates, updates > 1 ? "s" : "", updateShare,
			lineShare);
		// percentile is the share of updates smaller than the groups printed so far. With shares
		// of 8% and 15% it goes to 92 and then to 77. The first gets no mark; the second falls
		// below 90, prints "top 77%-ile" and lowers the threshold to 75.
		percentile -= updateShare;
		runningLines += lineShare;
		if (percentile < threshold) {
			// Lowering the threshold in steps of 5 to at most percentile keeps one large group
			// from causing a mark on each small group after it.
			while (threshold > percentile)
				threshold -= 5;
			x_fprintf(out, "\t\t[top %2.0f%%-ile by size; %6.2f%% of commands]", percentile, runningLines);
		}
		// g is the first update of the run and also its position in list->List, because the list
		// was reordered like counts.
		aggregates.push_back({lines, (int)g});
		g = e;
	}
	x_fprintf(out, "\n");

	// Cost is the lines of a whole group: 50 updates of 2 lines make 100 and rank above a single
	// update of 60 lines.
	std::stable_sort(aggregates.begin(), aggregates.end(),
		[](const Aggregate &a, const Aggregate &b) { return a.lines > b.lines; });
	x_fprintf(out, "\n\n\n 20 largest updates by cost:\n");
	for (size_t i = 0; i < aggregates.size() && i < 20; i++) {
		x_fprintf(out, "========== #%d: %d aggregate lines ==========\n", (int)i + 1, (int)aggregates[i].lines);
		x_fprintf(out, "%s\n", list->List[aggregates[i].example]);
		x_fprintf(out, "<<<<<<<<<< #%d <<<<<<<<<<\n\n\n\n\n\n\n\n\n\n", (int)i + 1);
	}
	x_fprintf(out, "20 largest updates by size:\n");
	for (int i = 0; i < n && i < 20; i++) {
		x_fprintf(out, "========== #%d: %d lines ==========\n", i + 1, counts[(size_t)i].count);
		x_fprintf(out, "%s\n", list->List[i]);
		x_fprintf(out, "<<<<<<<<<< #%d <<<<<<<<<<\n\n\n\n\n\n\n\n\n\n", i + 1);
	}
}

void objWriteUpdateReport(void)
{
	StringQueryList list = {};
	// The trailing space is part of the prefix, so the first entry does not match
	// "dbUpdateContainerOwner" and the second is needed for it.
	eaPush(&list.CommandList, StructAllocString("dbUpdateContainer "));
	eaPush(&list.CommandList, StructAllocString("dbUpdateContainerOwner "));
	std::string directory = directoryOf(gContainerSource.sourcePath);
	if (directory.empty())
		directory = ".";
	objScanLogsForQueries(&list, directory.c_str());
	std::string path = directory + "/dbUpdateReport.txt";
	FileWrapper *out = x_fopen(path.c_str(), "wb");
	if (!out) {
		// The list is released below whether or not the report opens, so this branch must not
		// return early.
		Alertf(__FILE__, __LINE__, "Merger could not open report file: %s for writing.", path.c_str());
	} else {
		objPrintUpdateStats(&list, out);
		x_fclose(out);
	}
	// The strings are freed before the arrays that hold their pointers. CommandList was allocated
	// above, and List was filled by the scan.
	for (int i = 0; i < eaSize(&list.CommandList); i++)
		StructFreeString(list.CommandList[i]);
	for (int i = 0; i < eaSize(&list.List); i++)
		StructFreeString(list.List[i]);
	eaDestroy(&list.CommandList);
	eaDestroy(&list.List);
	ea32Destroy(&list.Times);
}
