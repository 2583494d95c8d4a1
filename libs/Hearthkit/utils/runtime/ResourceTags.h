// Resource tags: the tag names each resource dictionary declares for the
// "resourceTags" of its resources, read from the ".tagnames" files under
// "defs/config" (bin "ResourceTags.bin") by the start-up task
// "ResourceTags". Editors offer them when tagging a resource.
#pragma once

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

struct ResourceDictionary;

// One block of a ".tagnames" file: the dictionary is the block's parameter,
// one "Tag" line per name.
typedef struct DictionaryTagNames {
	const char *DictName; AST(POOL_STRING STRUCTPARAM)
	char **Tag;
	const char *FileName; AST(CURRENTFILE)
} DictionaryTagNames;
AUTO_STRUCT;

typedef struct DictionaryTagNamesList {
	DictionaryTagNames **TagsFor;
} DictionaryTagNamesList;
AUTO_STRUCT;

// Loads every tag file and fills the dictionaries' lists; tags with ',' or
// ' ' and blocks of unknown dictionaries are reported against their file.
void ResourceTagsLoad(void);
// Adds an owned copy unless an equal name (case ignored) is there; nothing
// for an unknown dictionary (by name or handle).
void resDictAddTagName(const char *dictName, const char *tagName);
// The dictionary's sorted tag names, or null for an unknown dictionary.
char **resDictGetTagNames(const char *dictName);

#ifdef __cplusplus
}
#endif
