// StringCache (minimal: see stringcache.h).
#include <stddef.h>

#include "stringcache.h"

// Created on the first add; nothing adds yet.
static const struct StashSetImp *alloc_add_string_table;

const struct StashSetImp *stringCacheGetStashSet(void)
{
	return alloc_add_string_table;
}
