// NameList: the command-list kind and prefix matching.
#include "hk_test.h"

#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "NameList.h"
#include "cmdparse.h"
#include "earray.h"

namespace {
// Registers five commands in a list of its own and checks which names a prefix finds at several
// access levels. One name list serves all cases, with its level changed before each search.
Cmd makeCmd(const char *name, int access, uint32_t flags = 0)
{
	Cmd c;
	memset(&c, 0, sizeof(c));
	c.name = name;
	c.access_level = access;
	c.flags = flags;
	return c;
}

std::vector<std::string> matches(NameList *list, const char *text)
{
	char **out = NULL;
	NameList_FindPrefixMatches(list, text, &out);
	// The names are copied into strings before the array is destroyed; no match gives an empty
	// vector.
	std::vector<std::string> v(out, out + eaSize(&out));
	eaDestroy(&out);
	// Sorting takes the walk's order out of the comparison, so expected names must be in byte
	// order.
	std::sort(v.begin(), v.end());
	return v;
}
} // namespace

TEST(NameList, CommandListByLevelHiddenOnlyAboveEight)
{
	Earray_InitSystem();
	static CmdList list = {0, NULL};
	static Cmd cmds[] = {makeCmd("showFps", 0), makeCmd("showMem", 4), makeCmd("showSecret", 0, 0x1),
		makeCmd("setTime", 9), makeCmd("spawn_Thing", 9)};
	for (Cmd &c : cmds)
		cmdListRegisterCmd(&list, &c);
	struct Case {
		int level;
		const char *text;
		std::vector<std::string> names;
	};
	// "SHOW" shows that case is ignored, and "show/set" that a slash separates alternative
	// prefixes.
	const Case cases[] = {
		{0, "show", {"showFps"}},
		{4, "SHOW", {"showFps", "showMem"}},
		{8, "show", {"showFps", "showMem"}},
		{9, "show", {"showFps", "showMem", "showSecret"}},
		{9, "show/set", {"setTime", "showFps", "showMem", "showSecret"}},
		{9, "spawn_", {"spawn_Thing"}},
		{9, "nothing", {}},
	};
	NameList *names = CreateNameList_CmdList(&list, 0);
	for (const Case &c : cases) {
		NameList_CmdList_SetAccessLevel(names, c.level);
		EXPECT_EQ(matches(names, c.text), c.names) << c.level << " " << c.text;
		// A second walk yields the same (the walk starts over).
		EXPECT_EQ(matches(names, c.text), c.names);
	}
	NameList_Destroy(names);
}
