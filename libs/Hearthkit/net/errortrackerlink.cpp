// The Razir Oderure client's link side: connects to the tracker on the
// client's comm, sends error reports and uploads, reads the answers and
// waits for them. Installed into the client (errortracker.h) at start-up.
#include <winsock2.h>
#include <windows.h>

#include "errortrackerlink.h"

#include <string.h>
#include <zlib.h>

#include "errornet_h_ast.h"
#include "GlobalTypes.h"
#include "buildversion.h"
#include "error.h"
#include "errorprint.h"
#include "errorprogressdlg.h"
#include "errortracker.h"
#include "estring.h"
#include "faststring.h"
#include "filewrapper.h"
#include "file.h"
#include "hearthkit.h"
#include "memtrack.h"
#include "netcomm.h"
#include "netlink.h"
#include "netsendthread.h"
#include "packet.h"
#include "packettracker.h"
#include "structNet.h"
#include "superassert.h"
#include "stackwalk.h"
#include "superassertdumps.h"
#include "sysutil.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"
#include "timing.h"
#include "tivvoDLL.h"
#include "trivia.h"
#include "utils.h"
#include "workerthread.h"

// Commands to the tracker and from it.
enum {
	// Each direction has its own numbering: 10, 11 and 12 occur both as commands to the tracker
	// and as answers from it, so a number means something only together with its direction.
	TO_ERRORTRACKER_ERROR = 10,
	TO_ERRORTRACKER_DUMP_START = 11,
	TO_ERRORTRACKER_DUMP_DATA = 12,
	TO_ERRORTRACKER_DUMP_END = 13,
	TO_ERRORTRACKER_DESCRIPTION_ONLY = 17,
	TO_ERRORTRACKER_DUMP_CANCELLED = 18,
	TO_ERRORTRACKER_MEMORY_START = 19,
	TO_ERRORTRACKER_MEMORY_DATA = 20,
	TO_ERRORTRACKER_MEMORY_END = 21,
	TO_ERRORTRACKER_DESCRIPTION_UPDATE = 22,
	TO_ERRORTRACKER_FILE_START = 23,
	TO_ERRORTRACKER_FILE_DATA = 24,
	TO_ERRORTRACKER_FILE_END = 25,
	FROM_ERRORTRACKER_DUMPFLAGS = 10,
	FROM_ERRORTRACKER_CANCEL = 11,
	FROM_ERRORTRACKER_RESPONSE = 12,
	FROM_ERRORTRACKER_STATUS = 14,
	FROM_ERRORTRACKER_RECEIPT = 15,
};

#define UPLOAD_CHUNK 16384

// Null until clientComm creates it. The pump hands it on as it is, so a connect has to come first.
static NetComm *sComm;
// Scratch for deflateLoop. The compressor keeps pointers into both buffers between calls, so one
// run owns them until it returns.
static unsigned char sDeflateIn[UPLOAD_CHUNK];
static unsigned char sDeflateOut[UPLOAD_CHUNK];

// ---- The threaded reports' link table ------------------------------------------------------

#define ERROR_THREAD_LINKS 256
// The two arrays are parallel. A slot is free when its record pointer is null; the id left behind
// in a free slot means nothing, which is why every search tests the pointer first.
static int sThreadLinkIds[ERROR_THREAD_LINKS];
static ErrorThreadStruct *sThreadLinkRecords[ERROR_THREAD_LINKS];

typedef struct ErrorThreadLinkTable ErrorThreadLinkTable;
static ErrorThreadLinkTable *stErrorQueueResults;

// Adds the link's record (overwrite: replace one that exists); false when
// the table is full or, without overwrite, the link has one.
static int stashIntAddPointer(ErrorThreadLinkTable *table, int linkId, ErrorThreadStruct *record, bool overwrite)
{
	(void)table;
	int added = 0;
	errorTrackerStashLock();
	// The whole table is searched for the id before a free slot is taken, because removals leave
	// holes. With ids 5, free, 9, adding 9 must find the third slot and not settle in the second,
	// or the link would have two records.
	for (int i = 0; i < ERROR_THREAD_LINKS; i++) {
		if (sThreadLinkRecords[i] && sThreadLinkIds[i] == linkId) {
			if (overwrite)
				sThreadLinkRecords[i] = record;
			errorTrackerStashUnlock();
			return overwrite;
		}
	}
	for (int i = 0; i < ERROR_THREAD_LINKS && !added; i++) {
		if (!sThreadLinkRecords[i]) {
			sThreadLinkIds[i] = linkId;
			sThreadLinkRecords[i] = record;
			added = 1;
		}
	}
	errorTrackerStashUnlock();
	return added;
}

