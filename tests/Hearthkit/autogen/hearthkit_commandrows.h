// The library's command table as rows (hearthkit_commands.inc) and the
// library's registered records, shared by the command-table tests.
#pragma once

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "cmdparse.h"
#include "stashtable.h"

namespace hkrows {

struct Row {
	const char *name, *kind, *list;
	uint32_t flags;
	int level;
	const char *module, *handler, *categories, *servers, *condition;
	int clientLevel;
	const char *result, *aliasOf;
	int alternate;
	const char *value, *args;
};

inline const Row kRows[] = {
#define HK_CMD_ROW(...) {__VA_ARGS__},
#include "hearthkit_commands.inc"
#undef HK_CMD_ROW
};
inline const int kRowCount = (int)(sizeof(kRows) / sizeof(kRows[0]));

// Settings that hold what was a built-in host, key or link: rows here, but
// outside the counts of the library's table.
inline const std::set<std::string> kSettingsBeyondTheTable = {"ErrorTrackerWebLink", "AccountServerProductionHost",
	"AccountServerProductionKey", "AccountServerDevelopmentKey", "SelfPatchTrustedDigests"};

inline bool isVar(const Row &r) { return !strcmp(r.kind, "var"); }
inline bool isEarly(const Row &r) { return !strcmp(r.list, "early"); }

// The library's records of one list.
inline std::vector<Cmd *> libraryRecords(CmdList *list)
{
	std::vector<Cmd *> out;
	StashTableIterator it;
	StashElement e;
	stashGetIterator(list->sCmdsByName, &it);
	while (stashGetNextElement(&it, &e)) {
		Cmd *cmd = (Cmd *)stashElementGetPointer(e);
		if (cmd->library && !strcmp(cmd->library, "Hearthkit"))
			out.push_back(cmd);
	}
	return out;
}

inline const Cmd *findRecord(const std::vector<Cmd *> &records, const char *name)
{
	for (const Cmd *c : records)
		if (!strcmp(c->name, name))
			return c;
	return nullptr;
}

// Records of the table's rows present in each list (settings beyond the
// table left out), and the names of rows missing from their list.
struct TableCount {
	int publicList = 0, earlyList = 0;
	std::string missing;
};
inline TableCount countTableRecords(const std::vector<Cmd *> &pub, const std::vector<Cmd *> &early,
	bool (*expected)(const Row &))
{
	TableCount t;
	for (const Row &r : kRows) {
		if (kSettingsBeyondTheTable.count(r.name))
			continue;
		bool found = findRecord(isEarly(r) ? early : pub, r.name) != nullptr;
		if (found)
			(isEarly(r) ? t.earlyList : t.publicList)++;
		if (found != expected(r))
			t.missing += std::string(found ? " +" : " -") + r.name;
	}
	return t;
}

} // namespace hkrows
