// Resource tags: see ResourceTags.h.
#include "ResourceTags.h"

#include <string.h>

#include "ResourceInfo.h"
#include "autorun.h"
#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "loadprint.h"
#include "structmemory.h"
#include "textparser.h"
#include "textparserload.h"
#include "textparserstate.h"

#include "ResourceTags_h_ast.h"

// Reads the ".tagnames" blocks and gives each named dictionary a list of tag names, sorted without
// regard to case and free of duplicates. ResourceTagsLoad checks every block and tag, then hands
// the good ones to resDictAddTagName, which searches and inserts; resDictGetTagNames returns the
// dictionary's live list, not a copy.
AUTO_MEMBUDGET("Editors");

void resDictAddTagName(const char *dictName, const char *tagName)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	if (!d || !tagName)
		return;
	// Binary search that also gives the insert position. With "Armor" and "Weapon" held, adding
	// "boss" tests index 1 (hi = 1), then index 0 (lo = 1), and inserts at 1, so the order holds.
	int lo = 0, hi = eaSize(&d->ppTagNames);
	while (lo < hi) {
		int mid = (lo + hi) / 2;
		int c = fast_stricmp(d->ppTagNames[mid], tagName);
		if (!c)
			return;
		if (c < 0)
			lo = mid + 1;
		else
			hi = mid;
	}
	char *copy = NULL;
	StructSetString(&copy, tagName);
	eaInsert(&d->ppTagNames, copy, lo, false);
}

char **resDictGetTagNames(const char *dictName)
{
	ResourceDictionary *d = dictName ? resGetDictionary(dictName) : NULL;
	return d ? d->ppTagNames : NULL;
}

void ResourceTagsLoad(void)
{
	loadstart_printf("Loading ResourceTags...");
	DictionaryTagNamesList list = {};
	ParserLoadFiles("defs/config", ".tagnames", "ResourceTags.bin", PARSER_OPTIONALFLAG, parse_DictionaryTagNamesList,
		&list);
	for (int i = 0; i < eaSize(&list.TagsFor); i++) {
		DictionaryTagNames *block = list.TagsFor[i];
		const char *dict = block->DictName ? block->DictName : "";
		if (!resGetDictionary(dict)) {
			ErrorFilenamef(__FILE__, __LINE__, block->FileName, "Tags listed for nonexistent dictionary '%s'", dict);
			continue;
		}
		for (int j = 0; j < eaSize(&block->Tag); j++) {
			const char *tag = block->Tag[j];
			if (!tag)
				continue;
			// Tag lists are comma-separated texts, so a name with a comma would read back as two
			// tags. Only the bad tag is skipped; the rest of its block still loads.
			if (strchr(tag, ','))
				ErrorFilenamef(__FILE__, __LINE__, block->FileName,
					"Tag %s listed for dictionary '%s' has invalid character ','", tag, dict);
			else if (strchr(tag, ' '))
				ErrorFilenamef(__FILE__, __LINE__, block->FileName,
					"Tag %s listed for dictionary '%s' has invalid character ' '", tag, dict);
			else
				resDictAddTagName(dict, tag);
		}
	}
	StructDeInitVoid(parse_DictionaryTagNamesList, &list);
	loadend_printf(" done.");
}
