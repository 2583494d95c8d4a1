// Named-pipe client and server on the completion-port wrapper.
#include "namedpipe.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"
#include "timing_profiler.h"
#include "utf8wrappers.h"

#ifndef PIPE_REJECT_REMOTE_CLIENTS
#define PIPE_REJECT_REMOTE_CLIENTS 0x00000008
#endif

namespace {

void pipePath(char (&path)[260], const char *name)
{
	quick_snprintf(path, sizeof(path), (unsigned)-1, "\\\\.\\pipe\\%s", name);
}

// A security descriptor granting access to the creating user only.
struct PipeSecurity {
	SECURITY_ATTRIBUTES sa;
	SECURITY_DESCRIPTOR sd;
	char acl[512];
	char user[256];
	bool ok;
};

bool pipeSecurityInit(PipeSecurity *s)
{
	memset(s, 0, sizeof(*s));
	HANDLE token = NULL;
	if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
		return false;
	DWORD len = 0;
	BOOL got = GetTokenInformation(token, TokenUser, s->user, sizeof(s->user), &len);
	CloseHandle(token);
	if (!got)
		return false;
	PSID sid = ((TOKEN_USER *)s->user)->User.Sid;
	PACL acl = (PACL)s->acl;
	if (!InitializeAcl(acl, sizeof(s->acl), ACL_REVISION) ||
	    !AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid) ||
	    !InitializeSecurityDescriptor(&s->sd, SECURITY_DESCRIPTOR_REVISION) ||
	    !SetSecurityDescriptorDacl(&s->sd, TRUE, acl, FALSE))
		return false;
	s->sa.nLength = sizeof(s->sa);
	s->sa.lpSecurityDescriptor = &s->sd;
	s->sa.bInheritHandle = FALSE;
	return s->ok = true;
}

// ---- client ----

void pcSend(PipeClient *pc, int type, const void *data, uint32_t length)
{
	PipeClientMsg msg = {type, pc, pc->userPointer, data, length};
	pc->msgHandler(&msg);
}

void pcStartRead(PipeClient *pc)
{
	PERFINFO_AUTO_START("ReadFile");
	memset(&pc->readOl, 0, sizeof(pc->readOl));
	BOOL ok = ReadFile(pc->hPipe, pc->readBuffer, sizeof(pc->readBuffer), NULL, &pc->readOl);
	if (ok || GetLastError() == ERROR_IO_PENDING)
		iocpAssociationExpectCompletion(pc->ioca);
	else
		pcDisconnect(pc);
	PERFINFO_AUTO_STOP();
}

void pcMsgHandler(const IOCompletionMsg *msg)
{
	PipeClient *pc = (PipeClient *)msg->userPointer;
	switch (msg->type) {
	case IO_SUCCESS:
		if (msg->overlapped == &pc->readOl) {
			PERFINFO_AUTO_START("pcMsgHandler:DATA_RECEIVED");
			pcSend(pc, PC_DATA_RECEIVED, pc->readBuffer, msg->bytes);
			PERFINFO_AUTO_STOP();
			if (pc->ioca && !pc->flags.waitForAssociationDestroy)
				pcStartRead(pc);
		} else if (msg->overlapped == &pc->writeOl) {
			assertmsg(pc->flags.isWriting, NULL);
			pc->flags.isWriting = 0;
			PERFINFO_AUTO_START("pcMsgHandler:DATA_SENT");
			pcSend(pc, PC_DATA_SENT, pc->writeUserValue, 0);
			PERFINFO_AUTO_STOP();
		} else {
			assertmsg(0, NULL);
		}
		break;
	case IO_FAILED:
		assertmsg(pc->ioca, NULL);
		if (msg->overlapped == &pc->writeOl)
			pc->flags.isWriting = 0;
		pcDisconnect(pc);
		break;
	case IO_DESTROYED:
		assertmsg(pc->flags.waitForAssociationDestroy, NULL);
		pc->flags.waitForAssociationDestroy = 0;
		assertmsg(pc->hPipe, NULL);
		assertmsg(pc->ioca, NULL);
		pc->ioca = NULL;
		CloseHandle(pc->hPipe);
		pc->hPipe = NULL;
		pc->flags.isWriting = 0;
		pcSend(pc, PC_DISCONNECTED, NULL, 0);
		break;
	default:
		break;
	}
}