// Takes the record out of the table (null when there is none).
static ErrorThreadStruct *stashRemove(int linkId)
{
	ErrorThreadStruct *record = NULL;
	errorTrackerStashLock();
	for (int i = 0; i < ERROR_THREAD_LINKS; i++) {
		if (sThreadLinkRecords[i] && sThreadLinkIds[i] == linkId) {
			record = sThreadLinkRecords[i];
			sThreadLinkRecords[i] = NULL;
			break;
		}
	}
	errorTrackerStashUnlock();
	return record;
}

// Marks a flag of the link's record; 1 when the record exists.
static int stashMark(int linkId, int dumpFlags, int errorFlags, int *bothSet)
{
	int found = 0;
	errorTrackerStashLock();
	for (int i = 0; i < ERROR_THREAD_LINKS; i++) {
		ErrorThreadStruct *r = sThreadLinkRecords[i];
		if (r && sThreadLinkIds[i] == linkId) {
			if (dumpFlags)
				r->DumpFlagsReceived = 1;
			if (errorFlags)
				r->ErrorFlagsReceived = 1;
			if (bothSet)
				*bothSet = r->DumpFlagsReceived && r->ErrorFlagsReceived;
			found = 1;
			break;
		}
	}
	errorTrackerStashUnlock();
	return found;
}

// ---- Answers --------------------------------------------------------------------------------

// A cut or malformed answer leaves the answer state as it was: the packet
// layer has flagged it (and closed the link), and the wait ends.
static void answerHandler(Packet *pak, int cmd, NetLink *link, void *userData)
{
	(void)userData;
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	switch (cmd) {
	case FROM_ERRORTRACKER_DUMPFLAGS: {
		uint32_t flags = pktGetBits(pak, 32);
		uint32_t dumpId = pktGetBits(pak, 32);
		// The two optional fields follow in a fixed order, each announced by its own bit. Flags of
		// 0x85 carry both, so four values are read: flags, dump id, unique id, dump index. Flags
		// of 0x1 end after the dump id.
		uint32_t uniqueId = flags & 0x4 ? pktGetBits(pak, 32) : 0;
		uint32_t dumpIndex = flags & 0x80 ? pktGetBits(pak, 32) : (uint32_t)-1;
		if (pak->error_occurred)
			return;
		a->dumpFlags = (int)flags;
		a->dumpId = (int)dumpId;
		if (flags & 0x4)
			a->uniqueId = (int)uniqueId;
		if (flags & 0x80)
			a->dumpIndex = (int)dumpIndex;
		stashMark(linkGetID(link), 1, 0, NULL);
		// Raised last, so that a wait that sees it finds the values already stored.
		a->gotDumpFlags = 1;
		break;
	}
	case FROM_ERRORTRACKER_CANCEL:
		a->trackerCancel = 1;
		break;
	case FROM_ERRORTRACKER_RESPONSE: {
		uint32_t code = pktGetBits(pak, 32);
		// Read into a local buffer first, so that a cut answer cannot leave half a text in the
		// shared state.
		char text[ERRORTRACKER_RESPONSE_TEXT_SIZE];
		pktGetString(pak, text, sizeof(text));
		if (pak->error_occurred)
			return;
		a->responseCode = (int)code;
		memcpy(a->responseText, text, sizeof(text));
		stashMark(linkGetID(link), 0, 1, NULL);
		a->gotResponse = 1;
		break;
	}
	case FROM_ERRORTRACKER_STATUS: {
		int status = (int)pktGetBits(pak, 32);
		if (pak->error_occurred)
			return;
		// Only progress restarts the sender's time-out, except that status 3 restarts it each time
		// it is repeated. With 2 as the highest so far, a 1 is ignored, a 3 restarts the wait, and
		// a further 3 restarts it again.
		if (status > a->highestStatus || (status == a->highestStatus && status == 3)) {
			a->highestStatus = status;
			a->waitStart = GetTickCount();
		}
		break;
	}
	case FROM_ERRORTRACKER_RECEIPT:
		a->gotReceipt = 1;
		break;
	default:
		break;
	}
}

static void errorLinkDisconnected(NetLink *link, void *userData)
{
	(void)userData;
	// Dropping the record is also what ends a threaded wait: answerComplete takes a link without a
	// record as finished.
	if (errorTrackerThreadingActive()) {
		ErrorThreadStruct *record = stashRemove(linkGetID(link));
		if (record)
			hkFree(record);
	}
}

// ---- Links ----------------------------------------------------------------------------------

static NetComm *clientComm(void)
{
	if (!sComm)
		sComm = commCreate(0, 0);
	commSetSendTimeout(sComm, 10.0f);
	return sComm;
}

