// The column writer of the text output helpers (declared in
// textparseroutput.h). It lives apart from them because it calls the array
// text writers, which themselves write through the output helpers.
#include "textparseroutput.h"

#include "textparserarrays.h"

int TokenWriteTextFile(FileWrapper *out, ParseTable *tpi, int column, void *structptr, int indent, uint32_t flags,
	uint64_t include, uint64_t exclude)
{
	field_writetext(out, tpi, column, structptr, 0, 1, 0, indent, flags, include, exclude, NULL, NULL);
	return 1;
}
