// Standard error through a pipe that one thread drains: the process's
// standard-error handle becomes the pipe's write end, whose writes never
// wait (a full pipe takes what fits and the rest is lost), so writers go on
// when the draining thread stalls. The drained text is handed on in chunks
// and also written to the standard error the process had before.
#pragma once

#include <stdint.h>

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StderrPipe {
	HANDLE read;
	HANDLE write;
	HANDLE previous; // the standard error before the redirection
} StderrPipe;

// Creates the pipe (bufferBytes of buffer; 0: 64 KiB), puts both ends in
// no-wait mode and, when redirect is true, makes the write end the process's
// standard error. False (nothing changed) when the pipe cannot be made.
int StderrPipe_Start(StderrPipe *pipe, int bufferBytes, int redirect);
// Reads at most max bytes of what is waiting; 0 when nothing is.
int StderrPipe_Read(StderrPipe *pipe, char *buffer, int max);
// Drains the pipe in chunks of at most chunkMax bytes: each goes to fn (may
// be null) and to the previous standard error. Returns the bytes drained.
int StderrPipe_Drain(StderrPipe *pipe, int chunkMax, void (*fn)(const char *chunk, int length, void *data), void *data);
// Puts the previous standard error back and closes the pipe.
void StderrPipe_Stop(StderrPipe *pipe);

#ifdef __cplusplus
}
#endif
