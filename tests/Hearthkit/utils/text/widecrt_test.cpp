// The wide run-time layer, reached through the UTF-8 wrappers as the library
// reaches it, on C:\ paths inside the Wine prefix with names outside ASCII.
#include <windows.h>

#include "hk_test.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "earray.h"
#include "estring.h"
#include "utf8wrappers.h"
#include "widecrt.h"

// Checks the UTF-8 wrappers for streams, descriptors, file status, directories and commands
// against real files. The environment object is registered before main, belongs to googletest from
// then on, and sets up the earray system once before the first test. Each test then works in a
// directory of its own, which the fixture makes and clears away. Results are often checked by
// another route than the one under test: raw() reads through a Win32 handle, past the streams'
// text translation, so line ends can be compared with the bytes on disk.
static struct WideCrtTestSetUp : ::testing::Environment {
	void SetUp() override { Earray_InitSystem(); }
} *const sSetUp = (WideCrtTestSetUp *)::testing::AddGlobalTestEnvironment(new WideCrtTestSetUp);

struct WideCrt : ::testing::Test {
	std::string dir;
	void SetUp() override
	{
		// The process id keeps runs that overlap apart. The tail is one two-byte and one
		// three-byte UTF-8 character, so every path in these tests goes outside ASCII.
		dir = "C:\\hk_wcrt_" + std::to_string(GetCurrentProcessId()) + "_\xC3\xB1\xE6\x97\xA5";
		ASSERT_EQ(_mkdir_UTF8(dir.c_str()), 0);
	}
	void TearDown() override
	{
		// A directory can only be removed once it is empty, so its entries go first. This clears
		// one level: a test that puts files into a subdirectory has to delete them itself.
		struct _finddata32_t d;
		intptr_t h = _findfirst32_UTF8((dir + "\\*").c_str(), &d);
		if (h != -1) {
			do {
				std::string p = dir + "\\" + d.name;
				if (d.attrib & _A_SUBDIR) {
					if (strcmp(d.name, ".") && strcmp(d.name, ".."))
						_rmdir_UTF8(p.c_str());
				} else {
					// A read-only file cannot be deleted, and the descriptor test leaves one
					// behind, so write permission is given back first.
					_chmod_UTF8(p.c_str(), _S_IREAD | _S_IWRITE);
					remove_UTF8(p.c_str());
				}
			} while (_findnext32_UTF8(h, &d) == 0);
			// The search handle is closed before the directory is removed, since an open one can
			// keep the directory in use.
			_findclose(h);
		}
		EXPECT_EQ(_rmdir_UTF8(dir.c_str()), 0);
	}
	std::string path(const char *name) const { return dir + "\\" + name; }
	// The file's bytes as they are on disk.
	std::string raw(const std::string &p) const
	{
		HANDLE h = CreateFile_UTF8(p.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
			0, nullptr);
		// A marker text instead of a failure lets a test expect that a file is gone.
		if (h == INVALID_HANDLE_VALUE)
			return "<missing>";
		// There is a single read into 65536 bytes, so a longer file would come back cut.
		std::string s(1 << 16, '\0');
		DWORD got = 0;
		ReadFile(h, &s[0], (DWORD)s.size(), &got, nullptr);
		CloseHandle(h);
		s.resize(got);
		return s;
	}
	void putRaw(const std::string &p, const std::string &bytes) const
	{
		// Binary mode keeps the bytes as given. The ASSERT macros return from this function only,
		// so a failure here is recorded but the calling test goes on.
		FILE *f = nullptr;
		ASSERT_EQ(fopen_s_UTF8(&f, p.c_str(), "wb"), 0);
		ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
		fclose(f);
	}
	std::string readAll(const std::string &p, const char *mode) const
	{
		// The caller's mode decides how line ends are translated. Sharing is left open so that the
		// file can be read while another stream holds it.
		FILE *f = _fsopen_UTF8(p.c_str(), mode, _SH_DENYNO);
		if (!f)
			return "<open failed>";
		std::string s;
		char buf[1000];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
			s.append(buf, n);
		fclose(f);
		return s;
	}
};

