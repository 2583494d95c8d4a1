// The build-script engine's e-mail through the SMTP client: the engine
// hands its host a body file, a recipient list and a subject
// (BuildScripting_SendEmail); a host that mails through a relay installs
// BuildScripting_SendEmailThroughSmtp as that call.
//
// Threads: the thread that ticks the build scripts; the message is sent
// synchronously.
#pragma once

#include <stdbool.h>

#ifdef __cplusplus
extern "C" {
#endif

// Sends the body file's text to the recipients (an EArray of addresses)
// through the relay (null: the MailServer setting), as HTML when html is
// set; false with the reason in *errorOut (an EString, may be null).
bool BuildScripting_SendEmailThroughSmtpEx(bool html, char **recipients, const char *bodyFile, const char *subject,
	const char *server, char **errorOut);
// The form of BuildScripting_SendEmail: the relay given at installation, a
// failure reported as an error.
void BuildScripting_SendEmailThroughSmtp(bool html, char **recipients, const char *bodyFile, const char *subject);
// Makes BuildScripting_SendEmailThroughSmtp the engine's e-mail call, with
// the relay (null: the MailServer setting).
void BuildScripting_InstallSmtpEmail(const char *server);

#ifdef __cplusplus
}
#endif
