// The client of a local continuous-build server.
#include "ContinuousBuilderSupport.h"

#include <windows.h>

#include <stdarg.h>
#include <string.h>

#include "autorun.h"
#include "estring.h"
#include "estringutil.h"
#include "superassert.h"
#include "threadutil.h"
#include "timing.h"
#include "winutil.h"

// Sends build comments, commands and values to a continuous-build server through a table of link
// calls installed from outside. The public senders fill a packet on the stack and hand it to
// cbSend, which adds the stored context name if there is one, takes the lock, makes sure a link is
// up, sends and flushes. Comments go out when either of the two switches is set, while commands
// and values need IsContinuousBuilder. That switch and the context name also shape the arguments
// passed to child processes.
AUTO_MEMBUDGET("EngineMisc");

int IsContinuousBuilder;
AUTO_CMD_INT(IsContinuousBuilder, IsContinuousBuilder) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0);

int SendUpdatesToContinuousBuilder;
AUTO_CMD_INT(SendUpdatesToContinuousBuilder, SendUpdatesToContinuousBuilder) ACMD_FLAGS(0x1e) ACMD_ACCESSLEVEL(0)
	ACMD_COMMENT("send update strings to the CB that is running, but don't do any of the other g_isContinuousBuilder behaviors\n(used for patchclient during prod builds where we want timing info, but aren't really testing patchclient per se)\n");

// The crash handler's options, bound here: its own module lies below the
// start-up markers.
AUTO_CMD_INT(LeaveCrashesUpForever, LeaveCrashesUpForever);
AUTO_CMD_INT(WQCrash, WQCrash);
AUTO_CMD_INT(IgnoreProgrammerMode, IgnoreProgrammerMode);

// All null until CB_SetLinkOps runs, so every call is tested before it is used.
static CBLinkOps sLinkOps;
static char *sContextName; // EString
static CRITICAL_SECTION sCBCriticalSection;
static volatile int32_t sCBCriticalSectionGuard;

// Step 5 makes the lock on a builder; a program that only sends updates
// (SendUpdatesToContinuousBuilder), or sets the variable after step 5, gets
// it here on first use.
static CRITICAL_SECTION *cbLock(void)
{
	// The guard lets one caller initialise the lock, so start-up and a first send can both come
	// through here.
	if (onceGuardBegin(&sCBCriticalSectionGuard)) {
		InitializeCriticalSection(&sCBCriticalSection);
		onceGuardEnd(&sCBCriticalSectionGuard);
	}
	return &sCBCriticalSection;
}

void CB_Startup(void)
{
	if (IsContinuousBuilder)
		cbLock();
}
AUTO_RUN(CB_Startup, 30);

void CB_SetLinkOps(const CBLinkOps *ops)
{
	if (ops)
		sLinkOps = *ops;
	else
		memset(&sLinkOps, 0, sizeof(sLinkOps));
}

int CB_Connect(void)
{
	// An existing link is reused. Otherwise connect may wait up to CB_CONNECT_WAIT_SECONDS, and as
	// cbSend gets here with the lock held, other senders wait as well.
	if (sLinkOps.linkExists && sLinkOps.linkExists())
		return 1;
	if (!sLinkOps.connect)
		return 0;
	return sLinkOps.connect(CB_HOST, CB_PORT, CB_LINK_FLAGS, CB_LINK_FLAGS2, CB_CONNECT_WAIT_SECONDS);
}

AUTO_COMMAND ACMD_EXTERN_C ACMD_COMMANDLINE ACMD_ACCESSLEVEL(0);
void ContextNameOnCB(const char *name)
{
	estrCopy2(&sContextName, name ? name : "");
	printf_timed("CB context name set to: %s\n", sContextName);
}

const char *CB_GetContextName(void) { return sContextName ? sContextName : ""; }

static int hasContextName(void) { return sContextName && sContextName[0]; }

// Under the lock: connect, send, flush. Nothing goes out without a link.
static void cbSend(CBPacketOut *packet)
{
	// strings has room for two, so a caller may fill at most one before this. A comment with a
	// context name gives strings[0] the comment, strings[1] the name and numStrings 2.
	if (hasContextName())
		packet->strings[packet->numStrings++] = sContextName;
	CRITICAL_SECTION *lock = cbLock();
	CS_ENTER_TIMED(lock);
	if (CB_Connect() && sLinkOps.send) {
		sLinkOps.send(packet);
		if (sLinkOps.flush)
			sLinkOps.flush();
	}
	LeaveCriticalSection_timed(lock);
}

void CB_SendComment(int kind, const char *format, ...)
{
	char *comment = NULL;
	va_list ap;
	va_start(ap, format);
	estrConcatfv(&comment, format, ap);
	va_end(ap);

	consoleSetColor(15, -1);
	printf_timed("Build comment: %s\n", comment ? comment : "");
	consoleResetColor();

	if (IsContinuousBuilder || SendUpdatesToContinuousBuilder) {
		// Packet numbers do not follow the kinds in order (0 gives 12, 1 gives 10, 2 gives 11),
		// hence the table. The check below must pass before kind is used as an index.
		static const int kPacketOfKind[3] = {CB_PACKET_COMMENT_KIND0, CB_PACKET_COMMENT_KIND1, CB_PACKET_COMMENT_KIND2};
		if (HK_CHECK(kind >= 0 && kind <= 2, "kind >= 0 && kind <= 2", "CB_SendComment: unknown comment kind")) {
			CBPacketOut packet = {};
			packet.cmd = kPacketOfKind[kind];
			packet.strings[packet.numStrings++] = comment ? comment : "";
			cbSend(&packet);
		}
	}
	// The packet only points at this text, so it has to live until cbSend has returned.
	estrDestroy(&comment);
}

static void cbSendIfBuilder(int cmd, int hasValue, uint32_t value)
{
	// SendUpdatesToContinuousBuilder alone is not enough here, unlike in CB_SendComment.
	if (!IsContinuousBuilder)
		return;
	CBPacketOut packet = {};
	packet.cmd = cmd;
	packet.hasValue = hasValue;
	packet.value = value;
	cbSend(&packet);
}

void CB_SendCommand13(void) { cbSendIfBuilder(CB_PACKET_COMMAND13, 0, 0); }
void CB_SendCommand14(void) { cbSendIfBuilder(CB_PACKET_COMMAND14, 0, 0); }
void CB_SendValue(uint32_t value) { cbSendIfBuilder(CB_PACKET_VALUE, 1, value); }

const char *CB_GetRebuildHint(void)
{
	return IsContinuousBuilder ? " Delete this file from the Continuous Builder to force it to rebuild." : "";
}

const char *CB_GetChildCommandLineArgs(void)
{
	static char *args; // EString
	if (!IsContinuousBuilder)
		return "";
	// Overwrites the text of the previous call. Each piece brings its own spaces at both ends, so
	// pieces can be joined without a separator.
	estrCopy2(&args, " -IsContinuousBuilder ");
	if (LeaveCrashesUpForever)
		estrAppend2(&args, " -LeaveCrashesUpForever ");
	if (hasContextName()) {
		char *escaped = NULL;
		estrEscapeAsIdentifier(&escaped, sContextName);
		estrConcatf(&args, " -SuperEsc ContextNameOnCB %s ", escaped);
		estrDestroy(&escaped);
	}
	return args;
}
