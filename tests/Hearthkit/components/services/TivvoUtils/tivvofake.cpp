// A fake of the source-control tool for the helpers' tests, scripted through
// the environment:
//   TIVVOFAKE_LOG     file that gets one line per run: the arguments after
//                     the program name, "|" apart
//   TIVVOFAKE_EXIT    the exit code (default 0)
//   TIVVOFAKE_SLEEPMS milliseconds to wait before anything else
//   TIVVOFAKE_DATA    folder of check-in lists "<project>.<branch>.txt"
//                     (the project's last path part); -getcheckinsbetweentimesSS2000
//                     copies the matching one to the file it names
//   TIVVOFAKE_BRANCH  the PatchBranch that -getbydateSS2000 and -glvfile
//                     write into <path>/.patch/patch_trivia.txt (default 7)
#include <windows.h>
#include <shellapi.h>
#include <string.h>

#include <string>

// Narrow texts only: std::wstring needs the library's 2-byte wide
// functions, which this program does not link.
static std::string env(const char *name)
{
	char buf[1024];
	DWORD n = GetEnvironmentVariableA(name, buf, sizeof(buf));
	return n && n < sizeof(buf) ? std::string(buf, n) : std::string();
}

static int toInt(const std::string &s, int fallback)
{
	if (s.empty())
		return fallback;
	int v = 0, sign = 1;
	size_t i = 0;
	if (s[0] == '-')
		sign = -1, i = 1;
	for (; i < s.size(); i++)
		v = v * 10 + (s[i] - '0');
	return v * sign;
}

static std::string utf8(const wchar_t *w)
{
	char buf[4096];
	int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, buf, sizeof(buf), NULL, NULL);
	return std::string(buf, n > 1 ? (size_t)(n - 1) : 0);
}

static void writeFile(const std::string &path, const std::string &text, bool append)
{
	HANDLE h = CreateFileA(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, NULL,
		append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return;
	DWORD written;
	WriteFile(h, text.data(), (DWORD)text.size(), &written, NULL);
	CloseHandle(h);
}

int main()
{
	int argc = 0;
	wchar_t **wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
	std::string args[64];
	if (argc > 64)
		argc = 64;
	for (int i = 0; i < argc; i++)
		args[i] = utf8(wargv[i]);
	LocalFree(wargv);
	int sleepMs = toInt(env("TIVVOFAKE_SLEEPMS"), 0);
	if (sleepMs > 0)
		Sleep((DWORD)sleepMs);
	std::string log = env("TIVVOFAKE_LOG");
	if (!log.empty()) {
		std::string line;
		for (int i = 1; i < argc; i++)
			line += (i > 1 ? "|" : "") + args[i];
		writeFile(log, line + "\n", true);
	}
	int branch = 0;
	for (int i = 1; i < argc; i++) {
		const std::string &a = args[i];
		if (a == "-overridebranch" && i + 1 < argc)
			branch = toInt(args[++i], 0);
		else if (a == "-getcheckinsbetweentimesSS2000" && i + 4 < argc) {
			std::string out = args[i + 1], project = args[i + 4];
			size_t cut = project.find_last_of("/\\");
			if (cut != std::string::npos)
				project = project.substr(cut + 1);
			std::string src = env("TIVVOFAKE_DATA") + "/" + project + "." + std::to_string(branch) + ".txt";
			CopyFileA(src.c_str(), out.c_str(), FALSE);
			i += 4;
		} else if ((a == "-getbydateSS2000" && i + 2 < argc) || (a == "-glvfile" && i + 1 < argc)) {
			bool latest = a == "-glvfile";
			std::string when = latest ? "latest" : args[i + 1];
			std::string root = args[latest ? i + 1 : i + 2];
			CreateDirectoryA(root.c_str(), NULL);
			CreateDirectoryA((root + "/.patch").c_str(), NULL);
			std::string text = "Trivia PatchBranch " + std::to_string(toInt(env("TIVVOFAKE_BRANCH"), 7)) + "\n"
				+ "Trivia GotTime " + when + "\n";
			writeFile(root + "/.patch/patch_trivia.txt", text, false);
			i += latest ? 1 : 2;
		}
	}
	return toInt(env("TIVVOFAKE_EXIT"), 0);
}
