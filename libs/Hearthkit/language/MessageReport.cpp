// Message reports (see MessageReport.h).
#include "MessageReport.h"

#include "Message.h"
#include "MessageReport_h_ast.h"
#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "stashtable.h"
#include "stringcache.h"
#include "timing.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

// ---- the memory report -----------------------------------------------------------------

namespace {

struct Row {
	std::string label;
	int count = 0;
	int size = 0;
};

// Rows by label without regard to case; a label keeps the spelling it was
// first met in.
struct Table {
	// Maps a label to its row number plus one, so 1 means rows[0]. Keys are deep-copied because
	// add is handed strings that do not outlive the call.
	StashTable index;
	std::vector<Row> rows;
	explicit Table(unsigned cells) : index(stashTableCreateWithStringKeys(cells, StashDeepCopyKeys_ReleaseOnRemove)) {}
	~Table() { stashTableDestroy(index); }
	Table(const Table &) = delete;
	Table &operator=(const Table &) = delete;
	void add(const std::string &label, int size)
	{
		int slot = 0;
		if (!stashFindInt(index, label.c_str(), &slot)) {
			rows.push_back(Row{label, 0, 0});
			slot = (int)rows.size();
			stashAddInt(index, label.c_str(), slot, false);
		}
		rows[slot - 1].count++;
		rows[slot - 1].size += size;
	}
};

// Sizes are bytes with the terminating null: an empty string adds 1, and a null pointer is not
// counted at all.
void addString(Row *row, const char *text)
{
	if (!text)
		return;
	row->count++;
	row->size += (int)strlen(text) + 1;
}

void printRow(const Row &row)
{
	printf_timed("%20s: %10d %10d %7.2f\n", row.label.c_str(), row.count, row.size,
		row.count ? (double)row.size / row.count : 0.0);
}

// Largest first, then by label in byte order.
void printTable(const char *title, std::vector<Row> rows, int minCount)
{
	// Sorts its own copy of the rows; the label breaks ties, so equal sizes print in a fixed
	// order.
	std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) {
		return a.size != b.size ? a.size > b.size : a.label < b.label;
	});
	printf_timed("%s\n", title);
	printf_timed("-----------------------------\n");
	for (const Row &r : rows)
		if (r.count >= minCount)
			printRow(r);
	printf_timed("\n");
}

std::string fileGroup(const char *file)
{
	if (!file || !file[0])
		return "<<EMPTY>>";
	for (const char *fixed : {"Defs/Costumes", "UI/Gens"})
		if (!utils_strnicmp(file, fixed, (int)strlen(fixed)))
			return fixed;
	const char *slash = strrchr(file, '/');
	return slash ? std::string(file, slash) : std::string(file);
}

} // namespace

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
void DumpMessageMemory(void)
{
	Row totals[4] = {{"Message Keys"}, {"Defaults"}, {"Filenames"}, {"Scopes"}};
	Table groups(20000), parts(100000);
	ResourceIterator it = {};
	if (resInitIterator("Message", &it)) {
		const char *name;
		void *object;
		while (resIteratorGetNext(&it, &name, &object)) {
			const Message *m = (const Message *)object;
			if (!m)
				continue;
			addString(&totals[0], m->MessageKey);
			addString(&totals[1], m->DefaultString);
			addString(&totals[2], m->Filename);
			addString(&totals[3], m->Scope);
			int keySize = m->MessageKey ? (int)strlen(m->MessageKey) + 1 : 1;
			groups.add(fileGroup(m->Filename), keySize);
			if (!m->MessageKey)
				continue;
			// The key and every prefix cut at its last '.' (or, with none, '_').
			std::string part = m->MessageKey;
			// For A_B.C the parts are A_B.C, A_B and A, since an underscore is a cut only when no
			// dot is left. Each part is charged the full key size, so the rows overlap and do not
			// sum to the key total. The loop ends because every cut shortens the string.
			for (;;) {
				parts.add(part, keySize);
				size_t cut = part.rfind('.');
				if (cut == std::string::npos)
					cut = part.rfind('_');
				if (cut == std::string::npos)
					break;
				part.resize(cut);
			}
		}
		resFreeIterator(&it);
	}
	printf_timed("Message Memory usage:\n");
	printf_timed("---------------------\n");
	for (const Row &r : totals)
		printRow(r);
	printTable("Keys by Filename", groups.rows, 0);
	// The minimum of 2 drops parts that were met in only one key.
	printTable("Keys by Part", parts.rows, 2);
	printf_timed("\n");
}

// ---- word counts -------------------------------------------------------------------

