// Categories of bug reports and support tickets (see Category.h).
#include "Category.h"
#include "Category_h_ast.h"

#include <windows.h>

#include <string.h>

#include "AppLocale.h"
#include "FolderCache.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "errorlogs.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "loadprint.h"
#include "utf8wrappers.h"
#include "memtrack.h"
#include "messagehooks.h"
#include "parsetable.h"
#include "parsetableinfo.h"
#include "quickprintf.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserload.h"

// Loads the main and the public category list, turns their lists of names into pointers between
// categories, and answers lookups, the two list commands and the drop-down from the result.
// Start-up and the reload callback both go through setList, which owns the current list and
// discards everything derived from the previous one. The lookups and the combined list work on
// s_mainCats, the resolved main categories; the wrappers and the combined texts are built at first
// use and kept. Pointers handed out therefore last only until the next list is set.
AUTO_MEMBUDGET("GameSystems");

// categoryLoad overwrites this when the named file fails to load and the default is used instead,
// so the reload callback compares against the file really in use.
char CategoryFile[64] = "public.category";
AUTO_CMD_STRING(CategoryFile, CategoryFile) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C ACMD_COMMENT("The category file (a \"ui\" file).\n");
char PublicCategory[64] = "";
AUTO_CMD_STRING(PublicCategory, PublicCategory) ACMD_EARLYCOMMANDLINE ACMD_ACCESSLEVEL(0) ACMD_EXTERN_C ACMD_COMMENT("The public category file (a \"ui\" file); empty for none.\n");