// Splits "host" or "host:port" and returns 1 when the text is usable. A port of 0 means that none
// was named: "localhost" gives port 0, "localhost:8080" gives 8080. "localhost:", "localhost:0",
// "localhost:70000" and "a:1:2" are refused. A null text counts as an empty host. On a 0 return
// the outputs must not be used, since port may already be set when the host proves too long.
int errorTrackerSplitHost(const char *text, char *host, int hostSize, int *port)
{
	*port = 0;
	if (hostSize <= 0)
		return 0;
	host[0] = 0;
	if (!text)
		return 1;
	const char *colon = strchr(text, ':');
	int len = colon ? (int)(colon - text) : (int)strlen(text);
	if (colon) {
		// One colon, then a port of 1 to 65535; anything else is no host.
		const char *p = colon + 1;
		long value = 0;
		if (!*p || strchr(p, ':'))
			return 0;
		for (; *p; p++) {
			if (*p < '0' || *p > '9')
				return 0;
			value = value * 10 + (*p - '0');
			// Tested after every digit, so a long run of digits is refused before value can
			// overflow.
			if (value > 65535)
				return 0;
		}
		if (!value)
			return 0;
		*port = (int)value;
	}
	// The terminator needs a byte too: a 128-byte buffer takes a host of up to 127 bytes.
	if (len >= hostSize)
		return 0;
	memcpy(host, text, (size_t)len);
	host[len] = 0;
	return 1;
}

// Connects and blocks for up to five seconds until the link is up; null means that no usable link
// came. Only error reports get the disconnect callback, because only they keep records in the link
// table. The caller owns the link and has to close or remove it.
static NetLink *trackerConnect(int flags, int errorReport)
{
	NetComm *comm = clientComm();
	char err[256] = "";
	// The host may name its port ("host:port", a local tracker of a test).
	char host[128];
	int port;
	if (!errorTrackerSplitHost(superassertGetErrorTrackerHost(), host, sizeof(host), &port))
		return NULL;
	NetLink *link = commConnectEx(comm, LINKTYPE_USES_FULL_SENDBUFFER, flags, host,
		port ? port : errorTrackerGetPort(), answerHandler, NULL, errorReport ? errorLinkDisconnected : NULL, 0,
		err, sizeof(err), __FILE__, __LINE__);
	if (!linkConnectWait(&link, 5.0f))
		return NULL;
	return link;
}

// Runs the comm once. The waiting loops have to call this, since it is what lets answers reach
// answerHandler while this thread waits.
static void pump(void)
{
	commMonitor(sComm);
}

// Whether the link can still carry the operation.
static int linkAlive(NetLink *link)
{
	return link && linkSocketValid(link) && !linkDisconnected(link);
}

// Waits for the receipt or the tracker's cancel, pumping; 1 when it came.
// A link that goes away ends the wait.
static int waitForReceipt(NetLink *link)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	uint32_t start = GetTickCount();
	while (!a->gotReceipt && !a->trackerCancel) {
		// The unsigned difference stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
		// gives 0x20, which is 32 ms.
		if (GetTickCount() - start >= (uint32_t)errorTrackerReceiptWaitMs() || !linkAlive(link))
			return 0;
		Sleep(1);
		pump();
	}
	return 1;
}

// ---- Error reports ----------------------------------------------------------------------------

static int answerComplete(NetLink *link, int threaded)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	if (!threaded)
		return a->gotDumpFlags || a->gotResponse;
	int both = 0;
	if (!stashMark(linkGetID(link), 0, 0, &both))
		return 1;
	return both;
}

// Sends one report and blocks until it is answered, the link dies or the wait runs out. The return
// value says that the report was handed to a link, not that the tracker answered: only a failed
// connect gives 0. The record is added before the packet goes out, so an answer finds something to
// mark.
static int sendErrorRaw(const char *errorText)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	uint32_t serial = errorTrackerNextSerial();
	errorTrackerResetAnswer();
	NetLink *link = trackerConnect(LINK_NO_COMPRESS | LINK_FORCE_FLUSH, 1);
	if (!link)
		return 0;
	int threaded = errorTrackerThreadingActive();
	if (threaded) {
		ErrorThreadStruct *pThreadStruct = (ErrorThreadStruct *)hkMalloc(sizeof(ErrorThreadStruct));
		memset(pThreadStruct, 0, sizeof(*pThreadStruct));
		int uLinkID = linkGetID(link);
		devassert(stashIntAddPointer(stErrorQueueResults, uLinkID, pThreadStruct, false));
		if (!stashMark(uLinkID, 0, 0, NULL))
			hkFree(pThreadStruct); // not in the table: the link counts as answered
	}
	static PacketTracker *tracker;
	if (!tracker)
		tracker = PacketTrackerFind(__FILE__, __LINE__, "TO_ERRORTRACKER_ERROR");
	Packet *pak = pktCreate_dbg(link, TO_ERRORTRACKER_ERROR, tracker, __FILE__, __LINE__);
	pktPutString(pak, errorText);
	pktPutBits(pak, 32, serial);
	pktSend(&pak);
	pump();
	// The clock starts after the send, and answerHandler moves it forward on status messages, so
	// the total wait can be longer than errorTrackerAnswerWaitMs.
	a->waitStart = GetTickCount();
	while (!answerComplete(link, threaded) && GetTickCount() - a->waitStart < (uint32_t)errorTrackerAnswerWaitMs()) {
		if (!linkAlive(link))
			break; // closed during the wait: no answer will come
		Sleep(1);
		pump();
	}
	if (threaded) {
		// Null here when the disconnect callback has already taken and freed the record.
		ErrorThreadStruct *record = stashRemove(linkGetID(link));
		if (record)
			hkFree(record);
	}
	pump();
	linkFlushAndClose(&link, "errorTrackerSendErrorRaw");
	a->gotDumpFlags = 0;
	a->gotResponse = 0;
	return 1;
}

