// ClearSilver rendering (see ClearSilverWrapper.h). No windows.h in this
// file: ClearSilver typedefs BOOL.
#include "ClearSilverWrapper.h"

#include <stdlib.h>
#include <string.h>

#include <ClearSilver.h>

#include "earray.h"
#include "earraystrings.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "quickprintf.h"
#include "faststring.h"
#include "superassert.h"
#include "textparserhdf.h"
#include "timing_profiler.h"

// From sysutil.h, which brings windows.h.
extern "C" char *getExecutableDir(char *buf);

static char sOverrideDir[260];

// Only templateFileLoad consults this folder; FindTemplateFile searches the load paths alone.
void ClearSilverSetTemplateOverrideDir(const char *dir)
{
	fast_strcpy_s(sOverrideDir, sizeof(sOverrideDir), dir ? dir : "");
}

char **findLoadPaths(const char *srcFile)
{
	PERFINFO_AUTO_START("findLoadPaths");
	char **paths = NULL;
	char buf[1024];
	char *path = NULL;
	estrPrintf(&path, "%s/templates", fileGetcwd(buf, sizeof(buf)));
	eaPush(&paths, path);
	// The array owns that EString now. Without the reset the next estrPrintf would write into the
	// same string and both entries would share it.
	path = NULL;
	char exeDir[260];
	estrPrintf(&path, "%s/templates", getExecutableDir(exeDir));
	eaPush(&paths, path);
	if (srcFile) {
		char *src = NULL;
		estrCopy2(&src, srcFile);
		pathForwardSlashes(src);
		// A source file names its folder (C++ sources as well as C).
		if (strEndsWith(src, ".c") || strEndsWith(src, ".cpp")) {
			char *slash = strrchr(src, '/');
			if (slash)
				estrSetSize(&src, (unsigned)(slash - src));
		}
		path = NULL;
		estrPrintf(&path, "%s/templates", src);
		eaPush(&paths, path);
		estrDestroy(&src);
	}
	PERFINFO_AUTO_STOP();
	return paths;
}

bool FindTemplateFile(char **outPath, const char *fileName, const char *srcFile)
{
	char **paths = findLoadPaths(srcFile);
	bool found = false;
	// Going backwards lets the source file's folder win over the executable's, and that over the
	// working folder. Each try overwrites outPath, so it holds the match when the loop stops.
	for (int i = eaSize(&paths) - 1; i >= 0 && !found; i--) {
		estrPrintf(outPath, "%s/%s", paths[i], fileName);
		found = fileExistsEx(*outPath, 0) != 0;
	}
	if (!found)
		estrClear(outPath);
	eaDestroyEString(&paths);
	return found;
}

// A loaded file as ClearSilver owns it: the process heap, NUL-terminated.
static char *plainCopy(const char *bytes, int length)
{
	// ClearSilver releases template text with free(), so it must come from malloc. The extra byte
	// holds the terminator and keeps an empty file a valid one-byte buffer.
	char *copy = (char *)malloc((size_t)length + 1);
	if (!copy)
		return NULL;
	memcpy(copy, bytes, (size_t)length);
	copy[length] = 0;
	return copy;
}

static bool isAbsolute(const char *name)
{
	// Testing name[0] before name[1] keeps an empty name from being read past its terminator.
	return name[0] == '/' || name[0] == '\\' || (name[0] && name[1] == ':');
}

static char *loadWhole(const char *path)
{
	int length = 0;
	char *bytes = (char *)fileAlloc_dbg(path, &length, __FILE__, __LINE__);
	if (!bytes)
		return NULL;
	// The file layer's buffer has to go back through fileFree, so ClearSilver gets a copy instead
	// of the buffer itself.
	char *copy = plainCopy(bytes, length);
	fileFree(bytes);
	return copy;
}

