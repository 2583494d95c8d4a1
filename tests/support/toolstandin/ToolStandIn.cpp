// Stand-in for the external tools of the file utilities (see CMakeLists.txt).
// Texts are UTF-8 throughout (no wide strings: this program links none of
// the library's 2-byte string support).
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

// Acts as a command-line tool under whatever file name it runs: it appends its lowercased name and
// arguments to a log, then answers. A name starting with "junction" looks its last argument up in
// a folder map and prints a listing; other runs end with a chosen exit code. Log path, map and
// code come from environment variables, so a caller steers it without touching the command line.
static std::string env(const char *name)
{
	char buf[8192];
	DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
	// When the buffer is too small the call returns the needed size, so an oversized value reads
	// as empty, just like an unset one.
	return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

static std::string utf8(const wchar_t *w)
{
	int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
	std::string s(n > 0 ? n - 1 : 0, '\0');
	if (n > 1)
		WideCharToMultiByte(CP_UTF8, 0, w, -1, &s[0], n, NULL, NULL);
	return s;
}

static std::string lower(std::string s)
{
	for (char &c : s)
		if (c >= 'A' && c <= 'Z')
			c = (char)(c + 32);
	return s;
}

static void out(const std::string &s)
{
	DWORD w;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), (DWORD)s.size(), &w, NULL);
}

int main()
{
	int argc = 0;
	wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
	std::vector<std::string> argv;
	for (int i = 0; i < argc; i++)
		argv.push_back(utf8(wargv[i]));
	char self[MAX_PATH];
	GetModuleFileNameA(NULL, self, MAX_PATH);
	std::string name = self;
	name = lower(name.substr(name.find_last_of("\\/") + 1));

	std::string line = name;
	for (int i = 1; i < argc; i++)
		line += "|" + argv[i];
	line += "\n";
	std::string log = env("HK_TOOL_LOG");
	if (!log.empty()) {
		HANDLE h = CreateFileA(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS, 0, NULL);
		DWORD w;
		WriteFile(h, line.data(), (DWORD)line.size(), &w, NULL);
		CloseHandle(h);
	}

	if (name.rfind("junction", 0) == 0 && argc >= 3) {
		const std::string folder = argv[argc - 1];
		const std::string map = env("HK_JUNCTIONS");
		out("\r\nJunction v1.06 - stand-in\r\n\r\n");
		// Entries are folder=target, separated by semicolons: with "C:\a=D:\x;C:\b=D:\y" and
		// folder "c:\B" the second entry matches and D:\y is printed. An entry without "=" is
		// skipped.
		for (size_t at = 0; at < map.size();) {
			size_t end = map.find(';', at);
			if (end == std::string::npos)
				end = map.size();
			std::string pair = map.substr(at, end - at);
			size_t eq = pair.find('=');
			if (eq != std::string::npos && lower(pair.substr(0, eq)) == lower(folder)) {
				std::string target = pair.substr(eq + 1);
				out(folder + ": JUNCTION\r\n   Print Name     : " + target + "\r\n   substitute name:  " + target + "  \r\n");
				return 0;
			}
			at = end + 1;
		}
		out(folder + ": No reparse points found.\r\n");
		return 0;
	}
	int code = 0;
	// Non-digits are skipped: "12" gives 12, an unset variable gives 0.
	for (char c : env("HK_TOOL_EXIT"))
		if (c >= '0' && c <= '9')
			code = code * 10 + (c - '0');
	return code;
}