static int sendErrorScreenshot(const char *errorText, const void *image, int imageSize)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	errorTrackerResetAnswer();
	NetLink *link = trackerConnect(LINK_NO_COMPRESS | LINK_FORCE_FLUSH, 1);
	if (!link)
		return 0;
	Packet *pak = pktCreate(link, TO_ERRORTRACKER_ERROR);
	pktPutString(pak, errorText);
	pktPutBytes(pak, imageSize, image);
	pktSend(&pak);
	pump();
	a->waitStart = GetTickCount();
	// Unlike sendErrorRaw, this waits for both answers and uses the shared flags alone, with no
	// record in the link table.
	while (!(a->gotDumpFlags && a->gotResponse) &&
		   GetTickCount() - a->waitStart < (uint32_t)errorTrackerAnswerWaitMs()) {
		if (!linkAlive(link))
			break;
		Sleep(1);
		pump();
	}
	pump();
	linkFlushAndClose(&link, "errorTrackerSendErrorPlusScreenshot");
	a->gotDumpFlags = 0;
	a->gotResponse = 0;
	return 1;
}

// Returns a new struct that the caller has to destroy, or null for an empty or unparsable text.
// The image fields are cleared after parsing, so they hold nothing whatever the text contained.
static ErrorData *getErrorData(Packet *pak)
{
	const char *text = pktGetStringTemp(pak);
	if (!text || !text[0])
		return NULL;
	ErrorData *error = (ErrorData *)StructCreate(parse_ErrorData);
	if (!ParserReadText(text, parse_ErrorData, error, 0, NULL, __FUNCTION__, __LINE__)) {
		StructDestroy(parse_ErrorData, error);
		return NULL;
	}
	error->pImageData = NULL;
	error->uImageSize = 0;
	return error;
}

static void putErrorData(Packet *pak, ErrorData *error)
{
	char *text = NULL;
	estrReserveCapacity(&text, 2048);
	ParserWriteText(&text, parse_ErrorData, error, 0, 0, 0, 0, 0, NULL);
	pktPutString(pak, text ? text : "");
	estrDestroy(&text);
}

static void writeErrorText(char **estr, ErrorData *error)
{
	ParserWriteText(estr, parse_ErrorData, error, 0, 0, 0, 0, 0, NULL);
}

// ---- The error thread ------------------------------------------------------------------------

enum { ERRORTHREAD_CMD_SEND = 3 };
static WorkerThread *sErrorThread;

// The queue carries the pointer itself, so data points to a char pointer. This side owns the text
// and frees it after the send. The thread lock is held across the whole send, including its wait
// for an answer, so a second sender that takes the lock waits that long.
static void errorThreadSend(void *userData, void *data, WTCmdPacket *packet)
{
	(void)userData, (void)packet;
	char *text = *(char **)data;
	errorTrackerThreadLock();
	errorTrackerSendErrorRaw(text);
	errorTrackerThreadUnlock();
	hkFree(text);
}

static int queueError(const char *text)
{
	// The thread is made on the first queued report, and its handler is registered before it
	// starts, so no command can arrive without one.
	if (!sErrorThread) {
		sErrorThread = wtCreate(256, 2, NULL, "errorThread", 0);
		wtRegisterCmdDispatch(sErrorThread, ERRORTHREAD_CMD_SEND, errorThreadSend);
		wtSetThreaded(sErrorThread, 1, 0, 0);
		wtStart(sErrorThread, 0);
	}
	// The caller's text may be gone by the time the thread runs, so a copy travels. Once queued it
	// belongs to errorThreadSend; if queueing fails it is freed here.
	char *copy = strdup(text);
	if (!wtQueueCmd(sErrorThread, ERRORTHREAD_CMD_SEND, &copy, sizeof(copy)))
		hkFree(copy);
	return 1;
}

// ---- The deflate stream and loop --------------------------------------------------------------

static voidpf zAlloc(voidpf opaque, uInt items, uInt size)
{
	(void)opaque;
	return hkMalloc((size_t)items * size);
}

static void zFree(voidpf opaque, voidpf address)
{
	(void)opaque;
	hkFree(address);
}

