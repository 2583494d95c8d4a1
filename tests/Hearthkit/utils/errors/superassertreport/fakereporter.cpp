// A stand-in reporter for the crash handler's tests: a real PE built with
// mingw-w64, placed as VeldaneError.exe beside the family program.
//
// It reads "-wqProcessId %d" and "-wqArgs %lld:%d" from its command line,
// reads the argument block out of the failing process, appends its command
// line, its short one-line texts ("ARG:key=value") and the "assertbuf" text
// to the file named by HK_FAKE_REPORTER_LOG,
// and then does what HK_FAKE_REPORTER says:
//   a number   write it into the answer word ("debugme") and exit 0
//   "exit"     exit 0 without answering
//   "die"      end itself with exit code 9 after 300 ms, unanswered
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

static std::string env(const char *name)
{
	char buf[1024];
	DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
	return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

static bool readRemote(HANDLE p, unsigned long long addr, size_t len, std::string *out)
{
	out->assign(len, 0);
	SIZE_T got = 0;
	if (!len)
		return true;
	if (!ReadProcessMemory(p, (const void *)(uintptr_t)addr, &(*out)[0], len, &got) || got != len)
		return false;
	return true;
}

int main()
{
	std::string cmd = GetCommandLineA();
	std::string what = env("HK_FAKE_REPORTER");
	std::string logPath = env("HK_FAKE_REPORTER_LOG");
	int pid = 0;
	long long addr = 0;
	int len = 0;
	size_t at = cmd.find("-wqProcessId ");
	if (at != std::string::npos)
		pid = atoi(cmd.c_str() + at + 13);
	at = cmd.find("-wqArgs ");
	if (at != std::string::npos)
		sscanf(cmd.c_str() + at + 8, "%lld:%d", &addr, &len);
	HANDLE p = OpenProcess(PROCESS_VM_READ | PROCESS_VM_WRITE | PROCESS_VM_OPERATION | PROCESS_QUERY_INFORMATION,
		FALSE, (DWORD)pid);
	std::string block, assertbuf, args;
	long long debugme = 0;
	if (p && readRemote(p, (unsigned long long)(uint32_t)addr, (size_t)len, &block)) {
		size_t pos = 0;
		while ((pos = block.find('|', pos)) != std::string::npos) {
			pos++;
			size_t end = block.find('|', pos);
			std::string tok = block.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
			if (tok.rfind("P:", 0) == 0 && tok.size() > 8 && tok.compare(tok.size() - 8, 8, ":debugme") == 0)
				debugme = atoll(tok.c_str() + 2);
			if (tok.rfind("S:", 0) == 0 && tok.size() > 10 && tok.compare(tok.size() - 10, 10, ":assertbuf") == 0) {
				long long a = atoll(tok.c_str() + 2);
				size_t c = tok.find(':', 2);
				int n = atoi(tok.c_str() + c + 1);
				readRemote(p, (unsigned long long)(uint32_t)a, (size_t)n, &assertbuf);
			} else if (tok.rfind("S:", 0) == 0) {
				// Short one-line texts (names, paths) as "ARG:key=value".
				long long a = atoll(tok.c_str() + 2);
				size_t c = tok.find(':', 2);
				size_t k = c == std::string::npos ? c : tok.find(':', c + 1);
				int n = c == std::string::npos ? 0 : atoi(tok.c_str() + c + 1);
				std::string value;
				if (k != std::string::npos && n > 0 && n < 300 &&
					readRemote(p, (unsigned long long)(uint32_t)a, (size_t)n, &value) &&
					value.find('\n') == std::string::npos) {
					value = value.c_str();
					args += "ARG:" + tok.substr(k + 1) + "=" + value + "\n";
				}
			}
		}
	}
	if (!logPath.empty()) {
		FILE *f = fopen(logPath.c_str(), "ab");
		if (f) {
			fprintf(f, "CMD:%s\nBLOCK:%d\n%sASSERTBUF-BEGIN\n%s\nASSERTBUF-END\n", cmd.c_str(), (int)block.size(),
				args.c_str(), assertbuf.c_str());
			fclose(f);
		}
	}
	if (what == "die") {
		Sleep(300);
		TerminateProcess(GetCurrentProcess(), 9);
	}
	if (what == "exit" || what.empty())
		return 0;
	int word = atoi(what.c_str());
	SIZE_T wrote = 0;
	if (p && debugme)
		WriteProcessMemory(p, (void *)(uintptr_t)(uint32_t)debugme, &word, sizeof(word), &wrote);
	return 0;
}
