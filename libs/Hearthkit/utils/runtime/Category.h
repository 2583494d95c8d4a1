// Categories: the two-level tree of topics a bug report or support ticket is
// filed under, loaded from the "ui" category files, with translated display
// names, a combined list for one drop-down and the conversion of keys of the
// older flat scheme.
//
// Display names and descriptions hold message keys; they are translated into
// the current locale's language when shown.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ParseTable;

typedef struct Category {
	char *key; AST(KEY STRUCTPARAM)
	char *DisplayName; AST(NAME(DisplayName, hDisplayName)) // message key
	char *Description; AST(NAME(Description, hDescriptionRef)) // message key
	char **SubCategoryNames;
	uint8_t ShowTicketsDefault;
	AST_IGNORE(Hidden)
	struct Category **subCategories; AST(NO_AST) // resolved from SubCategoryNames
} Category;
AUTO_STRUCT AST(HEADER("Category"));

// The content of a category file.
typedef struct CategoryList {
	Category **Categories; // indexed by key
	char **MainCategoryNames;
} CategoryList;
AUTO_STRUCT AST(HEADER("Category"));

typedef struct CategoryMain {
	char *key; AST(KEY STRUCTPARAM)
	char *DisplayName; AST(NAME(DisplayName, hDisplayName))
	char *Description; AST(NAME(Description, hDescriptionRef))
	char **SubCategoryNames;
	uint8_t ShowTicketsDefault;
	Category **resolvedUnused; AST(NO_AST)
	AST_IGNORE(category)
	Category **SubCategories; AST(UNOWNED) // the list's categories
} CategoryMain;
AUTO_STRUCT AST(HEADER("Category"));

typedef struct CategoryListWrapper {
	CategoryMain **Categories; AST(FORMATSTRING("XML_UNWRAP_ARRAY = 1"))
} CategoryListWrapper;
AUTO_STRUCT AST(HEADER("Category"));

typedef struct CategoryName {
	char *key; AST(KEY STRUCTPARAM)
} CategoryName;
AUTO_STRUCT AST(HEADER("Category"));

// Settable: the category file (default "public.category") and the public
// category file (default empty).
extern char CategoryFile[64];
extern char PublicCategory[64];

// Registers the field tables now (start-up does it in its step 2).
void categoryRegisterTables(void);
// Loads the lists (once); in development mode a changed category file
// reloads.
void categoryLoad(void);
// Makes list the main list (taking it over; the old one is freed) and
// resolves it: names of missing categories are reported and dropped.
void categorySetList(CategoryList *list);
// The same for the public list (null: none).
void categorySetPublicList(CategoryList *list);

// Commands: the main categories with their sub-categories, built once and
// kept (callers never destroy it); the same from the public list when it
// has categories.
CategoryListWrapper *TT_GetCategoriesList(void);
CategoryListWrapper *TT_GetPublicCategoriesList(void);

// Main categories, in MainCategoryNames order.
int categoryFindMainIndex(const char *key); // -1 when absent
const char *categoryGetMainKey(int index);  // "" out of range
const char *categoryGetMainDisplayName(int index);
Category *categoryGetMain(const char *key);

int categoryFindSubIndex(int mainIndex, const char *key);
const char *categoryGetSubKey(int mainIndex, int subIndex);
const char *categoryGetSubDisplayName(int mainIndex, int subIndex);
Category *categoryGetSub(const char *mainKey, const char *subKey);
Category *categoryFindSubCategory(Category *category, const char *key);

// The message of the key in the current language, the key itself when none.
const char *categoryTranslateKey(const char *key);

// Keys of the older flat scheme: unless the main key names a main category
// and the sub key is empty or one of its sub-categories, a sub key found
// (without regard to case) among the old keys gives the new main and sub
// keys, copied into the EStrings *outMain and *outSub.
void categoryConvertLegacy(const char *mainKey, const char *subKey, char **outMain, char **outSub);

// One text per entry of the combined list (built once): a main category
// without sub-categories by its name, else "<name> (all)" followed by
// "<name> - <sub name>" per sub-category.
const char *const *categoryGetComboList(void); // EArray
// Between a position of the combined list and (main index, sub index), sub
// -1 being the main entry; out of range gives -1.
void categoryFromComboIndex(int index, int *outMain, int *outSub);
int categoryToComboIndex(int mainIndex, int subIndex);

#ifdef __cplusplus
}
#endif