static int deflateStart(z_stream *z)
{
	memset(z, 0, sizeof(*z));
	z->zalloc = zAlloc;
	z->zfree = zFree;
	// Level 1 is the fastest compression. The 31 is zlib's 15 for the largest window plus 16 for a
	// gzip header and trailer. Returns nonzero on success, the reverse of zlib's own Z_OK, which
	// is 0.
	return deflateInit2(z, 1, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Measures by seeking to the end, then puts the position back so that reading starts where it was.
// An end position of zero or below gives 0.
static size_t fileLength(FileWrapper *fw)
{
	int64_t here = x_ftell(fw);
	x_fseek(fw, 0, SEEK_END);
	int64_t end = x_ftell(fw);
	x_fseek(fw, here, SEEK_SET);
	return end > 0 ? (size_t)end : 0;
}

static void sendChunk(NetLink *link, int cmd, const void *bytes, int length, uint32_t total)
{
	Packet *pak = pktCreate(link, cmd);
	pktPutBits(pak, 32, (uint32_t)length);
	pktPutBits(pak, 32, total);
	pktPutBytes(pak, length, bytes);
	pktSend(&pak);
}

// Streams the file through the deflate stream as data packets of cmd.
// Returns 0, or 7, 8, 9 or 11.
static int deflateLoop(NetLink *link, z_stream *z, FileWrapper *fw, size_t size, int cmd)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	size_t bytesRead = 0;
	int finishing = 0;
	z->next_out = sDeflateOut;
	z->avail_out = UPLOAD_CHUNK;
	z->avail_in = 0;
	errorTrackerUploadStarted(size);
	while (!CancelDump && !a->trackerCancel) {
		errorProgressDlgPump();
		if (!linkAlive(link))
			return ERRORTRACKER_LINK_DROPPED;
		pump();
		if (!z->avail_in && !finishing) {
			size_t n = x_fread(sDeflateIn, 1, UPLOAD_CHUNK, fw);
			bytesRead += n;
			errorTrackerUploadUpdated(bytesRead);
			if (!n)
				finishing = 1;
			z->next_in = sDeflateIn;
			z->avail_in = (uInt)n;
		}
		// Has to come before deflate, which cannot progress without output room and would return
		// an error. The total counts this packet's bytes too: 16384 for the first full one, 32768
		// for the second.
		if (!z->avail_out) {
			sendChunk(link, cmd, sDeflateOut, UPLOAD_CHUNK, (uint32_t)z->total_out);
			errorProgressDlgReport(bytesRead, size);
			z->next_out = sDeflateOut;
			z->avail_out = UPLOAD_CHUNK;
		}
		int ret = deflate(z, finishing ? Z_FINISH : Z_NO_FLUSH);
		if (ret == Z_STREAM_END) {
			// The last packet holds what remains in the buffer, so it can be shorter than
			// UPLOAD_CHUNK.
			int left = UPLOAD_CHUNK - (int)z->avail_out;
			if (left)
				sendChunk(link, cmd, sDeflateOut, left, (uint32_t)z->total_out);
			return ERRORTRACKER_SUCCESS;
		}
		if (ret != Z_OK)
			return ERRORTRACKER_DEFLATE_ERROR;
	}
	// The user's cancel wins when both are set, and it is the one for which sendDumpBody tells the
	// tracker.
	return CancelDump ? ERRORTRACKER_USER_CANCELLED : ERRORTRACKER_SEND_CANCELLED;
}

// ---- Uploads ---------------------------------------------------------------------------------

static int sDumpSending, sDescriptionOnlySending, sDescriptionUpdateSending, sMemorySending, sFileSending;

static int sendDumpBody(const char *progressText, const char *description, const char *extraString, int which)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	if (!which)
		which = 3;
	int flags = a->dumpFlags;
	const char *path;
	// The full dump goes only if the tracker asked for it and the caller allows it. Otherwise the
	// mini dump goes, if the tracker asked for it or which is exactly 1, and the flags are
	// rewritten to match. Tracker flags 0x3 with which 0 (taken as 3) send the full dump with
	// flags 0xB; with which 1 they send the mini dump with flags 0x9.
	if (flags & 0x2 && which & 0x2)
		path = getFullDumpPathUTF8();
	else if (flags & 0x1 || which == 1) {
		path = getMiniDumpPathUTF8();
		flags = (flags & ~0x2) | 0x1;
	} else
		return ERRORTRACKER_NOTHING_TO_SEND;
	flags |= 0x8;
	if (!path || !path[0] || !fileExistsEx(path, 1))
		return ERRORTRACKER_NO_DUMP_FILE;
	NetLink *link = trackerConnect(LINK_NO_COMPRESS, 0);
	if (!link)
		return ERRORTRACKER_CONNECT_TIMEOUT;
	FileWrapper *fw = x_fopen(path, "rb");
	if (!fw) {
		linkRemove_wReason(&link, "errorTrackerSendDumpInternal");
		return ERRORTRACKER_CANNOT_OPEN_DUMP;
	}
	linkSetFlushLimit(link, 32768);
	z_stream z;
	if (!deflateStart(&z)) {
		x_fclose(fw);
		linkRemove_wReason(&link, "errorTrackerSendDumpInternal");
		return ERRORTRACKER_DEFLATE_INIT;
	}
	size_t size = fileLength(fw);
	errorProgressDlgCreate(progressText);
	Packet *pak = pktCreate(link, TO_ERRORTRACKER_DUMP_START);
	pktPutBits(pak, 32, (uint32_t)flags);
	// The optional string changes place with the flags: extraString stands before the dump id,
	// description after it. With both bits set only extraString is sent, so a reader must test the
	// bits in the same way.
	if (flags & 0x10)
		pktPutString(pak, extraString ? extraString : "");
	pktPutBits(pak, 32, (uint32_t)a->dumpId);
	if (flags & 0x20 && !(flags & 0x10))
		pktPutString(pak, description ? description : "");
	pktSend(&pak);
	int result = deflateLoop(link, &z, fw, size, TO_ERRORTRACKER_DUMP_DATA);
	if (result == ERRORTRACKER_USER_CANCELLED) {
		pak = pktCreate(link, TO_ERRORTRACKER_DUMP_CANCELLED);
		pktPutBits(pak, 32, (uint32_t)a->dumpId);
		pktSend(&pak);
		linkFlush(link); // out before the link is removed
	}
	uint32_t compressed = (uint32_t)z.total_out;
	x_fclose(fw);
	deflateEnd(&z);
	errorProgressDlgDestroy();
	if (result) {
		pump();
		linkRemove_wReason(&link, "errorTrackerSendDumpInternal");
		return result;
	}
	pak = pktCreate(link, TO_ERRORTRACKER_DUMP_END);
	pktPutBits(pak, 32, compressed);
	pktPutBits(pak, 32, (uint32_t)a->dumpId);
	pktPutBits(pak, 32, (uint32_t)size);
	pktSend(&pak);
	linkFlush(link);
	pump();
	if (!waitForReceipt(link))
		result = ERRORTRACKER_NO_RECEIPT;
	pump();
	// Cleared so that a receipt for this dump cannot end the wait of a later upload at once.
	a->gotReceipt = 0;
	linkFlushAndClose(&link, "errorTrackerSendDumpInternal");
	return result;
}

