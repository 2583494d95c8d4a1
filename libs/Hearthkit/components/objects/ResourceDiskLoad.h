// Loading resource dictionaries from their data files: one call turns a
// dictionary, a folder list, a file pattern, a bin name and a flags
// word (the struct parser's load flags and the RESOURCELOAD_ bits above
// them) into the parser's loads, with overlays (alternative versions of a
// dictionary's data kept in sibling folders "<folder>#<overlay>/"), the
// data of name spaces, and reload callbacks in development mode.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

// One dictionary's overlays: Base is loaded normally, every name of Overlay
// is checked against the others in development mode and can be loaded with
// ResourceOverlayLoad. The last four fields are filled by the dictionary's
// load.
typedef struct ResourceOverlayDef {
	const char *Dictionary; AST(KEY POOL_STRING REQUIRED STRUCTPARAM)
	const char *Base; AST(POOL_STRING REQUIRED)
	const char **Overlay; AST(NAME(Overlay, Overlays) POOL_STRING REQUIRED)
	const char *Filename; AST(CURRENTFILE)
	char *BinFile; AST(NO_TEXT_SAVE)
	char *Folders; AST(NO_TEXT_SAVE)
	char *FileSpec; AST(NO_TEXT_SAVE)
	int32_t ParserLoadFlags; AST(NO_TEXT_SAVE)
} ResourceOverlayDef;
AUTO_STRUCT;

typedef struct ResourceOverlayDefs {
	ResourceOverlayDef **ppOverlays; AST(NAME(Overlay, OverlayDef, ResourceOverlayDef))
} ResourceOverlayDefs;
AUTO_STRUCT;

// The process's overlay definitions (loaded once, never freed).
extern ResourceOverlayDefs gOverlayDefs;

// Loads the dictionary (a missing one is an assertion) from the ";"-separated
// folders (entries may be quoted) and fileSpec through its bin (binName, or
// "<dictionary>.bin" when null or empty), printing "Loading %s..." and the
// object count.
void resLoadResourcesFromDisk(const char *dictName, const char *folders, const char *fileSpec, const char *binName,
	int flags);

// The start-up task: reads "defs;ui" ".resoverlay" files (bin
// "ResourceOverlay.bin") into gOverlayDefs.
void ResourceOverlayDefLoad(void);
// Empties the dictionary and loads it with one of its overlays (a command).
void ResourceOverlayLoad(const char *pchDictName, const char *pchOverlay);

int resDictHasOverlays(const char *dictName);
// Empties *names, then appends the definition's overlay names (pooled);
// the count appended, 0 without a definition.
int resDictGetOverlayNames(const char *dictName, const char ***names);
// The Base overlay's name, or null.
const char *resDictGetBaseOverlay(const char *dictName);

// The folder list and bin file of overlay O of a definition: Folders, then
// ";<F>#<O>/" for every folder F of it (trailing slashes dropped); the bin is
// BinFile for the base overlay, else "<BinFile's name without directory and
// extension>#<O>.bin". Into EStrings.
void resOverlayFolders(const ResourceOverlayDef *def, const char *overlay, char **out);
void resOverlayBinFile(const ResourceOverlayDef *def, const char *overlay, char **out);

// The folder cache's reload call for a changed file of a dictionary loaded
// in development mode: reloads that file with the dictionary's last flags.
void resReloadFileCB(const char *relpath, const char *dictName);

// While on, the statuses created for the dictionary are also entered in its
// loading table (created on, destroyed off).
void resDictSetUseLoadingTable(const char *dictName, int bOn);

// The cross-process mutex "resourceLoadMutex", owned on return (null when
// it cannot be made); resDestroyLoadMutex releases and closes it.
void *resCreateLoadMutex(void);
void resDestroyLoadMutex(void *mutex);

// Commands: the dictionary graph "<temporary folder>/<program type>_dict_graph.txt"
// ("DiGraph G", one "\t<dictionary> -> <referenced>;" line per dependency),
// and the count and size of every dictionary's status table (printed and
// returned; the text is reused by the next call).
void WriteDictionaryDependencies(void);
const char *DumpResourceSystemStashTableStats(void);

// The setting: no per-name-space bins (and no name-space pass).
extern int DontMakeNamespaceSpecificBinFiles;

#ifdef __cplusplus
}
#endif
