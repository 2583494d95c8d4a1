// Profiler records read back: the decoder that turns "FirstInfo", "Frame1",
// "Frame", "ScanFrame" and "Threads" records into events, the ".pf"
// recording files (a version word, a decoder-state flag, then blocks of
// 0xFBFBFBFB, size, record bytes, 0x04040404) and the recording thread.
#pragma once

#include <stdint.h>

typedef struct FragmentedBuffer FragmentedBuffer;
typedef struct FragmentedBufferReader FragmentedBufferReader;

#ifdef __cplusplus
extern "C" {
#endif

#define PROFILER_BLOCK_CHECK 0xFBFBFBFBu
#define PROFILER_FILE_VERSION 1u
#define PROFILER_NAME_MAX 100 // readers keep at most 99 characters

// Element readers of the record encodings; 0 when the data ends first.
int autoTimerReadPacked32(FragmentedBufferReader *fbr, uint32_t *out);
int autoTimerReadPacked64(FragmentedBufferReader *fbr, uint64_t *out);

// ---- Decoder ----
typedef struct AutoTimerDecoder AutoTimerDecoder;
typedef struct AutoTimerDecodedThread AutoTimerDecodedThread;
typedef struct AutoTimerDecodedZone AutoTimerDecodedZone;

enum {
	ATD_MSG_FIRST_INFO = 0,
	ATD_MSG_NEW_THREAD = 1,
	ATD_MSG_THREAD_DEAD = 2, // also for every thread when the decoder is destroyed
	ATD_MSG_THREAD_NAME = 3,
	ATD_MSG_ROOT = 4,
	ATD_MSG_MAX_DEPTH = 5,
	ATD_MSG_SCAN = 6,
	ATD_MSG_ERROR = 7,
	ATD_MSG_NEW_ZONE = 8,
	ATD_MSG_ZONE_DESTROYED = 9,
	ATD_MSG_ZONE_DATA = 10,
	ATD_MSG_ZONE_FLAGS = 11,
};

typedef struct AutoTimerDecoderMsg {
	int msgType;
	AutoTimerDecoder *decoder;
	AutoTimerDecodedThread *thread;
	AutoTimerDecodedZone *zone;
	union {
		struct {
			uint64_t cyclesPerSecond;
			uint32_t cpuCountReal, cpuCountVirtual;
		} firstInfo;
		struct {
			uint32_t threadId;
		} newThread;
		struct {
			const char *name;
		} threadName;
		struct {
			int rootIndex;
			uint64_t begin, duration;
			uint64_t osCycles, osUserCycles, osKernelCycles; // user and kernel converted to cycles
		} root;
		struct {
			uint32_t maxDepth;
		} maxDepth;
		struct {
			uint64_t prevScanCycles, elapsedCycles, osCycles, osUser, osKernel;
		} scan;
		struct {
			const char *text;
		} error;
		struct {
			const char *name;
			int kind;
			int blocking;
			uint64_t key;
			uint32_t zoneId;
		} newZone;
		struct {
			uint32_t count;
			uint64_t active;
			uint64_t blocked;
			uint64_t childrenActive;
		} zoneData;
		struct {
			uint32_t zoneId;
			int breakpoint, forcedOpen, forcedClosed;
		} flags;
	};
} AutoTimerDecoderMsg;

typedef void (*AutoTimerDecoderCallback)(const AutoTimerDecoderMsg *msg, void *userData);

int autoTimerDecoderCreate(AutoTimerDecoder **decoderOut, AutoTimerDecoderCallback callback, void *userData);
// Reports every zone (9) and thread (2), then frees them.
void autoTimerDecoderDestroy(AutoTimerDecoder **decoderInOut);
// One record; 0 when it is cut short, malformed or of an unknown kind.
int autoTimerDecoderDecode(AutoTimerDecoder *decoder, FragmentedBuffer *fb);
void autoTimerDecoderSetUserData(AutoTimerDecoder *decoder, void *userData);
void *autoTimerDecoderGetUserData(const AutoTimerDecoder *decoder);
void autoTimerDecodedThreadSetUserData(AutoTimerDecodedThread *thread, void *userData);
void *autoTimerDecodedThreadGetUserData(const AutoTimerDecodedThread *thread);
void autoTimerDecodedZoneSetUserData(AutoTimerDecodedZone *zone, void *userData);
void *autoTimerDecodedZoneGetUserData(const AutoTimerDecodedZone *zone);
uint32_t autoTimerDecodedThreadGetId(const AutoTimerDecodedThread *thread);
const char *autoTimerDecodedThreadGetName(const AutoTimerDecodedThread *thread);
const char *autoTimerDecodedZoneGetName(const AutoTimerDecodedZone *zone);
uint32_t autoTimerDecodedZoneGetId(const AutoTimerDecodedZone *zone);
// Writes the decoder's threads and zone trees (the state block of a file).
int autoTimerDecoderWriteState(const AutoTimerDecoder *decoder, FragmentedBuffer *fb);
// Rebuilds threads and zones from a state block (reporting 1, 3, 8 as it goes).
int autoTimerDecoderReadState(AutoTimerDecoder *decoder, FragmentedBuffer *fb, uint32_t fileVersion);

// ---- Recording files ----
typedef struct ProfilerFileWriter ProfilerFileWriter;
typedef struct ProfilerFileReader ProfilerFileReader;
typedef void (*ProfilerFileWriterNotify)(ProfilerFileWriter *pfw, int msgType, void *userData);

int pfwCreate(ProfilerFileWriter **pfwOut, ProfilerFileWriterNotify notify, void *userData);
// Opens "wb" and writes version 1 with no decoder state.
int pfwOpen(ProfilerFileWriter *pfw, const char *path);
// Opens and writes version 1, state present, and the decoder's state block.
int pfwOpenWithDecoder(ProfilerFileWriter *pfw, const char *path, const AutoTimerDecoder *decoder);
// One block of the buffer's whole content; 0 without an open file.
int pfwWriteFragmentedBuffer(ProfilerFileWriter *pfw, FragmentedBuffer *fb);
// Flushes the 1024-byte buffer and closes the file.
void pfwClose(ProfilerFileWriter *pfw);
void pfwDestroy(ProfilerFileWriter **pfwInOut);

// Opens name, else "C:/VeldaneSettings/Profiler/" + name, else that + ".pf";
// checks the header and, with a state block, builds the decoder from it
// (decoder may be null when the file has none).
int pfrOpen(ProfilerFileReader **pfrOut, const char *name, AutoTimerDecoder *decoder);
// The next record as a byte-mode buffer (the caller destroys it); 0 at the
// end or on a bad block, which closes the file.
int pfrReadBuffer(ProfilerFileReader *pfr, FragmentedBuffer **fbOut);
void pfrClose(ProfilerFileReader **pfrInOut);

// ---- Recording ----
// The path of a recording: an absolute name as given, else under
// "C:/VeldaneSettings/Profiler/"; ".pf" added unless present. 0 when it does
// not fit in size bytes (260 at most).
int timerRecordMakePath(const char *name, char *out, uint32_t size);
// Starts the recording thread (a running recording stops first); an empty
// name does nothing. 1 when a thread was started.
int timerRecordThreadStartInternal(const char *name);
// Result of signalling the recording thread, 0 when none ran.
int timerRecordThreadStopInternal(void);
// Commands: the two above, timerRecordEnd (the same as the stop),
// timerRecordStart (a name made a file in a "profiler" folder of the current
// directory with ".profiler" added, unless it is a drive or network path)
// and timerRecordPlay (the external viewer on a recording).
void timerRecordThreadStart(const char *name);
void timerRecordThreadStop(void);
void timerRecordEnd(void);
void timerRecordStart(const char *name);
void timerRecordPlay(const char *name);
// The path timerRecordStart records to; 0 when it does not fit.
int timerRecordMakeStartPath(const char *name, char *out, uint32_t size);
// 1 while the recording thread of the last start has the file open.
int timerRecordIsOpen(void);

#ifdef __cplusplus
}
#endif