// Message keys of the older flat scheme: (old key, main key, sub key). The
// search stops at the first match, so the second "Billing.Creation" row is
// never reached.
static const struct {
	const char *oldKey, *mainKey, *subKey;
} kLegacyKeys[] = {
	{ "CBug.Category.Mission", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Missions" },
	{ "CBug.Category.Inventory", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Items" },
	{ "CBug.Category.NPC", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Graphics" },
	{ "CBug.Category.UI", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.UI" },
	{ "CBug.Category.Environment", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Graphics" },
	{ "CBug.Category.Powers", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Powers" },
	{ "CBug.Category.Audio", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Audio" },
	{ "CBug.Category.Other", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Misc" },
	{ "CBug.Category.Technical", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Graphics" },
	{ "CBug.Category.Art", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Graphics" },
	{ "CBug.Category.Feedback", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Misc" },
	{ "CBug.Category.GMRequest", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc" },
	{ "CBug.Category.Language", "CBug.CategoryMain.GM", "CBug.Category.GM.Behavior" },
	{ "CBug.Category.Harassment", "CBug.CategoryMain.GM", "CBug.Category.GM.Behavior" },
	{ "CBug.Category.IPViolation", "CBug.CategoryMain.GM", "CBug.Category.GM.Character" },
	{ "CBug.Category.InGame.Character", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Character" },
	{ "CBug.Category.InGame.Classes", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Character" },
	{ "CBug.Category.InGame.Combat", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Powers" },
	{ "CBug.Category.InGame.Crafting", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Items" },
	{ "CBug.Category.InGame.Environment", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Graphics" },
	{ "CBug.Category.InGame.Instances", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Missions" },
	{ "CBug.Category.InGame.Items", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Items" },
	{ "CBug.Category.InGame.Missions", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Missions" },
	{ "CBug.Category.InGame.PVP", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Powers" },
	{ "CBug.Category.InGame.Powers", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Powers" },
	{ "CBug.Category.InGame.UI", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.UI" },
	{ "CBug.Category.Account.Exploit", "CBug.CategoryMain.GM", "CBug.Category.GM.Behavior" },
	{ "CBug.Category.Account.Policy", "CBug.CategoryMain.GM", "CBug.Category.GM.Behavior" },
	{ "CBug.Category.Account.IPViolation", "CBug.CategoryMain.GM", "CBug.Category.GM.Character" },
	{ "CBug.Category.Account.Harrassment", "CBug.CategoryMain.GM", "CBug.Category.GM.Behavior" },
	{ "CBug.Category.Account.Compromised", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc" },
	{ "CBug.Category.Account.Inquiry", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc" },
	{ "CBug.Category.Account.General", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc" },
	{ "CBug.Category.Billing.Payment", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc" },
	{ "CBug.Category.Billing.Creation", "CBug.CategoryMain.GM", "CBug.Category.GM.Misc" },
	{ "CBug.Category.Billing.Keys", "CBug.CategoryMain.Billing", "CBug.Category.Billing.Key" },
	{ "CBug.Category.Billing.Creation", "CBug.CategoryMain.Billing", "CBug.Category.Billing.Key" },
	{ "CBug.Category.Billing.Compromised", "CBug.CategoryMain.Billing", "CBug.Category.Billing.Other" },
	{ "CBug.Category.Tech.Video", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Graphics" },
	{ "CBug.Category.Tech.Audio", "CBug.CategoryMain.GameSupport", "CBug.Category.GameSupport.Audio" },
};

// One loaded list and the command result built from it. The list is owned; the wrapper points at
// the list's categories, so it has to be freed before the list.
typedef struct CategoryCache {
	CategoryList *list;
	CategoryListWrapper *wrapper;
} CategoryCache;

// The public cache has no counterpart to s_mainCats: its main categories are looked up again when
// its wrapper is built.
static CategoryCache s_main, s_public;
static char **s_combo; // EArray of the combined list's texts

void categoryRegisterTables(void)
{
	// Each registers once; start-up has usually done it.
	Struct_Category_AutoGen();
	Struct_CategoryList_AutoGen();
	Struct_CategoryMain_AutoGen();
	Struct_CategoryListWrapper_AutoGen();
	Struct_CategoryName_AutoGen();
}

// Linear search without regard to case; the first of several equal keys wins. A null list, a null
// key and entries without a key give no match.
static Category *findByKey(CategoryList *list, const char *key)
{
	for (int i = 0; list && key && i < eaSize(&list->Categories); i++)
		if (list->Categories[i]->key && fast_stricmp(list->Categories[i]->key, key) == 0)
			return list->Categories[i];
	return NULL;
}

// The resolved sub-category arrays are not in the table: freed here.
static void dropResolved(CategoryList *list)
{
	for (int i = 0; list && i < eaSize(&list->Categories); i++)
		eaDestroy(&list->Categories[i]->subCategories);
}

// Resolves names into category pointers, depth first, and removes the names that match nothing, so
// names and resolved array end up with the same length and order.
static void resolveNames(CategoryList *list, char ***names, Category ***resolved, int level, const char *missingFmt)
{
	// Ends the recursion when categories name each other in a circle; a tree may be at most ten
	// levels deep.
	if (!HK_DEVCHECK(level < 10, "iLevel < 10", "Possible recursive Category definition."))
		return;
	// A category named by two parents is resolved twice; without emptying the array first its
	// sub-categories would be listed twice.
	eaDestroy(resolved);
	// Backwards, so that removing a name leaves the indexes still to come unchanged; inserting at
	// the front restores the order. With names A, X, B and X missing: B is inserted, X is removed,
	// A goes in before B, giving A, B.
	for (int i = eaSize(names) - 1; i >= 0; i--) {
		Category *cat = findByKey(list, (*names)[i]);
		if (!cat) {
			// Reported before the name is freed, as the message prints it.
			Errorf(1, __FILE__, __LINE__, missingFmt, (*names)[i]);
			StructFreeString((char *)eaRemove(names, i));
			continue;
		}
		resolveNames(list, &cat->SubCategoryNames, &cat->subCategories, level + 1, "Subcategory '%s' not found.");
		eaInsert(resolved, cat, 0, false);
	}
}

// The pointers belong to s_main.list and the array alone is owned here. The main index used
// throughout the lookups is a position in this array.
static Category **s_mainCats; // resolved main categories of the main list

// SubCategories views the list's categories: the table leaves the array
// alone, so the wrapper's fixup frees it when the wrapper goes (event 6).
static int categoryWrapperFixup(CategoryListWrapper *wrapper, int eventType, void *extra)
{
	(void)extra;
	// Frees the arrays only; the categories they point at stay with the list.
	if (wrapper && eventType == 6)
		for (int i = 0; i < eaSize(&wrapper->Categories); i++)
			eaDestroy(&wrapper->Categories[i]->SubCategories);
	return 1;
}
AUTO_FIXUPFUNC(categoryWrapperFixup, CategoryListWrapper);

static void freeWrapper(CategoryCache *cache)
{
	if (cache->wrapper)
		StructDestroyVoid(parse_CategoryListWrapper, cache->wrapper);
	cache->wrapper = NULL;
}

// Takes over list, which must not be the one already in the cache: the old list is destroyed
// before the new one is resolved. A null list leaves the cache empty.
static void setList(CategoryCache *cache, CategoryList *list, Category ***mainOut)
{
	categoryRegisterTables();
	// First the wrapper, then the resolved arrays, then the list: each step still needs what the
	// next one frees.
	freeWrapper(cache);
	if (cache->list) {
		dropResolved(cache->list);
		StructDestroyVoid(parse_CategoryList, cache->list);
	}
	cache->list = list;
	Category **mains = NULL;
	if (list)
		resolveNames(list, &list->MainCategoryNames, &mains, 0, "Category '%s' not found.");
	// Without mainOut the array is dropped, but resolving was still needed: it filled
	// subCategories and removed the unknown names.
	if (mainOut) {
		eaDestroy(mainOut);
		*mainOut = mains;
	} else {
		eaDestroy(&mains);
	}
}

void categorySetList(CategoryList *list)
{
	setList(&s_main, list, &s_mainCats);
	// The combined texts were made from the old list; emptying the array makes
	// categoryGetComboList build them again.
	for (int i = 0; i < eaSize(&s_combo); i++)
		hkFree(s_combo[i]);
	eaDestroy(&s_combo);
}

void categorySetPublicList(CategoryList *list)
{
	setList(&s_public, list, NULL);
}

// Returns a list the caller owns, or null after freeing whatever a failed load left in it.
static CategoryList *loadList(const char *file, const char *bin, int flags)
{
	CategoryList *list = (CategoryList *)StructCreate_dbg(parse_CategoryList, "CategoryList", __FILE__, __LINE__);
	if (!ParserLoadFiles("ui", file, bin, flags, parse_CategoryList, list)) {
		StructDestroyVoid(parse_CategoryList, list);
		return NULL;
	}
	return list;
}

// An editor may still be writing the file: wait (up to two seconds) until
// it opens without sharing.
static void waitForExclusiveAccess(const char *relpath)
{
	char located[1024];
	const char *path = fileLocateRead(relpath, located, sizeof(located));
	for (int i = 0; path && i < 40; i++) {
		// Share mode 0 makes the open fail while another process holds the file open. 40 tries of
		// 50 ms make the two seconds; after that the reload goes ahead anyway.
		HANDLE h = CreateFile_UTF8(path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
		if (h != INVALID_HANDLE_VALUE) {
			CloseHandle(h);
			return;
		}
		// For any other error, such as a file that is gone, waiting would not help.
		if (GetLastError() != ERROR_SHARING_VIOLATION)
			return;
		Sleep(50);
	}
}

static void categoryReloadCallback(const char *relpath, int when)
{
	(void)when;
	loadstart_printf("Reloading Categories...");
	waitForExclusiveAccess(relpath);
	errorLogLastRunFileReload(relpath);
	// The path is searched for the configured name, and an unset name is ruled out first. If both
	// names occur in the path, the public list is the one reloaded.
	bool isPublic = PublicCategory[0] && strFindNoCase(relpath, PublicCategory);
	bool isMain = CategoryFile[0] && strFindNoCase(relpath, CategoryFile);
	if (isPublic || isMain) {
		const char *file = isPublic ? PublicCategory : CategoryFile;
		// The new list is loaded completely before the old one is touched, so a file with errors
		// leaves the current categories in place.
		CategoryList *list = loadList(file, isPublic ? "PublicCategories.bin" : "Categories.bin", 0);
		if (!list)
			ErrorFilenamef(__FILE__, __LINE__, relpath, "Error reloading category file: %s", relpath);
		else if (isPublic)
			categorySetPublicList(list);
		else
			categorySetList(list);
	}
	loadend_printf("done");
}

void categoryLoad(void)
{
	static int sLoaded;
	if (sLoaded)
		return;
	// Set before loading, so a failed load is not tried again by a later call.
	sLoaded = 1;
	categoryRegisterTables();
	CategoryList *list = loadList(CategoryFile, "Categories.bin", 32);
	// A configured file that cannot be loaded is replaced by the default one; when the default
	// itself failed there is nothing else to try.
	if (!list && fast_stricmp(CategoryFile, "public.category") != 0) {
		quick_sprintf(CategoryFile, sizeof(CategoryFile), "%s", "public.category");
		list = loadList(CategoryFile, "Categories.bin", 32);
	}
	if (PublicCategory[0]) {
		// Compared after the fallback above, since that may have made both names equal. One file
		// for both then serves as the main list, and with the public name cleared a change to it
		// reloads the main list. A public file that fails to load gives a null list, so the public
		// command answers from the main one.
		if (fast_stricmp(PublicCategory, CategoryFile) != 0)
			categorySetPublicList(loadList(PublicCategory, "PublicCategories.bin", 32));
		else
			PublicCategory[0] = 0;
	}
	// With no file loaded an empty list is installed, so the lookups find nothing and return -1,
	// null or "".
	categorySetList(list ? list : (CategoryList *)StructCreate_dbg(parse_CategoryList, "CategoryList", __FILE__, __LINE__));
	if (isDevelopmentMode())
		FolderCacheSetCallback(FOLDER_CACHE_CALLBACK_UPDATE, "ui/*.category", categoryReloadCallback);
}

// ---- the wrapper ---------------------------------------------------------------------------

static CategoryListWrapper *buildWrapper(CategoryCache *cache, Category **mains)
{
	// Once built, mains is ignored until setList frees the wrapper.
	if (cache->wrapper)
		return cache->wrapper;
	categoryRegisterTables();
	CategoryListWrapper *w =
		(CategoryListWrapper *)StructCreate_dbg(parse_CategoryListWrapper, "CategoryListWrapper", __FILE__, __LINE__);
	for (int i = 0; i < eaSize(&mains); i++) {
		Category *c = mains[i];
		CategoryMain *m = (CategoryMain *)StructCreate_dbg(parse_CategoryMain, "CategoryMain", __FILE__, __LINE__);
		// The strings are copies, because the wrapper is destroyed through its own table and frees
		// them itself.
		m->key = StructAllocString(c->key);
		m->DisplayName = c->DisplayName ? StructAllocString(c->DisplayName) : NULL;
		m->Description = c->Description ? StructAllocString(c->Description) : NULL;
		for (int k = 0; k < eaSize(&c->SubCategoryNames); k++)
			eaPush(&m->SubCategoryNames, StructAllocString(c->SubCategoryNames[k]));
		m->ShowTicketsDefault = c->ShowTicketsDefault;
		// Pointers into the list, not copies; the array holding them is freed by
		// categoryWrapperFixup.
		for (int k = 0; k < eaSize(&c->subCategories); k++)
			eaPush(&m->SubCategories, c->subCategories[k]);
		eaPush(&w->Categories, m);
	}
	cache->wrapper = w;
	return w;
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(xmlrpc) ACMD_FLAGS(0x1000) ACMD_EXTERN_C;
CategoryListWrapper *TT_GetCategoriesList(void)
{
	return buildWrapper(&s_main, s_mainCats);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_CATEGORY(xmlrpc) ACMD_FLAGS(0x1000) ACMD_EXTERN_C;
CategoryListWrapper *TT_GetPublicCategoriesList(void)
{
	// A public list that is missing or has no categories gives the main list's wrapper.
	if (!s_public.list || !eaSize(&s_public.list->Categories))
		return TT_GetCategoriesList();
	Category **mains = NULL;
	// setList already removed names without a category, so each name is expected to be found here.
	// The array is needed just for the build and freed afterwards.
	for (int i = 0; i < eaSize(&s_public.list->MainCategoryNames); i++) {
		Category *c = findByKey(s_public.list, s_public.list->MainCategoryNames[i]);
		if (c)
			eaPush(&mains, c);
	}
	CategoryListWrapper *w = buildWrapper(&s_public, mains);
	eaDestroy(&mains);
	return w;
}

// ---- lookups -------------------------------------------------------------------------------

const char *categoryTranslateKey(const char *key)
{
	// Null gives "". Without a message the key pointer itself is returned, so the result lasts no
	// longer than the key.
	if (!key)
		return "";
	const char *text = msgTranslateMessageKey(locGetLanguage(getCurrentLocale()), key);
	return text ? text : key;
}

int categoryFindMainIndex(const char *key)
{
	for (int i = 0; key && i < eaSize(&s_mainCats); i++)
		if (fast_stricmp(s_mainCats[i]->key, key) == 0)
			return i;
	return -1;
}

static Category *mainAt(int index)
{
	// The range check that the index functions rely on: the -1 of a failed search passes through
	// here and becomes null.
	return index >= 0 && index < eaSize(&s_mainCats) ? s_mainCats[index] : NULL;
}

static Category *subAt(int mainIndex, int subIndex)
{
	Category *m = mainAt(mainIndex);
	// A sub index of -1, which stands for the main entry in the combined list, gives null and so
	// an empty key and name.
	return m && subIndex >= 0 && subIndex < eaSize(&m->subCategories) ? m->subCategories[subIndex] : NULL;
}

const char *categoryGetMainKey(int index)
{
	Category *c = mainAt(index);
	return c ? c->key : "";
}

const char *categoryGetMainDisplayName(int index)
{
	Category *c = mainAt(index);
	return c ? categoryTranslateKey(c->DisplayName) : "";
}

Category *categoryGetMain(const char *key)
{
	return mainAt(categoryFindMainIndex(key));
}

int categoryFindSubIndex(int mainIndex, const char *key)
{
	Category *m = mainAt(mainIndex);
	for (int i = 0; m && key && i < eaSize(&m->subCategories); i++)
		if (fast_stricmp(m->subCategories[i]->key, key) == 0)
			return i;
	return -1;
}

const char *categoryGetSubKey(int mainIndex, int subIndex)
{
	Category *c = subAt(mainIndex, subIndex);
	return c ? c->key : "";
}

const char *categoryGetSubDisplayName(int mainIndex, int subIndex)
{
	Category *c = subAt(mainIndex, subIndex);
	return c ? categoryTranslateKey(c->DisplayName) : "";
}

Category *categoryFindSubCategory(Category *category, const char *key)
{
	// Searches the direct sub-categories only, without regard to case; a null category or key
	// gives null, which lets categoryGetSub pass on a failed main lookup.
	for (int i = 0; category && key && i < eaSize(&category->subCategories); i++)
		if (fast_stricmp(category->subCategories[i]->key, key) == 0)
			return category->subCategories[i];
	return NULL;
}

Category *categoryGetSub(const char *mainKey, const char *subKey)
{
	return categoryFindSubCategory(categoryGetMain(mainKey), subKey);
}

void categoryConvertLegacy(const char *mainKey, const char *subKey, char **outMain, char **outSub)
{
	Category *m = categoryGetMain(mainKey);
	// Keys that are already valid return here with the outputs untouched, as do keys that match no
	// row below. The caller has to keep its own keys in both cases.
	if (m && (!subKey || !subKey[0] || categoryFindSubCategory(m, subKey)))
		return;
	if (!subKey)
		return;
	for (size_t i = 0; i < sizeof(kLegacyKeys) / sizeof(kLegacyKeys[0]); i++) {
		// Example: an unknown main key with sub key "cbug.category.npc" gives
		// "CBug.CategoryMain.GameSupport" and "CBug.Category.GameSupport.Graphics".
		if (fast_stricmp(kLegacyKeys[i].oldKey, subKey) == 0) {
			estrCopy2(outMain, kLegacyKeys[i].mainKey);
			estrCopy2(outSub, kLegacyKeys[i].subKey);
			return;
		}
	}
}

// ---- the combined list ---------------------------------------------------------------------

static const char *comboName(const Category *c)
{
	// Unlike categoryTranslateKey, a missing message shows "[Unknown]" and not the key.
	const char *text = c->DisplayName ? msgTranslateMessageKey(locGetLanguage(getCurrentLocale()), c->DisplayName) : NULL;
	return text ? text : "[Unknown]";
}

// Adds the entry of c, then those of its sub-categories right behind it. The index functions below
// count a main category plus its direct sub-categories, so positions agree with them only while
// sub-categories have none of their own.
static void comboAdd(const char *prefix, const Category *c, int level)
{
	if (!HK_DEVCHECK(level < 10, "iLevel < 10", "Possible recursive Category definition."))
		return;
	char *text = NULL;
	if (prefix)
		estrPrintf(&text, "%s - %s", prefix, comboName(c));
	else
		estrCopy2(&text, comboName(c));
	if (!eaSize(&c->subCategories)) {
		// The EString is destroyed below, so the list gets a plain copy that categorySetList can
		// free.
		eaPush(&s_combo, strdup(text));
	} else {
		char *all = NULL;
		estrPrintf(&all, "%s (all)", text);
		eaPush(&s_combo, strdup(all));
		estrDestroy(&all);
		// The sub-categories get the name without " (all)" as prefix: "GM (all)" is followed by
		// "GM - Misc".
		for (int i = 0; i < eaSize(&c->subCategories); i++)
			comboAdd(text, c->subCategories[i], level + 1);
	}
	estrDestroy(&text);
}

const char *const *categoryGetComboList(void)
{
	// The texts keep the language that was current when they were built. With no main categories
	// the array stays null and the loop simply runs again next time.
	if (!s_combo)
		for (int i = 0; i < eaSize(&s_mainCats); i++)
			comboAdd(NULL, s_mainCats[i], 0);
	return s_combo;
}

void categoryFromComboIndex(int index, int *outMain, int *outSub)
{
	*outMain = -1;
	*outSub = -1;
	if (index < 0)
		return;
	int pos = 0;
	for (int i = 0; i < eaSize(&s_mainCats); i++) {
		// Entries this main category takes up: itself and its sub-categories. With two
		// sub-categories under main 0 and none under main 1, the spans are 3 and 1: index 2 gives
		// (0, 1), index 3 gives (1, -1) and index 4 leaves both at -1.
		int span = 1 + eaSize(&s_mainCats[i]->subCategories);
		if (index < pos + span) {
			*outMain = i;
			*outSub = index - pos - 1;
			return;
		}
		pos += span;
	}
}

int categoryToComboIndex(int mainIndex, int subIndex)
{
	if (mainIndex < 0 || mainIndex >= eaSize(&s_mainCats))
		return -1;
	if (subIndex < -1 || subIndex >= eaSize(&s_mainCats[mainIndex]->subCategories))
		return -1;
	int pos = 0;
	for (int i = 0; i < mainIndex; i++)
		pos += 1 + eaSize(&s_mainCats[i]->subCategories);
	// The inverse of the above: (0, 1) gives 0 + 1 + 1 = 2, and (1, -1) gives 3 + 1 - 1 = 3.
	return pos + 1 + subIndex;
}
