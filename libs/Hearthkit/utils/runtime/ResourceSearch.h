// Resource search: questions an editor asks about the resources of the
// resource dictionaries. List everything of a type, what a resource
// references, who uses it, resources by tags or a tag expression, by the
// text of their expressions, by display name or by one field's value.
//
// A request is a struct so that it can travel over a link; the answer is a
// struct of rows. Searches read the ResourceInfo records and, for the
// expression and field searches, the objects. A custom handler can take
// over any (mode, dictionary) pair.
#pragma once

#include <stdbool.h>

#include "ReferenceSystem.h"
#include "autorun.h"
#include "parsetable.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ResourceInfo;
struct ResourceDictionary;
typedef struct StaticDefine StaticDefine;

// The search kinds; their stored names have spaces, so the list is written
// by hand (ResourceSearchModeEnum, registered as "ResourceSearchMode").
typedef enum ResourceSearchMode {
	SEARCH_MODE_LIST_ALL = 0,
	SEARCH_MODE_LIST_REFERENCES = 1,
	SEARCH_MODE_FIND_USAGE = 2,
	SEARCH_MODE_FIND_USAGE_PARENT = 3,
	SEARCH_MODE_TAGS = 4,
	SEARCH_MODE_TAGS_COMPLEX = 5,
	SEARCH_MODE_EXPRESSIONS = 6,
	SEARCH_MODE_DISPLAY_NAMES = 7,
	SEARCH_MODE_FIELD = 8,
} ResourceSearchMode;
extern StaticDefine ResourceSearchModeEnum[];

typedef enum ResourceSearchRequestTagsType {
	SEARCHTAGS_TAG = 0,
	SEARCHTAGS_OR = 1,
	SEARCHTAGS_AND = 2,
} ResourceSearchRequestTagsType;
AUTO_ENUM AEN_PREFIX(SEARCHTAGS_);

// A tag expression: TAG names one tag, OR and AND combine their children.
typedef struct ResourceSearchRequestTags {
	ResourceSearchRequestTagsType type;
	char *strTag;
	struct ResourceSearchRequestTags **Children;
} ResourceSearchRequestTags;
AUTO_STRUCT;

typedef bool (*ResourceSearchFilterCB)(struct ResourceInfo *info, void *userData);

typedef struct ResourceSearchRequest {
	int SearchMode; AST(STATICDEFINELIST(ResourceSearchModeEnum)) // ResourceSearchMode
	ResourceSearchRequestTags *TagsDetails; // complex tag search
	char *SearchDetails;                    // search text or tag list
	char *Name;                             // resource; field search: "Struct.Column"
	char *Type;                             // dictionary
	ResourceSearchFilterCB pFilterCB; AST(NO_AST) // optional filter of the tag searches
	void *pFilterUserData; AST(NO_AST)
	uint32_t one_result : 1; // tag searches stop after the first row
	int Request;             // the caller's number, copied into the result
} ResourceSearchRequest;
AUTO_STRUCT;

// Keeps an "ItemDef" found by the latest search referenced.
typedef struct SearchItemDefRef {
	RefHandle hDef; AST(DICTIONARYNAME("ItemDef"))
} SearchItemDefRef;
AUTO_STRUCT;

typedef struct ResourceSearchResultRow {
	char *Name;
	char *Type;
	char *ExtraData; // "Child", "Contains", "Uses" or null
	SearchItemDefRef *ResRef;
} ResourceSearchResultRow;
AUTO_STRUCT;

typedef struct ResourceSearchResult {
	int Request;
	ResourceSearchResultRow **Rows;
} ResourceSearchResult;
AUTO_STRUCT;

// Runs the request into result (created when null, Request copied) and
// returns it. A request lacking a field its kind needs gives no rows.
ResourceSearchResult *continueResourceSearchRequest(ResourceSearchRequest *request, ResourceSearchResult *result);

typedef void (*ResourceSearchHandler)(ResourceSearchRequest *request, ResourceSearchResult *result);
typedef struct CustomSearchHandler {
	int mode;
	const char *dictName; // pooled
	ResourceSearchHandler handler;
} CustomSearchHandler;
// A second handler for the same pair is a development assertion and stands
// behind the first.
void resRegisterCustomSearchHandler(int mode, const char *dictName, ResourceSearchHandler handler);
// The handler record of the pair (the first registered), or null.
CustomSearchHandler *findCustomSearchHandler(int mode, const char *dictName);

// Empties the parsed-tag cache (the library tick).
void resSearchClearTagCache(void);

// Adds the tags of a comma-separated text (items trimmed of spaces, pooled)
// to a list kept sorted without regard to case, without duplicates. Texts
// longer than 1023 characters are cut there.
void tagParse(const char *text, const char ***list);
// Every tag of required is in tags, and no "!tag" of it is.
bool tagMatchSubset(const char *const *required, const char *const *tags);
// True when the tag list satisfies the expression.
bool tagMatchComplex(const ResourceSearchRequestTags *expr, const char *const *tags);
// Every tag text used by the dictionary's infos (parsed, fewer items first,
// then by text), then "!" + each of them in the same order. Pooled.
void resDictCollectTags(struct ResourceDictionary *dict, const char ***list);

#ifdef __cplusplus
}
#endif
