// Template rendering: the load paths and their order, templates and
// includes found in a "templates" folder, the override folder winning, the
// failure text as the page, and the HDF dump.
#include <windows.h>

#include "hk_test.h"

#include <string>

#include "ClearSilverWrapper.h"
#include "earray.h"
#include "earraystrings.h"
#include "estring.h"
#include "faststring.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "nameValuePair.h"
#include "nameValuePair_h_ast.h"
#include "structmemory.h"
#include "textparser.h"

namespace {

// Looks up and renders templates from real files, in a temporary folder made the working folder
// because load paths depend on it. A NameValuePair supplies the data, and the estring that comes
// back is turned into a plain string for comparing. The working folder and the template override
// are shared by the whole process, so a test that changes them has to undo it.
std::string str(char *estr)
{
	// Null gives an empty string. The copy must be taken before the estring is destroyed.
	std::string s = estr ? estr : "";
	estrDestroy(&estr);
	return s;
}

NameValuePair *pair(const char *name, const char *value)
{
	NameValuePair *p = (NameValuePair *)StructCreate(parse_NameValuePair);
	// Allocated copies, because the record's StructDestroy releases its strings.
	p->pName = StructAllocString(name);
	p->pValue = StructAllocString(value);
	return p;
}

// A temp folder made the working folder for one test (restored after).
struct InFolder {
	std::string dir;
	char was[MAX_PATH];
	explicit InFolder(const char *prefix) : dir(hkTestFolder(prefix))
	{
		// Saved before the change, so the destructor can go back.
		GetCurrentDirectoryA(sizeof(was), was);
		SetCurrentDirectoryA(dir.c_str());
		// The name is appended directly, so dir has to end with a separator.
		CreateDirectoryA((dir + "templates").c_str(), NULL);
	}
	~InFolder()
	{
		// Windows won't remove a folder that is the current one, and RemoveDirectoryA takes only
		// an empty folder, so the order is leave, clear, remove.
		SetCurrentDirectoryA(was);
		hkClearFolder(dir);
		RemoveDirectoryA(dir.c_str());
	}
};

} // namespace

TEST(ClearSilverWrapper, LoadPathsRunFromWorkingFolderToSourceFolder)
{
	char **paths = findLoadPaths("c:\\src\\game\\pages.c");
	ASSERT_EQ(eaSize(&paths), 3);
	EXPECT_TRUE(strEndsWith(paths[0], "/templates"));
	EXPECT_TRUE(strEndsWith(paths[1], "/templates"));
	EXPECT_STREQ(paths[2], "c:/src/game/templates") << "a source file gives its folder, with forward slashes";
	eaDestroyEString(&paths);
	paths = findLoadPaths("c:\\src\\game\\pages.cpp");
	ASSERT_EQ(eaSize(&paths), 3);
	EXPECT_STREQ(paths[2], "c:/src/game/templates");
	eaDestroyEString(&paths);
	paths = findLoadPaths("c:/data/pages");
	EXPECT_STREQ(paths[2], "c:/data/pages/templates") << "a folder is taken as it is";
	eaDestroyEString(&paths);
	// Without a source path only the two general paths remain.
	paths = findLoadPaths(NULL);
	EXPECT_EQ(eaSize(&paths), 2);
	eaDestroyEString(&paths);
}

TEST(ClearSilverWrapper, TemplatesAndIncludesRenderTheStruct)
{
	InFolder here("cstpl");
	// The value appears raw, through an include, and escaped, so one page covers all three.
	ASSERT_TRUE(hkWriteBytes(here.dir + "templates/page.cs",
		"<h1><?cs var:Value ?></h1><?cs include:\"part.cs\" ?>|<?cs var:html_escape(Value) ?>"));
	ASSERT_TRUE(hkWriteBytes(here.dir + "templates/part.cs", "[part of <?cs var:Value ?>]"));

	char *found = NULL;
	EXPECT_TRUE(FindTemplateFile(&found, "page.cs", NULL));
	EXPECT_TRUE(strEndsWith(found, "/templates/page.cs")) << found;
	// A failed search also empties the result left by the successful one.
	EXPECT_FALSE(FindTemplateFile(&found, "none.cs", NULL));
	EXPECT_STREQ(found, "");
	estrDestroy(&found);

	NameValuePair *p = pair("Bob", "a<b");
	EXPECT_EQ(str(RenderTemplate("page.cs", parse_NameValuePair, p, false, NULL)), "<h1>a<b</h1>[part of a<b]|a&lt;b")
		<< "the include is found in the same load paths; the string functions are registered";

	// The override folder wins over the load paths, includes too.
	std::string over = here.dir + "over";
	CreateDirectoryA(over.c_str(), NULL);
	// Only part.cs is overridden; page.cs is missing here and still comes from the templates
	// folder.
	ASSERT_TRUE(hkWriteBytes(over + "/part.cs", "[override]"));
	ClearSilverSetTemplateOverrideDir(over.c_str());
	EXPECT_EQ(str(RenderTemplate("page.cs", parse_NameValuePair, p, false, NULL)), "<h1>a<b</h1>[override]|a&lt;b");
	ClearSilverSetTemplateOverrideDir("");

	std::string failed = str(RenderTemplate("missing.cs", parse_NameValuePair, p, false, NULL));
	// rfind with position 0 tests for a prefix, leaving the rest of the message open.
	EXPECT_EQ(failed.rfind("Unable to load template file missing.cs: ", 0), 0u) << failed;
	ASSERT_TRUE(hkWriteBytes(here.dir + "templates/bad.cs", "<?cs if:Name ?>never closed"));
	failed = str(RenderTemplate("bad.cs", parse_NameValuePair, p, false, NULL));
	EXPECT_EQ(failed.rfind("Unable to load template file bad.cs: ", 0), 0u) << failed;
	StructDestroy(parse_NameValuePair, p);
}

TEST(ClearSilverWrapper, DumpShowsTheTreeWithMultiLineValues)
{
	NameValuePair *p = pair("Bob", "line one\nline two");
	// No such file exists, yet the call succeeds because the true argument asks for the dump
	// instead of a page.
	std::string dump = str(RenderTemplate("never-read.cs", parse_NameValuePair, p, true, NULL));
	// The row name's case is the string cache's (the first form interned).
	EXPECT_NE(dump.find("ame = Bob\n"), std::string::npos) << dump;
	// A value with a line break is written between EOM markers, unlike the single-line name above.
	EXPECT_NE(dump.find("Value = << EOM\nline one\nline two\nEOM\n"), std::string::npos) << dump;
	EXPECT_NE(dump.find("hdf {\n  loadpaths {\n    1 = "), std::string::npos) << dump;
	EXPECT_EQ(dump.find("Unable"), std::string::npos) << "no template is read";
	StructDestroy(parse_NameValuePair, p);
}
