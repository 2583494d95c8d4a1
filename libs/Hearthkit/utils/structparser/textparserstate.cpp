// The state of one load run.
#include "textparserstate.h"

#include <string.h>

#include "earray.h"
#include "memtrack.h"

void TextParserState_Init(TextParserState *state)
{
	memset(state, 0, sizeof(*state));
	state->success = 1;
}

FileList *FileListCreate(void)
{
	return (FileList *)memTrackCalloc(1, sizeof(FileList), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
}

void FileListFree(FileList *list)
{
	if (!list)
		return;
	FileListDestroy(list);
	memTrackFree(list, MEMTRACK_BLOCK_ORDINARY);
}

void TextParserState_Destroy(TextParserState *state)
{
	if (!state)
		return;
	FileListFree(state->filesRead);
	state->filesRead = NULL;
	FileListFree(state->filesWithErrors);
	state->filesWithErrors = NULL;
	eaDestroy(&state->fileSpecs);
	eaDestroy(&state->dirs);
	memTrackFree(state->fileSpecText, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(state->dirText, MEMTRACK_BLOCK_ORDINARY);
	state->fileSpecText = state->dirText = NULL;
}

void ParserAddFileToLoadList(TextParserState *state, const char *fileName)
{
	if (!state || !state->filesRead || !fileName)
		return;
	if (state->flags & PARSER_USE_CRCS)
		FileListAddChecksum(state->filesRead, fileName, 0);
	else
		FileListAddDate(state->filesRead, fileName, 0);
}