// ---- server ----

void psSend(PipeServerClient *psc, int type, const char *data, uint32_t length)
{
	PipeServer *ps = psc->server;
	PipeServerMsg msg = {type, ps, ps->userPointer, psc, psc->userPointer, data, length};
	ps->msgHandler(&msg);
}

void psClientIOCompletionMsgHandler(const IOCompletionMsg *msg);
void psWaitForConnectPipe(PipeServerClient *psc);

int psCreateInstance(PipeServer *ps)
{
	if (ps->pscs.connectedCount < eaSize(&ps->pscs.list))
		return 1;
	PipeServerClient *psc = (PipeServerClient *)memTrackCalloc(1, sizeof(*psc), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	psc->server = ps;
	char path[260];
	pipePath(path, ps->name);
	PipeSecurity sec;
	bool secure = pipeSecurityInit(&sec);
	DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
	DWORD pipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE;
	psc->hPipe = CreateNamedPipe_UTF8(path, openMode, pipeMode | PIPE_REJECT_REMOTE_CLIENTS, PIPE_UNLIMITED_INSTANCES,
	                                  100000, 100000, 0, secure ? &sec.sa : NULL);
	if (psc->hPipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_INVALID_PARAMETER)
		psc->hPipe = CreateNamedPipe_UTF8(path, openMode, pipeMode, PIPE_UNLIMITED_INSTANCES, 100000, 100000, 0,
		                                  secure ? &sec.sa : NULL);
	if (psc->hPipe == INVALID_HANDLE_VALUE) {
		memTrackFree(psc, MEMTRACK_BLOCK_ORDINARY);
		return 0;
	}
	eaPush(&ps->pscs.list, psc);
	iocpAssociationCreate(&psc->ioca, ps->iocp, psc->hPipe, psClientIOCompletionMsgHandler, psc);
	psc->flags.pipeNeedsToWaitForConnect = 1;
	psWaitForConnectPipe(psc);
	return 1;
}

void psClientStartRead(PipeServerClient *psc)
{
	PERFINFO_AUTO_START("ReadFile");
	memset(&psc->readBuffer.ol, 0, sizeof(psc->readBuffer.ol));
	BOOL ok = ReadFile(psc->hPipe, psc->readBuffer.buffer, PIPE_MSG_MAX, NULL, &psc->readBuffer.ol);
	if (ok || GetLastError() == ERROR_IO_PENDING) {
		assertmsg(!(psc->flags.isReading), NULL);
		psc->flags.isReading = 1;
		iocpAssociationExpectCompletion(psc->ioca);
	} else {
		psClientDisconnect(psc);
	}
	PERFINFO_AUTO_STOP();
}

void psClientHandleConnect(PipeServerClient *psc)
{
	PERFINFO_AUTO_START_FUNC();
	PipeServer *ps = psc->server;
	assertmsg(!psc->flags.pipeNeedsToWaitForConnect, NULL);
	ps->pscs.connectedCount++;
	psc->connectCount++;
	psc->readCount = 0;
	psc->writeCount = 0;
	psCreateInstance(ps);
	assertmsg(!psc->flags.isWriting, NULL);
	assertmsg(!psc->flags.isReading, NULL);
	psSend(psc, PS_CONNECTED, NULL, 0);
	PERFINFO_AUTO_STOP();
}

void psClientHandleFinishedRead(PipeServerClient *psc, uint32_t bytesTransferred)
{
	PERFINFO_AUTO_START_FUNC();
	psc->readCount++;
	if (bytesTransferred) {
		assertmsg(psc->flags.isReading, NULL);
		psc->flags.isReading = 0;
		assertmsg(bytesTransferred < (sizeof(psc->readBuffer.buffer) / sizeof((psc->readBuffer.buffer)[0])), NULL);
		psc->readBuffer.length = bytesTransferred;
		psc->readBuffer.buffer[bytesTransferred] = 0;
		psSend(psc, PS_DATA_RECEIVED, psc->readBuffer.buffer, bytesTransferred);
	} else {
		// The connect, or an empty message.
		psc->flags.isReading = 0;
	}
	if (psc->flags.isConnected && !psc->flags.pipeNeedsToWaitForConnect)
		psClientStartRead(psc);
	PERFINFO_AUTO_STOP();
}

void psClientHandleFinishedWrite(PipeServerClient *psc)
{
	PERFINFO_AUTO_START_FUNC();
	psc->writeCount++;
	assertmsg(psc->flags.isWriting, NULL);
	psc->flags.isWriting = 0;
	psSend(psc, PS_DATA_SENT, NULL, 0);
	PERFINFO_AUTO_STOP();
}

void psClientHandleFinishedIO(PipeServerClient *psc, OVERLAPPED *ol, uint32_t bytes)
{
	if (!psc->flags.isConnected) {
		psc->flags.isConnected = 1;
		assertmsg(ol == &psc->readBuffer.ol, NULL);
		psClientHandleConnect(psc);
	}
	if (ol == &psc->readBuffer.ol)
		psClientHandleFinishedRead(psc, bytes);
	else if (ol == &psc->writeOl)
		psClientHandleFinishedWrite(psc);
	else
		assertmsg(0, NULL);
}

PipeConnectFunc gPipeConnect = ConnectNamedPipe;

void psWaitForConnectPipe(PipeServerClient *psc)
{
	if (!psc->flags.pipeNeedsToWaitForConnect)
		return;
	psc->flags.pipeNeedsToWaitForConnect = 0;
	PERFINFO_AUTO_START_FUNC();
	assertmsg(!psc->flags.isConnected, NULL);
	memset(&psc->readBuffer.ol, 0, sizeof(psc->readBuffer.ol));
	if (gPipeConnect(psc->hPipe, &psc->readBuffer.ol)) {
		iocpAssociationExpectCompletion(psc->ioca);
	} else {
		DWORD err = GetLastError();
		if (err == ERROR_NO_DATA) {
			psClientDisconnect(psc);
		} else if (err == ERROR_PIPE_CONNECTED) {
			psClientHandleFinishedIO(psc, &psc->readBuffer.ol, 0);
		} else if (err == ERROR_IO_PENDING) {
			iocpAssociationExpectCompletion(psc->ioca);
		} else {
			// One instance's trouble never ends the server: report, drop this
			// connection and wait again at the next poll.
			Errorf(1, __FILE__, __LINE__, "Can't connect on pipe: %d", (int)err);
			DisconnectNamedPipe(psc->hPipe);
			psc->flags.pipeNeedsToWaitForConnect = 1;
			iocpAssociationRequestBeforeCheck(psc->ioca);
		}
	}
	PERFINFO_AUTO_STOP();
}

void psClientIOCompletionMsgHandler(const IOCompletionMsg *msg)
{
	PERFINFO_AUTO_START_FUNC();
	PipeServerClient *psc = (PipeServerClient *)msg->userPointer;
	assertmsg(!psc || psc->ioca == msg->ioca, NULL);
	switch (msg->type) {
	case IO_SUCCESS:
		psClientHandleFinishedIO(psc, msg->overlapped, msg->bytes);
		break;
	case IO_ABORTED:
	case IO_FAILED:
		if (!psc)
			break;
		if (msg->overlapped == &psc->readBuffer.ol) {
			// A failed connect wait has no read flag to clear.
			if (psc->flags.isConnected) {
				assertmsg(psc->flags.isReading, NULL);
				psc->flags.isReading = 0;
			}
		} else if (msg->overlapped == &psc->writeOl) {
			assertmsg(psc->flags.isWriting, NULL);
			psc->flags.isWriting = 0;
		} else {
			assertmsg(0, NULL);
		}
		psClientDisconnect(psc);
		break;
	case IO_DESTROYED:
		if (psc)
			psc->ioca = NULL;
		break;
	case IO_BEFORE_CHECK:
		psWaitForConnectPipe(psc);
		break;
	}
	PERFINFO_AUTO_STOP();
}

} // namespace

