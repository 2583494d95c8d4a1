#include <winsock2.h>
#include <windows.h>

#include "BuildScriptingMail.h"

#include <string.h>

#include "earray.h"
#include "error.h"
#include "estring.h"
#include "file.h"
#include "latelink.h"
#include "netsmtp.h"
#include "structmemory.h"

namespace {

char *sServer;

} // namespace

bool BuildScripting_SendEmailThroughSmtpEx(bool html, char **recipients, const char *bodyFile, const char *subject,
	const char *server, char **errorOut)
{
	int len = 0;
	char *body = bodyFile ? (char *)fileAlloc(bodyFile, &len) : NULL;
	if (!body) {
		if (errorOut)
			estrPrintf(errorOut, "Couldn't read e-mail body file %s", bodyFile ? bodyFile : "");
		return false;
	}
	SMTPMessageRequest *request = smtpMessageRequestCreate();
	if (server) {
		StructFreeString(request->server);
		request->server = StructAllocString(server);
	}
	for (int i = 0; i < eaSize(&recipients); i++)
		eaPush(&request->to, StructAllocString(recipients[i]));
	request->subject = StructAllocString(subject ? subject : "");
	request->body = StructAllocStringLen(body, (size_t)len);
	request->html = html;
	request->timeout = 60;
	fileFree(body);
	bool ok = smtpSendMessageRequest(request, errorOut);
	smtpMessageRequestDestroy(request);
	return ok;
}

void BuildScripting_SendEmailThroughSmtp(bool html, char **recipients, const char *bodyFile, const char *subject)
{
	char *error = NULL;
	if (!BuildScripting_SendEmailThroughSmtpEx(html, recipients, bodyFile, subject, sServer, &error))
		Errorf(1, __FILE__, __LINE__, "Couldn't send build-script e-mail \"%s\": %s", subject ? subject : "",
			error ? error : "");
	estrDestroy(&error);
}

void BuildScripting_InstallSmtpEmail(const char *server)
{
	estrDestroy(&sServer);
	if (server)
		estrCopy2(&sServer, server);
	const LateLinkInfo *hook = lateLinkFind("BuildScripting_SendEmail");
	if (hook)
		*hook->impl = (void *)BuildScripting_SendEmailThroughSmtp;
}
