// Preferences (minimal: see Prefs.h).
#include <stdlib.h>
#include <string.h>

#include "Prefs.h"
#include "earray.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "autorun.h"

AUTO_MEMBUDGET("GameSystems");

typedef struct PrefEntry {
	char *Name;
	char *Value;
} PrefEntry;

static PrefEntry **s_gamePrefs;

static int prefFind(const char *name)
{
	for (int i = 0; name && i < eaSize(&s_gamePrefs); i++)
		if (fast_stricmp(s_gamePrefs[i]->Name, name) == 0)
			return i;
	return -1;
}

int gamePrefGetInt(const char *name, int defaultValue)
{
	int i = prefFind(name);
	return i < 0 ? defaultValue : atoi(s_gamePrefs[i]->Value);
}

void gamePrefStoreString(const char *name, const char *value)
{
	if (!name)
		return;
	if (!value)
		value = "";
	int i = prefFind(name);
	if (i >= 0) {
		if (strcmp(s_gamePrefs[i]->Value, value) != 0) {
			char *copy = strdup(value);
			hkFree(s_gamePrefs[i]->Value);
			s_gamePrefs[i]->Value = copy;
		}
		return;
	}
	PrefEntry *entry = (PrefEntry *)hkCalloc(1, sizeof(PrefEntry));
	entry->Name = strdup(name);
	entry->Value = strdup(value);
	eaPush(&s_gamePrefs, entry);
}

const char *gamePrefGetString(const char *name, const char *defaultValue)
{
	int i = prefFind(name);
	return i < 0 ? defaultValue : s_gamePrefs[i]->Value;
}

void gamePrefStoreInt(const char *name, int value)
{
	char text[260];
	quick_sprintf(text, sizeof(text), "%d", value);
	gamePrefStoreString(name, text);
}

int gamePrefHasKey(const char *name)
{
	return prefFind(name) >= 0;
}

void gamePrefRemove(const char *name)
{
	int i = prefFind(name);
	if (i < 0)
		return;
	PrefEntry *entry = (PrefEntry *)eaRemove(&s_gamePrefs, i);
	hkFree(entry->Name);
	hkFree(entry->Value);
	hkFree(entry);
}

void prefsFlushDirty(void)
{
}