// Templates and their includes. ClearSilver's own search opens files with
// the C library's calls, which do not know this system's paths, so the
// search over "hdf.loadpaths" runs here with the file layer.
static NEOERR *templateFileLoad(void *ctx, HDF *hdf, const char *filename, char **contents)
{
	(void)ctx;
	*contents = NULL;
	char *path = NULL;
	if (sOverrideDir[0]) {
		estrPrintf(&path, "%s/%s", sOverrideDir, filename);
		*contents = loadWhole(path);
		// A miss here is no error; the normal search below still runs.
		if (*contents) {
			estrDestroy(&path);
			return STATUS_OK;
		}
	}
	if (isAbsolute(filename)) {
		*contents = loadWhole(filename);
	} else {
		// Children are visited in the order RenderTemplate added them, and the first file that
		// loads ends the walk.
		for (HDF *dir = hdf_get_child(hdf, "hdf.loadpaths"); dir && !*contents; dir = hdf_obj_next(dir)) {
			const char *folder = hdf_obj_value(dir);
			if (!folder)
				continue;
			estrPrintf(&path, "%s/%s", folder, filename);
			if (fileExistsEx(path, 0))
				*contents = loadWhole(path);
		}
	}
	estrDestroy(&path);
	if (!*contents)
		return nerr_passf("unknown_function", __FILE__, __LINE__,
			nerr_raise(NERR_NOT_FOUND, "Path %s not found", filename));
	return STATUS_OK;
}

static NEOERR *appendOutput(void *ctx, char *text)
{
	// ctx is the address of RenderTemplate's result, passed through cs_render.
	estrAppend2((char **)ctx, text);
	return STATUS_OK;
}

void DumpHDFToString(HDF *node, int depth, char **out)
{
	// Siblings are handled by this loop and only children by recursion, so the call depth follows
	// the tree's depth and not its width.
	for (; node; node = hdf_obj_next(node)) {
		for (int i = 0; i < depth; i++)
			estrAppend2(out, "  ");
		const char *name = hdf_obj_name(node);
		estrAppend2(out, name ? name : "");
		const char *value = hdf_obj_value(node);
		HDF *child = hdf_obj_child(node);
		// A node with children and no value prints just its name and the braces; a leaf without a
		// value still prints " = ".
		if (value || !child) {
			if (value && strchr(value, '\n'))
				estrConcatf(out, " = << EOM\n%s\nEOM", value);
			else
				estrConcatf(out, " = %s", value ? value : "");
		}
		if (child) {
			estrAppend2(out, " {\n");
			DumpHDFToString(child, depth + 1, out);
			for (int i = 0; i < depth; i++)
				estrAppend2(out, "  ");
			estrAppend2(out, "}\n");
		} else
			estrAppend2(out, "\n");
	}
}

char *RenderTemplate(const char *templatePath, struct ParseTable *table, void *structPtr, bool dumpOnly,
	const char *srcFile)
{
	char *result = NULL;
	estrCopy2(&result, "");
	char **paths = findLoadPaths(srcFile);
	HDF *hdf = NULL;
	NEOERR *err = hdf_init(&hdf);
	if (err != STATUS_OK) {
		nerr_ignore(&err);
		eaDestroyEString(&paths);
		return result;
	}
	ParserWriteHDF(hdf, table, structPtr);
	// Added from the highest index down because HDF keeps children in insertion order: three paths
	// are stored as 2, 1, 0, so templateFileLoad tries them in the same order as FindTemplateFile.
	for (int i = eaSize(&paths) - 1; i >= 0; i--) {
		char name[32];
		quick_sprintf(name, sizeof(name), "hdf.loadpaths.%d", i);
		err = hdf_set_value(hdf, name, paths[i]);
		nerr_ignore(&err);
	}
	if (dumpOnly) {
		// Starts at the root's children, since the root itself has no name to print.
		DumpHDFToString(hdf_obj_child(hdf), 0, &result);
	} else {
		CSPARSE *cs = NULL;
		err = cs_init(&cs, hdf);
		if (err == STATUS_OK) {
			err = cgi_register_strfuncs(cs);
			devassertmsg(err == STATUS_OK, "nerr == STATUS_OK");
			nerr_ignore(&err);
			// Must be registered before cs_parse_file, which reads the template through this
			// callback.
			cs_register_fileload(cs, NULL, templateFileLoad);
			err = cs_parse_file(cs, templatePath);
			if (err == STATUS_OK)
				err = cs_render(cs, &result, appendOutput);
		}
		// One block reports a failure of cs_init, parsing or rendering, since err carries
		// whichever came last.
		if (err != STATUS_OK) {
			STRING trace;
			string_init(&trace);
			nerr_error_traceback(err, &trace);
			// Overwrites result, so output appended before a render error is discarded and the
			// caller sees only the message.
			estrPrintf(&result, "Unable to load template file %s: %s", templatePath, trace.buf ? trace.buf : "");
			string_clear(&trace);
			nerr_ignore(&err);
		}
		// The parse state refers to hdf, so it is destroyed before the tree.
		cs_destroy(&cs);
	}
	hdf_destroy(&hdf);
	eaDestroyEString(&paths);
	return result;
}
