// The client's side of the reporter-tracker check (errortracker_interop.py):
// runs the Razir Oderure client against the local reporter-tracker peer on
// this machine, one step per argument, and prints one line per step:
//   port:N host:H waits:ANSWER_MS:RECEIPT_MS threading:0|1
//   report:DATAFILE       errorTrackerSendError of the fixture record with
//                         that data file ("-" for none); prints
//                         "report SENT UID FLAGS DUMPID INDEX CODE TEXTLEN MS"
//   mini:PATH full:PATH   the library's dump names
//   dump:WHICH[:DESC]     errorTrackerSendDump; "dump RESULT TEXT"
//   dumpextra:WHICH:EXTRA errorTrackerSendDumpInternal with an extra string
//   memory:LEN            a memory report of LEN bytes; "memory MS"
//   file:PATH             a generic file (Xperf) with an ErrorXperfData
//   descupdate:TEXT desconly:TEXT   the descriptions ("" allowed)
//   cancel:N              the user cancels after N update calls
//   recurse               the next upload calls errorTrackerSendDump from
//                         its start callback
//   result:CODE           errorTrackerResultText
//   sleep:MS              waits (the error thread sends meanwhile)
//   answer                prints "answer UID FLAGS CODE" of the last report
//   errorf:TEXT           a reported Errorf through the error layer's road;
//                         prints "errorf SENT" and the record's formatted
//                         text as "text LINE" lines
//   errorfreports:0|1     errorTrackerSetErrorfReports
//   account:NAME          superassertSetAccountName ("-" clears)
//   trivia:KEY=VALUE      triviaPrintf
//   details:TEXT          ErrorDetailsf for the next Errorf
#include <winsock2.h>
#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "error.h"
#include "errornet_h_ast.h"
#include "errorprogressdlg.h"
#include "errortracker.h"
#include "quickprintf.h"
#include "sock.h"
#include "superassert.h"
#include "superassertdumps.h"
#include "trivia.h"

extern "C" void hearthkitDoAutoRuns(void);

namespace {

void sayText(const std::string &text)
{
	DWORD w;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), (DWORD)text.size(), &w, NULL);
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &w, NULL);
}

std::string fmt(const char *format, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0, int f = 0, int g = 0,
	int h = 0)
{
	char line[512];
	quick_sprintf(line, sizeof(line), format, a, b, c, d, e, f, g, h);
	return line;
}

int sCancelAfter = -1;
int sUpdates;
bool sRecurse;
int sRecursedResult = -1;

void onStart(size_t total)
{
	(void)total;
	sUpdates = 0;
	if (sRecurse) {
		sRecurse = false;
		sRecursedResult = errorTrackerSendDump("again", "", 1);
	}
}

void onUpdate(size_t done)
{
	(void)done;
	if (++sUpdates == sCancelAfter)
		errorProgressDlgCancel();
}

// The fixture record: texts that need each quoting form of the struct text.
void fillRecord(ErrorData *e, const char *dataFile)
{
	memset(e, 0, sizeof(*e));
	e->Type = ERRORDATATYPE_CRASH;
	e->PlatformName = (char *)"PC";
	e->ExecutableName = (char *)"C:\\Game Dir\\GameClient.exe";
	e->ProductName = (char *)"Veldane";
	e->VersionString = (char *)"1.2.3 (build 45)";
	e->ErrorString = (char *)"Crash at \"main\"\nsecond line & more > less \\ end";
	e->UserWhoGotIt = (char *)"tester";
	e->SourceFile = (char *)"src/main.cpp";
	e->SourceFileLine = 321;
	e->DataFile = (char *)dataFile;
	e->Author = (char *)"designer";
	e->ClientCount = 7;
	e->Trivia = (char *)"key1 value1\r\nkey2 value2";
	e->ProductionMode = 1;
	e->StackData = (char *)"main() Line: 321";
	e->SVNBranch = (char *)"trunk";
	e->uWQPId = 4242;
}

struct ErrorfSeen {
	int sent = -1;
	std::string text;
};

