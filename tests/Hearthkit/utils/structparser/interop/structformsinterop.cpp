// Writes the JSON and XML forms of the struct-form samples into the folder
// given as the argument, one file per form and sample:
// json_<variant>_<options>.txt, xmlrpc_<variant>_<flags>.txt,
// xml_<variant>_<flags>.txt. Exit code 0 when every file was written.
#include <windows.h>

#include <string.h>

#include <initializer_list>

#include "estring.h"
#include "filewrapper.h"
#include "quickprintf.h"
#include "structforms_tables.h"
#include "textparserjson.h"
#include "textparserxml.h"

// Builds each sample variant, writes it once per option set as JSON and then as XML, and saves
// every text under a name made from the variant and the numeric flags. The auto-runs and the table
// registration come before the first sample is created.
extern "C" void hearthkitDoAutoRuns(void);

using namespace structforms;

static int writeFile(const char *dir, const char *name, const char *text)
{
	char path[MAX_PATH];
	quick_sprintf(path, sizeof(path), "%s/%s", dir, name);
	FileWrapper *f = x_fopen(path, "wb");
	if (!f)
		return 0;
	size_t n = strlen(text);
	int ok = x_fwrite(text, 1, n, f) == n;
	// The close comes first in the condition, so the file is closed even after a short write, and
	// a failed close also counts as failure.
	return x_fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
	if (argc < 2)
		return 2;
	hearthkitDoAutoRuns();
	registerStructFormTables();
	int ok = 1;
	for (int variant = 0; variant < 6; variant++) {
		Sample *s = newSample(variant);
		for (uint32_t options : {0u, PARSERJSON_COMPACT}) {
			char *text = NULL;
			ParserWriteJSON(&text, parse_Sample, s, options, 0, 0, 0, 0);
			char name[64];
			quick_sprintf(name, sizeof(name), "json_%d_%u.txt", variant, options);
			// Accumulates with &=, so one failed file does not stop the rest from being written.
			ok &= writeFile(argv[1], name, text);
			estrDestroy(&text);
		}
		const uint32_t xmlFlags[] = {XMLFLAG_XMLRPC, XMLFLAG_XMLRPC | XMLFLAG_NO_INDENT, 0, XMLFLAG_KEEP_CASE,
			XMLFLAG_ATTRIBUTES | XMLFLAG_LINE_BREAK};
		for (uint32_t flags : xmlFlags) {
			char *text = NULL;
			ParserWriteXMLEx(&text, parse_Sample, s, flags);
			char name[64];
			quick_sprintf(name, sizeof(name), "%s_%d_%u.txt", (flags & XMLFLAG_XMLRPC) ? "xmlrpc" : "xml", variant,
				flags);
			ok &= writeFile(argv[1], name, text ? text : "");
			estrDestroy(&text);
		}
		StructDestroy(parse_Sample, s);
	}
	return ok ? 0 : 1;
}
