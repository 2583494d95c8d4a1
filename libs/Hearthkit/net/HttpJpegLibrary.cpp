#include "HttpJpegLibrary.h"

#include <string.h>

#include "ControllerLink.h"
#include "estring.h"
#include "file.h"
#include "GlobalTypes.h"
#include "httpxpathsupport.h"
#include "memtrack.h"
#include "netsendthread.h"
#include "packet.h"
#include "quickprintf.h"
#include "stashtable.h"
#include "stringutil.h"
#include "structNet.h"
#include "textparser.h"
#include "url.h"

// Main thread only: the registry and both text buffers are shared by all
// requests.
static StashTable sSources; // source name -> JpegSourceFn; made by the first registration
static char sError[324];

void JpegRegisterSource(const char *name, JpegSourceFn fn)
{
	if (!sSources)
		sSources = stashTableCreateWithStringKeys(16, StashDeepCopyKeys_ReleaseOnRemove);
	stashAddPointer(sSources, name, (void *)fn, true);
}

void JpegRequest(const char *name, UrlArgumentList *args, JpegResultFn done, void *userData)
{
	if (!sSources) {
		done(NULL, 0, 0, "JPEG system uninitialized", userData);
		return;
	}
	const char *under = name ? strchr(name, '_') : NULL;
	if (!under) {
		quick_sprintf(sError, sizeof(sError), "Bad syntax in JPEG name %s", name ? name : "");
		done(NULL, 0, 0, sError, userData);
		return;
	}
	char *source = NULL;
	estrConcat(&source, name, (int)(under - name));
	void *fn = NULL;
	bool found = stashFindPointer(sSources, source, &fn);
	estrDestroy(&source);
	if (!found || !fn) {
		quick_sprintf(sError, sizeof(sError), "Unrecognized JPEG name %s", name);
		done(NULL, 0, 0, sError, userData);
		return;
	}
	((JpegSourceFn)fn)(under + 1, args, done, userData);
}

void MakeFileJpegName(char **out, const char *path)
{
	estrPrintf(out, "%s_%d_FILE_%s", GlobalTypeToName(GetAppGlobalType()), (int)GetAppGlobalID(), path);
}

static void fileSource(const char *rest, UrlArgumentList *args, JpegResultFn done, void *userData)
{
	(void)args;
	if (!strEndsWith(rest, ".jpg")) {
		quick_sprintf(sError, sizeof(sError), "Invalid filename while opening %s... file doesn't end in .jpg", rest);
		done(NULL, 0, 0, sError, userData);
		return;
	}
	int length = 0;
	char *bytes = (char *)fileAlloc_dbg(rest, &length, __FILE__, __LINE__);
	if (!bytes) {
		quick_sprintf(sError, sizeof(sError), "Couldn't open file %s", rest);
		done(NULL, 0, 0, sError, userData);
		return;
	}
	done(bytes, length, 0, NULL, userData);
	fileFree(bytes);
}

void JpegLibraryInit(void)
{
	JpegRegisterSource("FILE", fileSource);
}
AUTO_RUN(JpegLibraryInit, 165);

// A controller request waiting for its image.
typedef struct JpegControllerRequest {
	uint32_t word1;
	uint32_t word2;
	NetLink *link;
} JpegControllerRequest;

static void SendMonitoringJpegToController(const char *bytes, int count, int extra, const char *error, void *userData)
{
	JpegControllerRequest *req = (JpegControllerRequest *)userData;
	Packet *pak = pktCreate(req->link, TO_CONTROLLER_HERE_IS_REQUESTED_MONITORING_JPEG);
	pktPutBits(pak, 32, req->word1);
	pktPutBitsPacked(pak, req->word2);
	pktPutBits(pak, 32, (uint32_t)count);
	if (count) {
		pktPutBytes(pak, count, bytes);
		pktPutBits(pak, 32, (uint32_t)extra);
	} else
		pktPutString(pak, error ? error : "");
	pktSend(&pak);
	hkFree(req);
}

void HandleMonitoringJpegRequestFromController(Packet *pak, NetLink *link)
{
	JpegControllerRequest *req = (JpegControllerRequest *)hkCalloc(1, sizeof(*req));
	req->word1 = pktGetBits(pak, 32);
	req->word2 = pktGetBitsPacked(pak);
	req->link = link;
	char *name = NULL;
	estrCopy2(&name, pktGetStringTemp(pak));
	UrlArgumentList *args = (UrlArgumentList *)StructCreate(parse_UrlArgumentList);
	ParserRecv(parse_UrlArgumentList, pak, args, 0);
	JpegRequest(name, args, SendMonitoringJpegToController, req);
	StructDestroy(parse_UrlArgumentList, args);
	estrDestroy(&name);
}

AUTO_COMMAND ACMD_ACCESSLEVEL(9) ACMD_EXTERN_C;
char *GetEntityHTMLHeader(const char *pKeyString)
{
	static char *sHeader;
	estrClear(&sHeader);
	GlobalType type = XPathSupport_GetServerType();
	if (type == GLOBALTYPE_GAMESERVER)
		estrPrintf(&sHeader,
			"<a href=\"/viewimage?imageName=%s_%u_SCREENSHOT_%s.jpg\" target=\"_blank\">Screenshot</a>",
			GlobalTypeToName(type), (unsigned)XPathSupport_GetContainerID(), pKeyString ? pKeyString : "");
	return sHeader ? sHeader : (char *)"";
}