void keepErrorf(ErrorMessage *em, void *user)
{
	ErrorfSeen *seen = (ErrorfSeen *)user;
	seen->text = errorFormatErrorMessage(em);
	seen->sent = em->sent;
}

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	// It looks for no data directories: its errors are not premature.
	errorAssumeFileSystemReady(1);
	sockStart();
	setErrorTracker("127.0.0.1");
	errorTrackerSetThreading(0);
	errorTrackerSetProgressCallbacks(onStart, onUpdate);
	for (int i = 1; i < argc; i++) {
		std::string arg = argv[i];
		size_t colon = arg.find(':');
		std::string cmd = arg.substr(0, colon);
		std::string rest = colon == std::string::npos ? "" : arg.substr(colon + 1);
		if (cmd == "port")
			errorTrackerSetPort(atoi(rest.c_str()));
		else if (cmd == "host")
			setErrorTracker(rest.c_str());
		else if (cmd == "waits") {
			size_t c2 = rest.find(':');
			errorTrackerSetWaitTimes(atoi(rest.c_str()), atoi(rest.substr(c2 + 1).c_str()));
		} else if (cmd == "threading")
			errorTrackerSetThreading(atoi(rest.c_str()));
		else if (cmd == "report") {
			ErrorData e;
			fillRecord(&e, rest == "-" ? NULL : rest.c_str());
			DWORD t0 = GetTickCount();
			int sent = errorTrackerSendError(&e);
			int ms = (int)(GetTickCount() - t0);
			sayText(fmt("report %d %d %d %d %d %d %d", sent, errorTrackerGetUniqueID(), errorTrackerGetDumpFlags(),
				errorTrackerGetDumpIndex(), errorTrackerGetResponseCode(), (int)strlen(errorTrackerGetResponseText()),
				ms));
			sayText(std::string("responsetext ") + std::string(errorTrackerGetResponseText()).substr(0, 40));
		} else if (cmd == "mini")
			superassertSetMiniDumpName(rest.c_str());
		else if (cmd == "full")
			superassertSetFullDumpName(rest.c_str());
		else if (cmd == "dump" || cmd == "dumpextra") {
			size_t c2 = rest.find(':');
			int which = atoi(rest.c_str());
			std::string more = c2 == std::string::npos ? "" : rest.substr(c2 + 1);
			int r = cmd == "dump" ? errorTrackerSendDump("progress", more.c_str(), which)
								  : errorTrackerSendDumpInternal("progress", "desc", more.c_str(), which);
			sayText(fmt("dump %d ", r) + errorTrackerResultText(r));
			if (sRecursedResult >= 0)
				sayText(fmt("recursed %d", sRecursedResult));
			sRecursedResult = -1;
			sCancelAfter = -1;
		} else if (cmd == "memory") {
			int len = atoi(rest.c_str());
			std::string text(len, 'm');
			for (int k = 0; k < len; k++)
				text[k] = (char)('a' + (k * 7 + k / 26) % 26);
			DWORD t0 = GetTickCount();
			errorTrackerSendMemoryDump(errorTrackerGetUniqueID(), text.data(), len);
			sayText(fmt("memory %d", (int)(GetTickCount() - t0)));
		} else if (cmd == "file") {
			ErrorXperfData x = {(char *)"trace.etl"};
			errorTrackerSendGenericFile(errorTrackerGetUniqueID(), ErrorFileType_Xperf, rest.c_str(), &x,
				parse_ErrorXperfData);
			sayText("file done");
		} else if (cmd == "descupdate") {
			errorTrackerSendDumpDescriptionUpdate(rest.c_str());
			sayText("descupdate done");
		} else if (cmd == "desconly") {
			errorTrackerSendDumpDescriptionOnly(rest.c_str());
			sayText("desconly done");
		} else if (cmd == "errorf") {
			ErrorfSeen seen;
			errorfPushCallback(keepErrorf, &seen);
			Errorf(1, "interop_errorf.c", 42, "%s", rest.c_str());
			errorfPopCallback();
			sayText(fmt("errorf %d", seen.sent));
			size_t start = 0;
			while (start <= seen.text.size()) {
				size_t nl = seen.text.find('\n', start);
				if (nl == std::string::npos)
					nl = seen.text.size();
				sayText("text " + seen.text.substr(start, nl - start));
				start = nl + 1;
			}
		} else if (cmd == "errorfreports")
			errorTrackerSetErrorfReports(atoi(rest.c_str()));
		else if (cmd == "account")
			superassertSetAccountName(rest == "-" ? "" : rest.c_str());
		else if (cmd == "trivia") {
			size_t eq = rest.find('=');
			triviaPrintf(rest.substr(0, eq).c_str(), "%s", eq == std::string::npos ? "" : rest.substr(eq + 1).c_str());
		} else if (cmd == "details")
			ErrorDetailsf("%s", rest.c_str());
		else if (cmd == "sleep")
			Sleep((DWORD)atoi(rest.c_str()));
		else if (cmd == "answer")
			sayText(fmt("answer %d %d %d", errorTrackerGetUniqueID(), errorTrackerGetDumpFlags(),
				errorTrackerGetResponseCode()));
		else if (cmd == "cancel")
			sCancelAfter = atoi(rest.c_str());
		else if (cmd == "recurse")
			sRecurse = true;
		else if (cmd == "result") {
			int code = atoi(rest.c_str());
			sayText(fmt("result %d ", code) + errorTrackerResultText(code));
		} else {
			sayText("unknown step " + arg);
			return 2;
		}
	}
	sayText("end");
	return 0;
}