void psSetConnectFuncForTest(PipeConnectFunc connect)
{
	gPipeConnect = connect ? connect : ConnectNamedPipe;
}


// ---- client interface ----

int pcCreate(PipeClient **out, void *userPointer, PipeClientMsgHandler msgHandler, IOCompletionPort *iocp)
{
	if (!out || !msgHandler)
		return 0;
	PipeClient *pc = (PipeClient *)memTrackCalloc(1, sizeof(*pc), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	pc->userPointer = userPointer;
	pc->msgHandler = msgHandler;
	pc->iocp = iocp;
	if (!iocp) {
		if (!iocpCreate(&pc->iocp)) {
			pcDestroy(&pc);
			return 0;
		}
		pc->flags.ownsIocp = 1;
	}
	*out = pc;
	return 1;
}

bool pcConnect(PipeClient *pc, const char *name, int msTimeout)
{
	if (!pc)
		return false;
	bool given = name && name[0];
	if ((!given && !(pc->name && pc->name[0])) || pc->flags.waitForAssociationDestroy)
		return false;
	PERFINFO_AUTO_START("pcConnect");
	if (given && (!pc->name || fast_stricmp(pc->name, name))) {
		if (pc->name)
			memTrackFree(pc->name, MEMTRACK_BLOCK_ORDINARY);
		pc->name = strdup(name);
	}
	// Let an open connection finish closing before the record is reused.
	if (pcDisconnect(pc) || pc->hPipe)
		while (pc->hPipe)
			iocpCheck(pc->iocp, 10, 10, NULL);
	char path[260];
	pipePath(path, pc->name);
	if (msTimeout != -1)
		assertmsg(msTimeout < 2147483647, NULL);
	DWORD start = timeGetTimeNonZero();
	for (;;) {
		DWORD wait = NMPWAIT_WAIT_FOREVER;
		if (msTimeout != -1) {
			DWORD spent = timeGetTimeNonZero() - start;
			DWORD left = spent >= (DWORD)msTimeout ? 0 : (DWORD)msTimeout - spent;
			wait = left > 1000 ? 1000 : left;
			if (!wait)
				wait = 1;   // 0 would mean the server's default
		}
		if (!WaitNamedPipe_UTF8(path, wait))
			break;
		HANDLE h = CreateFile_UTF8(path, GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, NULL);
		if (h != INVALID_HANDLE_VALUE) {
			DWORD mode = PIPE_READMODE_MESSAGE;
			SetNamedPipeHandleState(h, &mode, NULL, NULL);
			pc->hPipe = h;
			iocpAssociationCreate(&pc->ioca, pc->iocp, h, pcMsgHandler, pc);
			break;
		}
		DWORD err = GetLastError();
		printf_timed("Pipe open failed (%s): error %d.\n", path, (int)err);
		if (err == ERROR_ACCESS_DENIED)
			break;
		if (msTimeout != -1 && timeGetTimeNonZero() - start >= (DWORD)msTimeout)
			break;
	}
	if (pc->hPipe)
		pcStartRead(pc);
	PERFINFO_AUTO_STOP();
	return pc->hPipe != NULL;
}

bool pcPipeExists(const char *name)
{
	if (!name)
		return false;
	char path[260];
	pipePath(path, name);
	return WaitNamedPipe_UTF8(path, 0) != 0;
}

bool pcIsConnected(const PipeClient *pc)
{
	return pc && pc->hPipe;
}

int pcListen(PipeClient *pc, DWORD timeoutMs)
{
	if (!pc)
		return 0;
	PERFINFO_AUTO_START("pcListen");
	int r = iocpCheck(pc->iocp, timeoutMs, 10, NULL);
	PERFINFO_AUTO_STOP();
	return r;
}

int pcWrite(PipeClient *pc, const void *data, uint32_t length, void *userValue)
{
	if (!pc || !data || !pc->hPipe || !pc->ioca || pc->flags.waitForAssociationDestroy || !length ||
	    length > PIPE_MSG_MAX || pc->flags.isWriting)
		return 0;
	PERFINFO_AUTO_START("pcWrite");
	memcpy(pc->writeBuffer, data, length);
	pc->writeLength = length;
	pc->writeUserValue = userValue;
	memset(&pc->writeOl, 0, sizeof(pc->writeOl));
	PERFINFO_AUTO_START("WriteFile");
	BOOL ok = WriteFile(pc->hPipe, pc->writeBuffer, length, NULL, &pc->writeOl);
	DWORD err = GetLastError();
	PERFINFO_AUTO_STOP();
	int started = 0;
	if (!ok && err != ERROR_IO_PENDING) {
		pcDisconnect(pc);
	} else {
		pc->flags.isWriting = 1;
		iocpAssociationExpectCompletion(pc->ioca);
		started = 1;
	}
	PERFINFO_AUTO_STOP();
	return started;
}

int pcWriteString(PipeClient *pc, const char *text, void *userValue)
{
	return text ? pcWrite(pc, text, (uint32_t)strlen(text), userValue) : 0;
}

bool pcDisconnect(PipeClient *pc)
{
	if (!pc || !pc->hPipe || !pc->ioca || pc->flags.waitForAssociationDestroy)
		return false;
	pc->flags.waitForAssociationDestroy = 1;
	iocpAssociationDestroy(pc->ioca);
	return true;
}

int pcDestroy(PipeClient **ppc)
{
	if (!ppc || !*ppc)
		return 0;
	PipeClient *pc = *ppc;
	pcDisconnect(pc);
	while (pc->hPipe) {
		if (!HK_CHECK(pc->iocp, "pc->iocp", NULL))
			break;
		iocpCheck(pc->iocp, 10, 10, NULL);
	}
	assertmsg(!pc->ioca, NULL);
	if (pc->flags.ownsIocp)
		iocpDestroy(&pc->iocp);
	if (pc->name)
		memTrackFree(pc->name, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(pc, MEMTRACK_BLOCK_ORDINARY);
	*ppc = NULL;
	return 1;
}

// ---- server interface ----

int psCreate(PipeServer **out, const char *name, IOCompletionPort *iocp, void *userPointer, PipeServerMsgHandler msgHandler)
{
	if (!out || !name || !msgHandler)
		return 0;
	PipeServer *ps = (PipeServer *)memTrackCalloc(1, sizeof(*ps), MEMTRACK_BLOCK_ORDINARY, __FILE__, __LINE__);
	ps->name = strdup(name);
	ps->userPointer = userPointer;
	ps->msgHandler = msgHandler;
	ps->iocp = iocp;
	if (!iocp) {
		iocpCreate(&ps->iocp);
		ps->flags.ownsIocp = 1;
	}
	if (!ps->iocp || !psCreateInstance(ps)) {
		psDestroy(&ps);
		return 0;
	}
	*out = ps;
	return 1;
}

int psListen(PipeServer *ps, DWORD timeoutMs)
{
	if (!ps)
		return 0;
	PERFINFO_AUTO_START("psListen");
	int r = iocpCheck(ps->iocp, timeoutMs, 10, NULL);
	PERFINFO_AUTO_STOP();
	return r;
}

int psClientSetUserPointer(PipeServerClient *psc, void *pointer)
{
	if (!psc || !psc->server)
		return 0;
	assertmsg(!psc->userPointer, NULL);
	psc->userPointer = pointer;
	return 1;
}

int psClientWrite(PipeServerClient *psc, const void *data, uint32_t length, void *value)
{
	if (!psc || !data || !psc->hPipe || !psc->flags.isConnected || !length || length > PIPE_MSG_MAX ||
	    psc->flags.isWriting)
		return 0;
	PERFINFO_AUTO_START("psClientWrite");
	memcpy(psc->writeBuffer, data, length);
	psc->writeLength = length;
	memset(&psc->writeOl, 0, sizeof(psc->writeOl));
	PERFINFO_AUTO_START_BLOCKING("WriteFile");
	BOOL ok = WriteFile(psc->hPipe, psc->writeBuffer, length, NULL, &psc->writeOl);
	DWORD err = GetLastError();
	PERFINFO_AUTO_STOP();
	int started = 0;
	if (!ok && err != ERROR_IO_PENDING) {
		psClientDisconnect(psc);
	} else {
		psc->flags.isWriting = 1;
		iocpAssociationExpectCompletion(psc->ioca);
		started = 1;
	}
	PERFINFO_AUTO_STOP();
	return started;
}

int psClientWriteString(PipeServerClient *psc, const char *text, void *value)
{
	return text ? psClientWrite(psc, text, (uint32_t)strlen(text), value) : 0;
}

void psClientDisconnect(PipeServerClient *psc)
{
	if (!psc)
		return;
	PERFINFO_AUTO_START_FUNC();
	if (iocpAssociationIsBusy(psc->ioca)) {
		iocpAssociationCancelIO(psc->ioca);
	} else {
		PERFINFO_AUTO_START("Disconnect");
		PipeServer *ps = psc->server;
		assertmsg(!psc->flags.isReading, NULL);
		assertmsg(!psc->flags.isWriting, NULL);
		DisconnectNamedPipe(psc->hPipe);
		if (psc->flags.isConnected) {
			psc->flags.isConnected = 0;
			psSend(psc, PS_DISCONNECTED, NULL, 0);
			psc->userPointer = NULL;
			assertmsg(ps->pscs.connectedCount, NULL);
			ps->pscs.connectedCount--;
		}
		PERFINFO_AUTO_STOP();
		psc->flags.pipeNeedsToWaitForConnect = 1;
		iocpAssociationRequestBeforeCheck(psc->ioca);
	}
	PERFINFO_AUTO_STOP();
}

int psDestroy(PipeServer **pps)
{
	if (!pps || !*pps)
		return 0;
	PipeServer *ps = *pps;
	while (eaSize(&ps->pscs.list)) {
		PipeServerClient *psc = ps->pscs.list[eaSize(&ps->pscs.list) - 1];
		psClientDisconnect(psc);
		iocpAssociationDestroy(psc->ioca);
		while (psc->ioca)
			iocpCheck(ps->iocp, 0, 10, NULL);
		CloseHandle(psc->hPipe);
		if (psc->flags.isConnected && ps->pscs.connectedCount)
			ps->pscs.connectedCount--;
		eaFindAndRemove(&ps->pscs.list, psc);
		memTrackFree(psc, MEMTRACK_BLOCK_ORDINARY);
	}
	eaDestroy(&ps->pscs.list);
	if (ps->flags.ownsIocp)
		iocpDestroy(&ps->iocp);
	memTrackFree(ps->name, MEMTRACK_BLOCK_ORDINARY);
	memTrackFree(ps, MEMTRACK_BLOCK_ORDINARY);
	*pps = NULL;
	return 1;
}
