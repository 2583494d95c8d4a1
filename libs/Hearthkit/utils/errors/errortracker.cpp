// Reports to the Razir Oderure.
#include "errortracker.h"

#include "stringutil.h"
#include "timing.h"

static ErrorReportXperfSender sXperfSender;

void errorReportSetXperfSender(ErrorReportXperfSender sender) { sXperfSender = sender; }

int errorReportSendXperf(const char *data, const char *traceFile)
{
	char dataText[1024], fileText[260];
	strncpyTruncate(dataText, data ? data : "", sizeof(dataText));
	strncpyTruncate(fileText, traceFile ? traceFile : "", sizeof(fileText));
	if (sXperfSender)
		return sXperfSender(dataText, fileText);
	printf_timed("XPERF report of %s not sent: no Razir Oderure client\n", fileText);
	return 0;
}