TEST_F(WideCrt, StreamsWriteAndReadInTextAndBinaryMode)
{
	std::string p = path("d\xC3\xA4t\xC3\xA4.txt");
	FILE *f = nullptr;
	ASSERT_EQ(fopen_s_UTF8(&f, p.c_str(), "w"), 0);
	ASSERT_NE(f, nullptr);
	fputs("eins\nzwei\n", f);
	fclose(f);
	EXPECT_EQ(raw(p), "eins\r\nzwei\r\n") << "text mode writes CR LF";
	EXPECT_EQ(readAll(p, "r"), "eins\nzwei\n");
	EXPECT_EQ(readAll(p, "rb"), "eins\r\nzwei\r\n");

	// Append mode writes at the end wherever the stream was moved.
	f = _fsopen_UTF8(p.c_str(), "ab+", _SH_DENYNO);
	ASSERT_NE(f, nullptr);
	fseek(f, 0, SEEK_SET);
	fputs("drei", f);
	// Going from writing to reading on one stream needs a seek in between. This one also returns
	// to the start, where the first four bytes are still the old ones.
	fseek(f, 0, SEEK_SET);
	char head[5] = {0};
	EXPECT_EQ(fread(head, 1, 4, f), 4u);
	EXPECT_STREQ(head, "eins");
	fclose(f);
	EXPECT_EQ(raw(p), "eins\r\nzwei\r\ndrei");

	// Seek and tell in binary read-write mode.
	f = _fsopen_UTF8(p.c_str(), "r+b", _SH_DENYNO);
	ASSERT_NE(f, nullptr);
	EXPECT_EQ(fseek(f, 0, SEEK_END), 0);
	// Two lines of 4 letters with CR LF make 12 bytes, and "drei" makes 16. Offset 6 is therefore
	// the z of "zwei", and two letters are overwritten in place.
	EXPECT_EQ(ftell(f), 16);
	EXPECT_EQ(fseek(f, 6, SEEK_SET), 0);
	fputs("ZW", f);
	fclose(f);
	EXPECT_EQ(raw(p), "eins\r\nZWei\r\ndrei");

	// A CR LF split across the stream's read blocks, and Ctrl-Z ending text.
	std::string big(8191, 'x');
	// After 8191 letters the CR is at offset 8191 and the LF at 8192, on either side of an
	// 8192-byte boundary.
	putRaw(p, big + "\r\ny");
	EXPECT_EQ(readAll(p, "rt"), big + "\ny");
	// In text mode a lone CR stays and CR CR LF loses just one CR. The literal is split after \x1A
	// because the letters "af" would otherwise be taken as more hex digits.
	putRaw(p, "a\rb\r\r\nc\x1A" "after");
	EXPECT_EQ(readAll(p, "r"), "a\rb\r\nc");
	EXPECT_EQ(readAll(p, "rb"), "a\rb\r\r\nc\x1A" "after");
}

TEST_F(WideCrt, StreamOpenModesSharingAndFailures)
{
	std::string p = path("\xE2\x82\xAC.bin");
	putRaw(p, "1234");
	// The file already exists, so "wx", which must create it, fails with EEXIST. The other modes
	// are malformed: an unknown letter, a doubled plus, b together with t, or nothing at all. The
	// error is expected both as the return value and in errno.
	struct Case {
		const char *mode;
		int err;
	} cases[] = {
		{"wx", EEXIST}, {"q", EINVAL}, {"r++", EINVAL}, {"rbt", EINVAL}, {"rz", EINVAL}, {"", EINVAL},
	};
	for (const Case &c : cases) {
		errno = 0;
		FILE *f = nullptr;
		EXPECT_EQ(fopen_s_UTF8(&f, p.c_str(), c.mode), c.err) << c.mode;
		EXPECT_EQ(f, nullptr) << c.mode;
		EXPECT_EQ(errno, c.err) << c.mode;
	}
	errno = 0;
	EXPECT_EQ(_fsopen_UTF8(path("missing").c_str(), "r", _SH_DENYNO), nullptr);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(_fsopen_UTF8(p.c_str(), "r", 0x99), nullptr) << "an unknown share flag";
	EXPECT_EQ(errno, EINVAL);
	EXPECT_EQ(readAll(p, "wxb"), "<open failed>");

	// Share flags: a writer that denies writing keeps other writers out but
	// lets readers in; fopen_s keeps others from writing.
	FILE *w = _fsopen_UTF8(p.c_str(), "ab", _SH_DENYWR);
	ASSERT_NE(w, nullptr);
	errno = 0;
	EXPECT_EQ(_fsopen_UTF8(p.c_str(), "ab", _SH_DENYNO), nullptr);
	EXPECT_EQ(errno, EACCES);
	EXPECT_EQ(readAll(p, "rb"), "1234");
	// Must be closed before the next open: fopen_s shares reading only, so it would be refused
	// while a writer has the file.
	fclose(w);
	FILE *s = nullptr;
	ASSERT_EQ(fopen_s_UTF8(&s, p.c_str(), "rb"), 0);
	EXPECT_EQ(readAll(p, "rb"), "1234") << "_SH_SECURE shares reading";
	FILE *s2 = nullptr;
	EXPECT_EQ(fopen_s_UTF8(&s2, p.c_str(), "ab"), EACCES);
	fclose(s);
	EXPECT_EQ(fopen_s_UTF8(nullptr, nullptr, nullptr), EINVAL) << "no stream pointer";
}

