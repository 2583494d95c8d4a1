// Whole-library contract driver: runs the library's start-up as a program
// does, then dumps the contract of everything registered or verifies one,
// through the two registered commands. The check mode runs the verification
// in a second process and judges what it reported.
//
//   contractdriver dump <contract>             DumpAllContracts; 0 when written
//   contractdriver verify <contract> <output>  VerifyCommandAndStructContractAndQuit
//                                              (ends the process with -1)
//   contractdriver check <contract> <output>   verify in a child; 0 when the
//                                              child ended with -1 and reported
//                                              no difference
//
// Everything the library prints goes to standard output; an assertion or an
// error report prints a line starting "contractdriver: ", which the check
// counts as a failure.
#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "autorun.h"
#include "cmdparse.h"
#include "cmdread.h"
#include "error.h"
#include "estring.h"
#include "hk_child.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"

namespace {

const char *kMarker = "contractdriver: ";
const char *kErrorPrefix = "CommandAndStructContract error: ";
// The one report a library's own dump may draw from its verification.
const char *kAllowed = "We have both a struct and a staticdefine named ";

void writeOut(const char *text, size_t n)
{
	DWORD w = 0;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)n, &w, nullptr);
}

void say(const std::string &text) { writeOut(text.data(), text.size()); }

int printHook(const char *format, va_list args)
{
	char buf[16384];
	int n = quick_vsprintf(buf, sizeof(buf), format, args);
	if (n > 0)
		writeOut(buf, (size_t)n < sizeof(buf) ? (size_t)n : sizeof(buf) - 1);
	return n;
}

int assertHook(const SuperassertTestReport *report, void *)
{
	if (report->kind == SUPERASSERT_TEST_LAUNCH)
		return 0;
	const char *text = report->text ? report->text : report->expr ? report->expr : "";
	say(std::string(kMarker) + "assertion at " + (report->file ? report->file : "?") + ": " + text + "\n");
	return 1;
}

void errorHook(ErrorMessage *em, void *)
{
	say(std::string(kMarker) + "error report: " + errorFormatErrorMessage(em) + "\n");
}

// An absolute path with forward slashes (a text inside the command's quotes).
std::string fullPath(const char *path)
{
	char buf[MAX_PATH * 2];
	DWORD n = GetFullPathNameA(path, sizeof(buf), buf, nullptr);
	std::string p = n && n < sizeof(buf) ? std::string(buf, n) : std::string(path);
	for (char &c : p)
		if (c == '\\')
			c = '/';
	return p;
}

void makeParent(const std::string &path)
{
	for (size_t i = path.find('/', 3); i != std::string::npos; i = path.find('/', i + 1))
		CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
}

bool exists(const std::string &p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

void startLibrary()
{
	printfSetHook(printHook);
	superassertSetTestHook(assertHook, nullptr, nullptr);
	errorfPushCallback(errorHook, nullptr);
	errorfSetAlwaysDispatch(1);
	hearthkitDoAutoRuns();
	hearthkitAutoRunStep7();
}

// Runs a command text as a build script would, at access level 9.
bool run(const std::string &text)
{
	char *out = NULL;
	int ok = CmdParseFunc(text.c_str(), &out, 0, 9, CMD_CONTEXT_HOWCALLED_BUILDSCRIPTING, NULL);
	if (!ok)
		say(std::string(kMarker) + "command failed: " + text + (out ? "\n" + std::string(out) : "") + "\n");
	estrDestroy(&out);
	return ok != 0;
}

int dump(const std::string &contract)
{
	makeParent(contract);
	DeleteFileA(contract.c_str());
	startLibrary();
	if (!run("DumpAllContracts \"" + contract + "\""))
		return 1;
	std::string text = hkReadWholeFile(contract.c_str(), "");
	// Every dump holds the contract commands themselves.
	if (text.find("VerifyCommandAndStructContractAndQuit") == std::string::npos) {
		say(std::string(kMarker) + "no contract written to " + contract + "\n");
		return 1;
	}
	say("contract of " + std::to_string(text.size()) + " bytes written to " + contract + "\n");
	return 0;
}

int verify(const std::string &contract, const std::string &output)
{
	startLibrary();
	run("VerifyCommandAndStructContractAndQuit \"" + contract + "\" \"" + output + "\"");
	say(std::string(kMarker) + "the verification returned\n");
	return 2;
}

// This program again, with args, its output captured.
HkChildOutput runChild(const std::wstring &args)
{
	wchar_t exe[MAX_PATH];
	if (!GetModuleFileNameW(nullptr, exe, MAX_PATH))
		return HkChildOutput{false, 0xFFFFFFFFu, ""};
	return hkRunCommandCapturing(L"\"" + std::wstring(exe) + L"\" " + args);
}

std::wstring widen(const std::string &s)
{
	std::wstring w;
	for (char c : s)
		w += (wchar_t)(unsigned char)c;
	return w;
}

std::vector<std::string> lines(const std::string &text)
{
	std::vector<std::string> v;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		std::string line = text.substr(start, end - start);
		if (!line.empty() && line.back() == '\r')
			line.pop_back();
		v.push_back(line);
		start = end + 1;
	}
	return v;
}