static int sendDump(const char *progressText, const char *description, const char *extraString, int which)
{
	if (sDumpSending) {
		printf_timed("ERROR: errorTrackerSendDump(): Already inside this function! (recursive)\n");
		return ERRORTRACKER_RECURSIVE;
	}
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	errorProgressDlgClearCancel();
	a->trackerCancel = 0;
	// Stops a nested call, for instance one made while the body pumps the dialog or the comm. The
	// flag is cleared here and not in the body, so every early return there is covered.
	sDumpSending = 1;
	int result = sendDumpBody(progressText, description, extraString, which);
	sDumpSending = 0;
	return result;
}

static void sendDescription(const char *description, int update)
{
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	int *guard = update ? &sDescriptionUpdateSending : &sDescriptionOnlySending;
	if (*guard) {
		printf_timed("ERROR: errorTrackerSendDump(): Already inside this function! (recursive)\n");
		return;
	}
	// An update needs the unique id from an earlier dump-flags answer and a text to send. The
	// description-only form has no such test and sends an empty string for a null one.
	if (update && (!a->uniqueId || !description || !description[0]))
		return;
	*guard = 1;
	NetLink *link = trackerConnect(LINK_NO_COMPRESS, 0);
	if (link) {
		a->gotReceipt = 0;
		Packet *pak;
		if (update) {
			pak = pktCreate(link, TO_ERRORTRACKER_DESCRIPTION_UPDATE);
			pktPutBits(pak, 32, (uint32_t)a->uniqueId);
			pktPutBits(pak, 32, (uint32_t)a->dumpIndex);
		} else {
			pak = pktCreate(link, TO_ERRORTRACKER_DESCRIPTION_ONLY);
			pktPutBits(pak, 32, (uint32_t)a->dumpFlags);
			pktPutBits(pak, 32, (uint32_t)a->dumpId);
		}
		pktPutString(pak, description ? description : "");
		pktSend(&pak);
		linkFlush(link);
		waitForReceipt(link);
		a->gotReceipt = 0;
		linkFlushAndClose(
			&link, update ? "errorTrackerSendDumpDescriptionUpdate" : "errorTrackerSendDumpDescriptionOnly");
	}
	*guard = 0;
}