TEST_F(WideCrt, DescriptorsReadWriteSeekAndClose)
{
	std::string p = path("\xD0\xB6.dat");
	int fd = _open_UTF8(p.c_str(), _O_CREAT | _O_WRONLY | _O_BINARY);
	// Descriptors 0 to 2 belong to the standard streams.
	ASSERT_GE(fd, 3);
	EXPECT_NE(_get_osfhandle(fd), -1);
	EXPECT_EQ(_write(fd, "abc\ndef", 7), 7);
	EXPECT_EQ(_close(fd), 0);
	errno = 0;
	EXPECT_EQ(_close(fd), -1);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(raw(p), "abc\ndef");

	ASSERT_EQ(_sopen_s_UTF8(&fd, p.c_str(), _O_RDWR | _O_TEXT, _SH_DENYNO, _S_IREAD | _S_IWRITE), 0);
	EXPECT_EQ(_lseek(fd, 0, SEEK_END), 7);
	// Text mode puts three bytes on disk for these two, but the count returned is the caller's.
	// The file grows from 7 to 10 bytes.
	EXPECT_EQ(_write(fd, "\ng", 2), 2);
	EXPECT_EQ(_lseeki64(fd, 0, SEEK_SET), 0);
	char buf[32] = {0};
	int got = _read(fd, buf, sizeof(buf));
	EXPECT_EQ(got, 9) << "10 bytes on disk, the CR written before the second line feed is read away";
	EXPECT_EQ(std::string(buf, got > 0 ? got : 0), "abc\ndef\ng");
	EXPECT_EQ(_lseek(fd, -1, SEEK_SET), -1);
	EXPECT_EQ(_close(fd), 0);
	// The first line feed was written in binary mode and has no CR; the one added in text mode
	// has.
	EXPECT_EQ(raw(p), "abc\ndef\r\ng");

	errno = 0;
	EXPECT_EQ(_sopen_s_UTF8(&fd, p.c_str(), _O_CREAT | _O_EXCL | _O_RDWR, _SH_DENYNO, _S_IREAD | _S_IWRITE), EEXIST);
	EXPECT_EQ(fd, -1);
	EXPECT_EQ(_open_UTF8(path("none").c_str(), _O_RDONLY), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(_read(999, buf, 1), -1);
	EXPECT_EQ(errno, EBADF);
	EXPECT_EQ(_write(-1, buf, 1), -1);
	// A file created without write permission is read-only.
	std::string ro = path("ro\xC3\xA9");
	ASSERT_EQ(_sopen_s_UTF8(&fd, ro.c_str(), _O_CREAT | _O_WRONLY, _SH_DENYNO, _S_IREAD), 0);
	_close(fd);
	EXPECT_TRUE(GetFileAttributes_UTF8(ro.c_str()) & FILE_ATTRIBUTE_READONLY);
}

TEST_F(WideCrt, StatChmodRenameAndRemove)
{
	std::string a = path("\xC3\xA4pfel.exe"), b = path("b\xC3\xAFrne.txt");
	putRaw(a, "12345");
	FILETIME now;
	GetSystemTimeAsFileTime(&now);
	// A FILETIME counts 100-nanosecond steps from 1601. Taking off the steps up to 1970 and
	// dividing by ten million gives Unix seconds.
	int64_t nowUnix = (((int64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) - 116444736000000000LL) / 10000000;
	struct _stat64 st;
	ASSERT_EQ(_stat64_UTF8(a.c_str(), &st), 0);
	EXPECT_EQ(st.st_size, 5);
	EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFREG);
	EXPECT_EQ(st.st_mode & 0777, 0777) << "read, write and (for .exe) execute, for all three";
	// Drives are numbered from A as 0, so C is 2.
	EXPECT_EQ(st.st_dev, 2u) << "drive C";
	// The difference is taken in whichever direction is positive, and five seconds of slack are
	// allowed.
	EXPECT_LE(st.st_mtime > nowUnix ? st.st_mtime - nowUnix : nowUnix - st.st_mtime, 5);
	ASSERT_EQ(_stat64_UTF8(dir.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & _S_IFMT, _S_IFDIR);
	errno = 0;
	EXPECT_EQ(_stat64_UTF8((a + "\\").c_str(), &st), -1) << "a file with a trailing slash";
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(_stat64_UTF8(path("*").c_str(), &st), -1);
	EXPECT_EQ(_stat64_UTF8(path("missing").c_str(), &st), -1);
	EXPECT_EQ(errno, ENOENT);

	ASSERT_EQ(_chmod_UTF8(a.c_str(), _S_IREAD), 0);
	ASSERT_EQ(_stat64_UTF8(a.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0222, 0);
	errno = 0;
	EXPECT_EQ(remove_UTF8(a.c_str()), -1) << "read-only";
	EXPECT_EQ(errno, EACCES);
	// The read-only mark would move along with the rename and make the removal of the new name
	// fail further down.
	ASSERT_EQ(_chmod_UTF8(a.c_str(), _S_IREAD | _S_IWRITE), 0);

	EXPECT_EQ(rename_UTF8(a.c_str(), b.c_str()), 0);
	EXPECT_EQ(raw(b), "12345");
	EXPECT_EQ(raw(a), "<missing>");
	// Makes the old name again so that both exist: the rename must refuse to overwrite, not
	// replace the target.
	putRaw(a, "x");
	errno = 0;
	EXPECT_EQ(rename_UTF8(a.c_str(), b.c_str()), -1) << "the new name exists";
	EXPECT_EQ(errno, EEXIST);
	EXPECT_EQ(_unlink_UTF8(a.c_str()), 0);
	EXPECT_EQ(remove_UTF8(b.c_str()), 0);
	EXPECT_EQ(remove_UTF8(b.c_str()), -1);
	EXPECT_EQ(errno, ENOENT);
	EXPECT_EQ(_chmod_UTF8(b.c_str(), _S_IWRITE), -1);
	EXPECT_EQ(errno, ENOENT);
}

TEST_F(WideCrt, DirectoriesFindAndFullPath)
{
	std::string sub = path("Unterordner \xC3\xB6");
	EXPECT_EQ(_mkdir_UTF8(sub.c_str()), 0);
	errno = 0;
	EXPECT_EQ(_mkdir_UTF8(sub.c_str()), -1);
	EXPECT_EQ(errno, EEXIST);
	// This file is what makes the _rmdir below fail with ENOTEMPTY.
	putRaw(sub + "\\f\xC3\xBC.txt", "abc");
	putRaw(path("\xCE\xB1\xCE\xB2.txt"), "");
	errno = 0;
	EXPECT_EQ(_rmdir_UTF8(sub.c_str()), -1);
	EXPECT_EQ(errno, ENOTEMPTY);
	EXPECT_EQ(_rmdir_UTF8(path("none").c_str()), -1);
	EXPECT_EQ(errno, ENOENT);

	struct _finddata64i32_t d;
	intptr_t h = _findfirst64i32_UTF8((dir + "\\*").c_str(), &d);
	ASSERT_NE(h, -1);
	std::string names;
	int subdirs = 0;
	// A continue in a do loop goes on to the condition, so skipping "." and ".." still fetches the
	// next entry.
	do {
		if (!strcmp(d.name, ".") || !strcmp(d.name, ".."))
			continue;
		// The bar after each name lets the searches below match a name up to its end.
		names += std::string(d.name) + "|";
		subdirs += (d.attrib & _A_SUBDIR) != 0;
	} while (_findnext64i32_UTF8(h, &d) == 0);
	// The end of a listing is reported as ENOENT, so errno is read before _findclose can touch it.
	EXPECT_EQ(errno, ENOENT);
	_findclose(h);
	EXPECT_NE(names.find("Unterordner \xC3\xB6|"), std::string::npos) << names;
	EXPECT_NE(names.find("\xCE\xB1\xCE\xB2.txt|"), std::string::npos) << names;
	EXPECT_EQ(subdirs, 1);
	struct _finddata32_t d32;
	h = _findfirst32_UTF8((sub + "\\*.txt").c_str(), &d32);
	ASSERT_NE(h, -1);
	EXPECT_STREQ(d32.name, "f\xC3\xBC.txt");
	EXPECT_EQ(d32.size, 3u);
	_findclose(h);

	// Relative paths resolve against the Win32 current directory.
	char *saved = nullptr;
	// The old directory is kept because the whole process moves into sub, and Windows does not
	// remove a directory that is some process's current one. It is restored before sub is deleted.
	ASSERT_GT(GetCurrentDirectory_UTF8(&saved), 0u);
	ASSERT_EQ(_chdir_UTF8(sub.c_str()), 0);
	char full[400];
	EXPECT_EQ(_fullpath_UTF8(full, "..\\x\xC3\xBF", sizeof(full)), full);
	// From sub, ".." leads to the test's directory, so the result is a path beside sub. An empty
	// name gives the current directory itself.
	EXPECT_EQ(std::string(full), path("x\xC3\xBF"));
	EXPECT_EQ(_fullpath_UTF8(full, "", sizeof(full)), full);
	EXPECT_EQ(std::string(full), sub);
	char *drive = nullptr;
	// Windows keeps each drive's current directory in a hidden variable named after the drive with
	// a leading equals sign.
	GetEnvironmentVariable_UTF8("=C:", &drive);
	EXPECT_EQ(std::string(drive), sub) << "the run time's per-drive directory";
	ASSERT_EQ(_chdir_UTF8(saved), 0);
	EXPECT_EQ(_chdir_UTF8(path("none").c_str()), -1);
	EXPECT_EQ(errno, ENOENT);
	estrDestroy(&drive);
	estrDestroy(&saved);
	_unlink_UTF8((sub + "\\f\xC3\xBC.txt").c_str());
	EXPECT_EQ(_rmdir_UTF8(sub.c_str()), 0);
}

TEST_F(WideCrt, SystemRunsTheInterpreterAndGivesItsExitCode)
{
	// A null command runs nothing and just asks whether there is a command interpreter.
	EXPECT_NE(system_UTF8(nullptr), 0) << "there is an interpreter";
	// 250 is above 127, so a code squeezed into a signed byte would come back changed.
	struct Case {
		const char *command;
		int code;
	} cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"exit 250", 250}};
	for (const Case &c : cases)
		EXPECT_EQ(system_UTF8(c.command), c.code) << c.command;
	std::string out = path("ausgabe \xC3\xA9.txt");
	// The output path is quoted because it contains a space. Only the file's existence is checked,
	// not the text in it.
	EXPECT_EQ(system_UTF8(("echo gr\xC3\xBC\xC3\x9F> \"" + out + "\"").c_str()), 0);
	EXPECT_EQ(GetFileAttributes_UTF8(out.c_str()) == INVALID_FILE_ATTRIBUTES, false) << out;
	// Wine's cmd answers 0, silently, for an unknown command when PATH has an
	// empty entry (a trailing ";"): the PATH this run was given tells.
	char *pathVar = nullptr;
	GetEnvironmentVariable_UTF8("PATH", &pathVar);
	EXPECT_NE(system_UTF8("hk_no_such_program_anywhere"), 0) << "PATH=" << (pathVar ? pathVar : "(none)");
	estrDestroy(&pathVar);
}