bool startsWith(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

int check(const std::string &contract, const std::string &output)
{
	DeleteFileA(output.c_str());
	if (!exists(contract)) {
		say(std::string(kMarker) + "no contract at " + contract + "\n");
		return 1;
	}
	HkChildOutput child = runChild(L"verify \"" + widen(contract) + L"\" \"" + widen(output) + L"\"");
	if (!child.started) {
		say(std::string(kMarker) + "the verifying process did not start\n");
		return 1;
	}
	std::vector<std::string> failures;
	if (child.code != 0xFFFFFFFFu)
		failures.push_back("exit code " + std::to_string(child.code) + ", not -1");
	std::string start = "CommandAndStructContract: going to load from " + contract + ", put output into " + output;
	bool started = false, done = false;
	int allowed = 0;
	for (const std::string &line : lines(child.out)) {
		if (line == start)
			started = true;
		else if (line == "Done with CommandAndStructContract, quitting")
			done = true;
		else if (startsWith(line, kMarker))
			failures.push_back(line.substr(strlen(kMarker)));
		else if (startsWith(line, kErrorPrefix)) {
			if (line.compare(strlen(kErrorPrefix), strlen(kAllowed), kAllowed) == 0)
				allowed++;
			else
				failures.push_back("reported: " + line.substr(strlen(kErrorPrefix)));
		}
	}
	if (!started)
		failures.push_back("no start line");
	if (!done)
		failures.push_back("no closing line");
	// The error file exists only for a report; it holds only the allowed ones.
	if (exists(output) != (allowed > 0))
		failures.push_back(exists(output) ? "an error file was created: " + output : "no error file for a report");
	if (exists(output)) {
		int inFile = 0;
		for (const std::string &line : lines(hkReadWholeFile(output.c_str(), ""))) {
			if (line.empty() || startsWith(line, "-------Contract errors from file "))
				continue;
			if (startsWith(line, kAllowed))
				inFile++;
			else
				failures.push_back("in the error file: " + line);
		}
		if (inFile != allowed)
			failures.push_back(
				"the error file holds " + std::to_string(inFile) + " reports, " + std::to_string(allowed) + " printed");
	}
	if (failures.empty()) {
		say("verified " + contract + " in a second process: exit -1, " + std::to_string(allowed) +
			" struct/enum name clash(es), no difference\n");
		return 0;
	}
	say(child.out);
	for (const std::string &f : failures)
		say(std::string(kMarker) + "FAILED: " + f + "\n");
	return 1;
}

} // namespace

int main(int argc, char **argv)
{
	std::string mode = argc > 1 ? argv[1] : "";
	if (mode == "dump" && argc == 3)
		return dump(fullPath(argv[2]));
	if (mode == "verify" && argc == 4)
		return verify(fullPath(argv[2]), fullPath(argv[3]));
	if (mode == "check" && argc == 4)
		return check(fullPath(argv[2]), fullPath(argv[3]));
	say("usage: contractdriver dump <contract> | verify <contract> <output> | check <contract> <output>\n");
	return 64;
}
