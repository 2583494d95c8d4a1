// Standard error through a no-wait pipe (see stderrpipe.h).
#include "stderrpipe.h"

#include <string.h>

// Redirects standard error into a no-wait pipe and lets a caller pull the text out. Start saves
// the old handle before the write end replaces it; Drain loops over Read until nothing is left,
// feeding each chunk to the callback and the saved handle. Stop comes last, since it zeroes the
// record.
#define STDERR_PIPE_DEFAULT_BUFFER 65536

int StderrPipe_Start(StderrPipe *pipe, int bufferBytes, int redirect)
{
	memset(pipe, 0, sizeof(*pipe));
	SECURITY_ATTRIBUTES sa = {sizeof(sa), NULL, TRUE};
	if (!CreatePipe(&pipe->read, &pipe->write, &sa, bufferBytes > 0 ? (DWORD)bufferBytes : STDERR_PIPE_DEFAULT_BUFFER))
		return 0;
	DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
	SetNamedPipeHandleState(pipe->read, &mode, NULL, NULL);
	mode = PIPE_NOWAIT;
	SetNamedPipeHandleState(pipe->write, &mode, NULL, NULL);
	pipe->previous = GetStdHandle(STD_ERROR_HANDLE);
	if (redirect)
		SetStdHandle(STD_ERROR_HANDLE, pipe->write);
	return 1;
}

int StderrPipe_Read(StderrPipe *pipe, char *buffer, int max)
{
	if (!pipe->read || max <= 0)
		return 0;
	// The read end does not wait: an empty pipe fails at once (ERROR_NO_DATA).
	DWORD got = 0;
	if (!ReadFile(pipe->read, buffer, (DWORD)max, &got, NULL))
		return 0;
	return (int)got;
}

int StderrPipe_Drain(StderrPipe *pipe, int chunkMax, void (*fn)(const char *chunk, int length, void *data), void *data)
{
	char chunk[4096];
	if (chunkMax > (int)sizeof(chunk))
		chunkMax = (int)sizeof(chunk);
	int total = 0;
	for (;;) {
		int got = StderrPipe_Read(pipe, chunk, chunkMax);
		if (got <= 0)
			break;
		total += got;
		if (fn)
			fn(chunk, got, data);
		// The saved handle is null in a process without a standard error. Were it the pipe's own
		// write end, drained text would go straight back in and the loop would not end.
		if (pipe->previous && pipe->previous != INVALID_HANDLE_VALUE && pipe->previous != pipe->write) {
			DWORD written;
			WriteFile(pipe->previous, chunk, (DWORD)got, &written, NULL);
		}
	}
	return total;
}

void StderrPipe_Stop(StderrPipe *pipe)
{
	// Only while the pipe's end is still installed, so a handle set later by other code stays.
	if (GetStdHandle(STD_ERROR_HANDLE) == pipe->write)
		SetStdHandle(STD_ERROR_HANDLE, pipe->previous);
	if (pipe->read)
		CloseHandle(pipe->read);
	if (pipe->write)
		CloseHandle(pipe->write);
	memset(pipe, 0, sizeof(*pipe));
}