int msgWordCount(const char *text)
{
	int words = 0;
	bool inWord = false;
	// Counts each step from blank to non-blank, so runs of blanks do not matter: "Open  the door"
	// gives 3, and null or blank text gives 0.
	for (const char *p = text; p && *p; p++) {
		bool blank = *p == ' ' || *p == '\t' || *p == '\n' || *p == '\r';
		if (!blank && !inWord)
			words++;
		inWord = !blank;
	}
	return words;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_GAMESERVERBASEDONLY ACMD_EXTERN_C
	ACMD_COMMENT("Counts the total number of words in messages in the given directory and all subfolders.");
int msgDirectoryWordCount(const char *pchDir)
{
	// Backslashes become slashes to fit the form of the stored file names; the prefix test below
	// then takes in subfolders as well.
	std::string dir = pchDir ? pchDir : "";
	std::replace(dir.begin(), dir.end(), '\\', '/');
	int words = 0;
	ResourceIterator it = {};
	if (resInitIterator("Message", &it)) {
		const char *name;
		void *object;
		while (resIteratorGetNext(&it, &name, &object)) {
			const Message *m = (const Message *)object;
			if (m && m->Filename && !utils_strnicmp(m->Filename, dir.c_str(), (int)dir.size()))
				words += msgWordCount(m->DefaultString);
		}
		resFreeIterator(&it);
	}
	return words;
}

// ---- sound tags ------------------------------------------------------------------

static bool soundNameChar(char c)
{
	// Blanks are allowed inside a name, which is why msgFindSoundTags trims them from its end.
	return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\'' ||
		c == '/' || c == ' ' || c == '\t';
}

// Accepts "<sound", at least one blank, a name of allowed characters, then ">"; from "<sound Door
// Open >" it takes "Door Open". Names are added to the caller's array, and one well-formed tag is
// enough for true.
bool msgFindSoundTags(const char *fileName, const char *text, const char ***names)
{
	bool found = false;
	for (const char *p = text ? strFindNoCaseConst(text, "<sound") : NULL; p; p = strFindNoCaseConst(p, "<sound")) {
		p += 6;
		const char *q = p;
		bool ok = *q == ' ' || *q == '\t';
		while (*q == ' ' || *q == '\t')
			q++;
		const char *start = q;
		while (soundNameChar(*q))
			q++;
		const char *end = q;
		while (end > start && (end[-1] == ' ' || end[-1] == '\t'))
			end--;
		// A malformed tag is reported and the search goes on right after its "<sound", so later
		// tags in the same text are still found.
		if (!ok || *q != '>' || end == start) {
			Errorf(1, __FILE__, __LINE__, "%s : Found poorly formated sound tag in message %s\n",
				fileName ? fileName : "", text);
			continue;
		}
		std::string name(start, end);
		// The name is pooled because the array keeps the pointer after the local string is gone.
		if (names)
			eaPush(names, allocAddCaseSensitiveString(name.c_str()));
		found = true;
		p = q + 1;
	}
	return found;
}

// Adds to the counters and the array without clearing them, so the caller sets the starting
// values. Each of the four pointers may be null.
void msgCountSoundTags(const char **reportName, const char ***names, int *messages, int *withSound)
{
	if (reportName)
		*reportName = "Messages";
	ResourceIterator it = {};
	if (!resInitIterator("Message", &it))
		return;
	const char *name;
	void *object;
	while (resIteratorGetNext(&it, &name, &object)) {
		const Message *m = (const Message *)object;
		if (!m)
			continue;
		if (messages)
			(*messages)++;
		// The tag search must stay left of the &&, so that names are collected even when withSound
		// is null.
		if (msgFindSoundTags(m->Filename, m->DefaultString, names) && withSound)
			(*withSound)++;
	}
	resFreeIterator(&it);
}

// ---- reference listings ---------------------------------------------------------------

void msgPrintReferenceCounts(ResourceReference **refs)
{
	std::vector<std::pair<std::string, int>> counts; // in the order first met
	for (int i = 0; i < eaSize(&refs); i++) {
		const char *dict = refs[i]->resourceDict ? refs[i]->resourceDict : "";
		auto at = std::find_if(counts.begin(), counts.end(), [&](const auto &c) { return c.first == dict; });
		if (at == counts.end())
			counts.push_back({dict, 1});
		else
			at->second++;
	}
	for (const auto &c : counts)
		printf_timed("Count: %5d Type: %s\n", c.second, c.first.c_str());
}

void msgPrintReferences(ResourceReference **refs)
{
	for (int i = 0; i < eaSize(&refs); i++) {
		const ResourceReference *r = refs[i];
		const ResourceInfo *info = r->resourceDict && r->resourceName ? resGetInfo(r->resourceDict, r->resourceName) : NULL;
		const char *location = info && info->resourceLocation ? info->resourceLocation : "???";
		printf_timed("Type: %-20s Name: %-20s Location: %s\n", r->resourceDict ? r->resourceDict : "",
			r->resourceName ? r->resourceName : "", location);
	}
}