static void sendMemoryDump(int uniqueId, const char *text, int length)
{
	if (sMemorySending) {
		printf_timed("ERROR: errorTrackerSendMemoryDump(): Already inside this function! (recursive)\n");
		return;
	}
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	// A negative length or a null text becomes an empty dump: the start and end packets still go
	// out, with no data between them.
	if (length < 0 || !text)
		length = 0;
	sMemorySending = 1;
	NetLink *link = trackerConnect(LINK_NO_COMPRESS | LINK_FORCE_FLUSH, 0);
	if (link) {
		a->gotReceipt = 0;
		Packet *pak = pktCreate(link, TO_ERRORTRACKER_MEMORY_START);
		pktPutBits(pak, 32, (uint32_t)length);
		pktPutBits(pak, 32, (uint32_t)uniqueId);
		pktSend(&pak);
		for (int sent = 0; sent < length;) {
			if (!linkAlive(link)) {
				printf_timed("errorTrackerSendDump(): Bailing out, socket went away\n");
				break;
			}
			int n = length - sent < UPLOAD_CHUNK ? length - sent : UPLOAD_CHUNK;
			// Sent uncompressed, with the running total after this piece. A text of 40000 bytes
			// gives totals of 16384, 32768 and 40000.
			sendChunk(link, TO_ERRORTRACKER_MEMORY_DATA, text + sent, n, (uint32_t)(sent + n));
			sent += n;
		}
		pak = pktCreate(link, TO_ERRORTRACKER_MEMORY_END);
		pktPutBits(pak, 32, (uint32_t)length);
		pktPutBits(pak, 32, (uint32_t)uniqueId);
		pktSend(&pak);
		linkFlush(link);
		waitForReceipt(link);
		linkFlushAndClose(&link, "errorTrackerSendMemoryDump");
	}
	sMemorySending = 0;
}

static void sendGenericFile(int uniqueId, ErrorFileType type, const char *path, void *structptr, ParseTable *table)
{
	if (sFileSending) {
		printf_timed(
			"ERROR: errorTrackerSendGenericFile(): Already inside a dump/file sending function! (recursive)\n");
		return;
	}
	ErrorTrackerAnswer *a = errorTrackerAnswer();
	// Opened before the guard is set and before connecting, so a missing file costs no connection.
	// From here on each branch has to close it.
	FileWrapper *fw = path && path[0] ? x_fopen(path, "rb") : NULL;
	if (!fw)
		return;
	sFileSending = 1;
	errorProgressDlgClearCancel();
	a->trackerCancel = 0;
	NetLink *link = trackerConnect(LINK_NO_COMPRESS | LINK_FORCE_FLUSH, 0);
	z_stream z;
	if (!link) {
		x_fclose(fw);
	} else if (!deflateStart(&z)) {
		x_fclose(fw);
		linkRemove_wReason(&link, "errorTrackerSendGenericFile");
	} else {
		size_t size = fileLength(fw);
		a->gotReceipt = 0;
		Packet *pak = pktCreate(link, TO_ERRORTRACKER_FILE_START);
		pktPutBits(pak, 32, (uint32_t)type);
		pktPutBits(pak, 32, (uint32_t)size);
		pktSend(&pak);
		int result = deflateLoop(link, &z, fw, size, TO_ERRORTRACKER_FILE_DATA);
		uint32_t compressed = (uint32_t)z.total_out;
		x_fclose(fw);
		deflateEnd(&z);
		// A failed or cancelled upload just drops the link; no cancel packet is sent, unlike for
		// dumps.
		if (result) {
			pump();
			linkRemove_wReason(&link, "errorTrackerSendGenericFile");
		} else {
			pak = pktCreate(link, TO_ERRORTRACKER_FILE_END);
			pktPutBits(pak, 32, compressed);
			pktPutBits(pak, 32, (uint32_t)uniqueId);
			pktPutBits(pak, 32, (uint32_t)size);
			// The struct is the last thing in the packet and goes out only when both it and its
			// table were given.
			if (structptr && table)
				pktSendStruct(pak, table, structptr);
			pktSend(&pak);
			linkFlush(link);
			waitForReceipt(link);
			a->gotReceipt = 0;
			linkFlushAndClose(&link, "errorTrackerSendGenericFile");
		}
	}
	sFileSending = 0;
}

// ---- Installation ------------------------------------------------------------------------------

// ---- Errorf reports ------------------------------------------------------------------------

// The reporting thread's stack, walked under the error layer's reportErrorCS.
static char sStackText[ERRORTRACKER_STACK_TEXT_SIZE];
static char sStackReport[STACKWALK_REPORT_SIZE];
static_assert(STACKWALK_REPORT_SIZE <= ERRORTRACKER_STACK_TEXT_SIZE, "the address text fits its limit");

// A build that source control does not know (or knows to be out of date)
// and that is over a day old reports nothing: its errors are likely fixed.
// A change time that cannot be read proves nothing.
static int executableIsStale(const char *exe)
{
	// An author answer without "do not have" settles it: the build is not stale. A null answer or
	// one with those words leaves the decision to the file's age.
	const char *author = tivvoDLLQueryLastAuthor(exe);
	if (author && !strFindNoCaseConst(author, "do not have"))
		return 0;
	int64_t changed = fileLastChangedUTC(exe);
	if (changed <= 0)
		return 0;
	uint32_t changed2000 = timeGetSecondsSince2000FromTimeT(changed);
	uint32_t now = timeSecondsSince2000Update();
	// The first test keeps the unsigned difference from wrapping when the file's time lies in the
	// future. An age of exactly 86400 seconds still reports; 86401 does not.
	return now > changed2000 && now - changed2000 > 86400;
}

static const char *appGlobalTypeText(void)
{
	GlobalType type = GetAppGlobalType();
	if ((int)type < 0 || (int)type > 150)
		type = (GlobalType)0;
	return GlobalTypeToName(type);
}

// Every kind of record goes out as an ERROR report; the record lends its
// texts for the call.
static int reportErrorf(ErrorMessage *em)
{
	const char *exe = getExecutableName();
	if (executableIsStale(exe))
		return 0;
	uint32_t dataFileTime = 0;
	int hasDataFile = em->filename && em->filename[0];
	if (hasDataFile)
		dataFileTime = fileLastChangedSS2000(em->filename);
	uint32_t mode = superassertGetMode();
	sStackText[0] = 0;
	sStackReport[0] = 0;
	// Mode bit 0x1000 leaves the stack out altogether, and without ForceSendStack both buffers
	// stay empty. They were emptied above because they are static and would still hold the
	// previous report's stack.
	if (!(mode & 0x1000) && em->ForceSendStack)
		stackWalkDumpStackToBuffer(sStackText, sizeof(sStackText), NULL, NULL, NULL, sStackReport);

	ErrorData error;
	memset(&error, 0, sizeof(error));
	error.Type = ERRORDATATYPE_ERROR;
	error.PlatformName = (char *)"PC";
	error.ExecutableName = (char *)exe;
	error.ProductName = (char *)GetProductName();
	error.VersionString = (char *)getBuildVersionText();
	error.ErrorString = em->estrMsg ? em->estrMsg : (char *)"";
	char user[1024];
	const char *account = superassertGetAccountName();
	if (account && account[0])
		errorPrintBuff(user, sizeof(user), "A: %s", account);
	else
		errorPrintBuff(user, sizeof(user), "%s:%s", "W", getUserNameUTF8());
	error.UserWhoGotIt = user;
	error.SourceFile = (char *)em->file;
	error.SourceFileLine = em->line;
	// The symbolized text is preferred when it looks usable; mode bit 0x400 forces the address
	// report instead. With 0x1000 set, StackData stays null from the memset.
	if (!(mode & 0x1000))
		error.StackData = !(mode & 0x400) && stackTextLooksSymbolized(sStackText) ? sStackText : sStackReport;
	if (hasDataFile) {
		error.DataFile = (char *)em->filename;
		error.DataFileModificationTime = (int)dataFileTime;
		if (em->author && em->author[0])
			error.Author = em->author;
	}
	error.ClientCount = errorGetClientCount();
	error.SVNBranch = (char *)GetSVNBranchString();
	error.AppGlobalType = (char *)appGlobalTypeText();
	error.ShardInfoString = (char *)GetShardInfoString();
	error.ProductionMode = isProductionMode() ? 1 : 0;
	// The report carries the trivia: the details go in as "details", and
	// the list stays locked until the record is sent.
	triviaPrintf("details", "%s", em->estrDetails ? em->estrDetails : "");
	TriviaList trivia;
	// Copies the list handle, not the entries, so the record points into the live list while it is
	// being sent.
	trivia.triviaDatas = *triviaLockAndGetList();
	error.TriviaList = &trivia;
	errorTrackerSendError(&error);
	error.TriviaList = NULL;
	triviaUnlock();
	return 1;
}

// The initializers are positional, so their order has to follow the members of
// ErrorTrackerLinkOps.
static const ErrorTrackerLinkOps sOps = {
	sendErrorRaw,
	sendErrorScreenshot,
	sendDump,
	sendDescription,
	sendMemoryDump,
	sendGenericFile,
	getErrorData,
	putErrorData,
	writeErrorText,
	queueError,
	reportErrorf,
};

extern "C" int hkErrorTrackerLinkInstalled;
int hkErrorTrackerLinkInstalled = 1;

// Runs before main, so the operations are in place by the time ordinary start-up code reports an
// error. sOps needs no set-up at run time, as it holds only function addresses.
__attribute__((constructor(102))) static void installErrorTrackerLink(void)
{
	errorTrackerInstallLinkOps(&sOps);
}

NetComm *errorTrackerComm(void)
{
	return clientComm();
}
