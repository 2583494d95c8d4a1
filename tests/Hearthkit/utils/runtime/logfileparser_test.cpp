// The log file reader (plain and ".gz" files, chunk boundaries, the bounded
// line buffer, damaged files) and the names of rotated log files.
#include <windows.h>

#include <string>
#include <vector>

#include "hk_asserthook.h"
#include "hk_autoruns.h"
#include "hk_tempfiles.h"
#include "hk_test.h"

#include "LogParsing.h"
#include "earray.h"
#include "estring.h"
#include "filewrapper.h"
#include "logfileparser.h"
#include "logging.h"
#include "quickprintf.h"
#include "timing.h"

namespace {

// The process id keeps two runs of this program from sharing a file. Within one run only the name
// tells the files apart, so each test needs names of its own.
std::string tempPath(const char *name)
{
	return hkTempDirUtf8() + "hklogparse_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// Bytes reach the disk unchanged unless gz is set, which compresses them; the damaged gzip cases
// depend on that and write with gz off. Empty bytes still create a file of length zero. A failed
// open ends only this helper: the ASSERT returns from here and the calling test goes on.
void writeFile(const std::string &path, const std::string &bytes, bool gz = false)
{
	FileWrapper *f = x_fopen(path.c_str(), gz ? "wbz" : "wb");
	ASSERT_TRUE(f) << path;
	if (!bytes.empty())
		x_fwrite(bytes.data(), 1, bytes.size(), f);
	x_fclose(f);
}

// The id is padded to six columns and the seconds wrap at 60, so second 61 with id 61 gives
// "101231 23:59:01     61 G[1]: ". In long files the times therefore jump back while the ids keep
// rising. The text is appended outside the 64-byte buffer, so its length is not limited by it.
std::string logLine(int second, int id, const std::string &text)
{
	char buf[64];
	quick_sprintf(buf, sizeof(buf), "101231 23:59:%02d %6d G[1]: ", second % 60, id);
	return std::string(buf) + text + "\r\n";
}

// Every line the reader hands out, with the time and id it showed first.
struct Read {
	std::vector<std::string> lines;
	std::vector<int64_t> ids;
};

// A file that can't be opened gives an empty Read, the same as a file without dated lines, so
// callers check the number of lines.
Read readAll(LogFileParser *p, const std::string &path)
{
	Read r;
	if (!LogFileParser_OpenFile(p, path.c_str()))
		return r;
	for (;;) {
		// The id belongs to the line that the next call hands out, so it must be read first. Asked
		// for afterwards it would be that of the following line.
		int64_t id = LogFileParser_GetCurrentLogID(p);
		int len = 0;
		const char *line = LogFileParser_GetNextLogString(p, &len);
		if (!line)
			break;
		// The line is copied at once with its reported length, so the result does not depend on
		// how long the reader keeps its buffer unchanged.
		r.lines.emplace_back(line, (size_t)len);
		r.ids.push_back(id);
	}
	return r;
}

} // namespace

TEST(LogFileParser, ReadsLinesSkippingUndatedOnes)
{
	std::string path = tempPath("plain.log");
	// Two kinds of undated line are mixed in, one longer than a date and one shorter, and the file
	// ends in a dated line without a line break, which must still be handed out.
	std::string text = logLine(1, 1, "P[5]: Buy(x)") + "not a dated line at all\r\n" + "short\n" +
		logLine(2, 2, ": Login(bob)") + "101231 23:59:03      3 G[1]: last without break";
	writeFile(path, text);
	LogFileParser *p = LogFileParser_Create(nullptr, nullptr, (enumLogParsingFlags)0);
	Read r = readAll(p, path);
	ASSERT_EQ(r.lines.size(), 3u);
	// The reader drops the final LF but keeps the CR before it, so the expected text is the
	// written line less one character.
	EXPECT_EQ(r.lines[0], logLine(1, 1, "P[5]: Buy(x)").substr(0, logLine(1, 1, "P[5]: Buy(x)").size() - 1));
	EXPECT_EQ(r.lines[2], "101231 23:59:03      3 G[1]: last without break");
	EXPECT_EQ(r.ids, (std::vector<int64_t>{1, 2, 3}));
	EXPECT_EQ(LogFileParser_GetBytesRemaining(p), 0);

	// Parsing a line with the parser's settings.
	ParsedLog *log = LogFileParser_ParseLine(r.lines[1].data(), (int)r.lines[1].size(), p);
	ASSERT_TRUE(log);
	// The line holds ": Login(bob)" and a trailing CR; the message is just the text between the
	// parentheses.
	EXPECT_STREQ(log->pMessage, "bob");
	ParsedLogRelease(log);
	LogFileParser_Destroy(p);
	DeleteFileA(path.c_str());
}

// Consecutive lines mostly share their date, and the reader and the line
// parser remember the last one: each date here differs from the one before
// in one byte only (every position once), and each line must show its own.
TEST(LogFileParser, EveryLineShowsItsOwnDate)
{
	// The last two entries go beyond the single-byte steps: one repeats the date before it, and
	// the final one returns to the first date, changing many bytes at once.
	const char *const dates[] = {"101231 23:59:59", "101231 23:59:58", "101231 23:59:48", "101231 23:58:48",
		"101231 23:18:48", "101231 22:18:48", "101231 12:18:48", "101230 12:18:48", "101220 12:18:48",
		"101120 12:18:48", "100120 12:18:48", "110120 12:18:48", "010120 12:18:48", "010120 12:18:48",
		"101231 23:59:59"};
	std::string path = tempPath("dates.log");
	std::string text;
	for (size_t i = 0; i < std::size(dates); i++)
		text += std::string(dates[i]) + " " + std::to_string(100000 + i) + " G[1]: P[5]: Buy(x)\r\n";
	writeFile(path, text);
	LogFileParser *p = LogFileParser_Create(nullptr, nullptr, (enumLogParsingFlags)0);
	ASSERT_TRUE(LogFileParser_OpenFile(p, path.c_str()));
	for (const char *date : dates) {
		// A date is 15 characters, so 16 bytes take its terminating NUL as well.
		char buf[16];
		memcpy(buf, date, 16);
		uint32_t expected = timeGetSecondsSince2000FromLogDateString(buf);
		// A conversion that gave 0 would make the comparisons below meaningless, so the expected
		// value is checked first.
		ASSERT_NE(expected, 0u) << date;
		// The time is compared twice: here as the reader shows it before handing out the line, and
		// below as the line parser stores it. Each remembers dates on its own, so one can be right
		// while the other is stale.
		EXPECT_EQ(LogFileParser_GetCurrentTime(p), expected) << date;
		int len = 0;
		const char *line = LogFileParser_GetNextLogString(p, &len);
		ASSERT_TRUE(line) << date;
		ParsedLog *log = LogFileParser_ParseLine(line, len, p);
		ASSERT_TRUE(log) << date;
		EXPECT_EQ(log->iTime, expected) << date;
		ParsedLogRelease(log);
	}
	LogFileParser_Destroy(p);
	DeleteFileA(path.c_str());
}

TEST(LogFileParser, LinesAcrossChunksSurvive)
{
	// 3 MB of lines of varied length: every chunk boundary cuts a line.
	std::string path = tempPath("chunks.log");
	std::string text;
	std::vector<std::string> expect;
	for (int i = 1; text.size() < 3u * 1024 * 1024; i++) {
		// The text length runs through 0 to 899 and the letter changes with it, so a piece lost or
		// repeated at a boundary shows up in the comparison. For i = 25, 925 % 900 gives 25
		// letters 'z'.
		std::string l = logLine(i, i, "P[5]: Say(" + std::string((size_t)(i * 37 % 900), 'a' + i % 26) + ")");
		text += l;
		expect.push_back(l.substr(0, l.size() - 1));
	}
	writeFile(path, text);
	LogFileParser *p = LogFileParser_Create(nullptr, nullptr, (enumLogParsingFlags)0);
	Read r = readAll(p, path);
	EXPECT_EQ(r.lines, expect);
	// Lines this short never need more than one chunk, so the buffer must still have its starting
	// size after 3 MB.
	EXPECT_EQ(LogFileParser_GetBufferSize(p), LOGFILEPARSER_CHUNK_SIZE);
	LogFileParser_Destroy(p);
	DeleteFileA(path.c_str());
}

TEST(LogFileParser, HundredMegabyteLineIsRefusedPastTheBound)
{
	// The long line is 100 blocks of 1 MB, written straight to the file so that the test never
	// holds it in memory. A short line stands on either side to show where reading stops and
	// resumes.
	std::string path = tempPath("huge.log");
	{
		HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
		ASSERT_NE(h, INVALID_HANDLE_VALUE);
		DWORD n;
		std::string first = logLine(1, 1, "P[5]: Before(x)");
		WriteFile(h, first.data(), (DWORD)first.size(), &n, nullptr);
		std::string head = "101231 23:59:02      2 G[1]: P[5]: Huge(";
		WriteFile(h, head.data(), (DWORD)head.size(), &n, nullptr);
		std::string block(1 << 20, 'z');
		for (int i = 0; i < 100; i++)
			WriteFile(h, block.data(), (DWORD)block.size(), &n, nullptr);
		std::string last = ")\r\n" + logLine(3, 3, "P[5]: After(x)");
		WriteFile(h, last.data(), (DWORD)last.size(), &n, nullptr);
		CloseHandle(h);
	}
	// The recorder must exist before reading starts, since the skipped line is reported while the
	// file is being read.
	HkAssertRecorder rec;
	LogFileParser *p = LogFileParser_Create(nullptr, nullptr, (enumLogParsingFlags)0);
	Read r = readAll(p, path);
	// The long line is dropped whole, with no partial line handed out, and the reader picks up
	// again at the next line break.
	ASSERT_EQ(r.lines.size(), 2u);
	EXPECT_NE(r.lines[0].find("Before"), std::string::npos);
	EXPECT_NE(r.lines[1].find("After"), std::string::npos);
	EXPECT_EQ(LogFileParser_GetSkippedLongLines(p), 1);
	// The buffer did grow past one chunk while looking for the end of the line, but stopped at the
	// bound instead of following the line to 100 MB.
	EXPECT_LE(LogFileParser_GetBufferSize(p), LOGFILEPARSER_DEFAULT_MAX_LINE);
	EXPECT_GT(LogFileParser_GetBufferSize(p), LOGFILEPARSER_CHUNK_SIZE);
	EXPECT_EQ(rec.contains("skipped in"), 1);
	LogFileParser_Destroy(p);
	DeleteFileA(path.c_str());

	// Under the bound a long line grows the buffer and is kept.
	std::string path2 = tempPath("long.log");
	std::string longLine = logLine(1, 1, "P[5]: Long(" + std::string(3 << 20, 'q') + ")");
	writeFile(path2, longLine + logLine(2, 2, "P[5]: Next(x)"));
	p = LogFileParser_Create(nullptr, nullptr, (enumLogParsingFlags)0);
	r = readAll(p, path2);
	ASSERT_EQ(r.lines.size(), 2u);
	EXPECT_EQ(r.lines[0].size(), longLine.size() - 1);
	EXPECT_EQ(LogFileParser_GetSkippedLongLines(p), 0);
	LogFileParser_Destroy(p);
	DeleteFileA(path2.c_str());
}

TEST(LogFileParser, GzipFilesAndDamagedOnes)
{
	// The highest number in the text is 2000 * 7919 = 15,838,000, which fits an int.
	std::string text;
	for (int i = 1; i <= 2000; i++)
		text += logLine(i, i, "P[5]: Say(" + std::to_string(i * 7919) + ")");
	std::string gz = tempPath("good.log.gz");
	writeFile(gz, text, true);
	LogFileParser *p = LogFileParser_Create(nullptr, nullptr, (enumLogParsingFlags)0);
	Read r = readAll(p, gz);
	EXPECT_EQ(r.lines.size(), 2000u);

	// Damaged: noise, a cut file, and a good file with its middle overwritten.
	std::string bytes;
	{
		// The compressed bytes are read with the Windows calls, not through the file wrapper,
		// because the damage below must be done to the compressed form.
		HANDLE h = CreateFileA(gz.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
		DWORD size = GetFileSize(h, nullptr), n = 0;
		bytes.resize(size);
		ReadFile(h, bytes.data(), size, &n, nullptr);
		CloseHandle(h);
	}
	std::string noise;
	// A fixed seed makes the noise the same in every run, so a failure can be repeated. The
	// unsigned product wraps, and the top byte of each step is used.
	uint32_t s = 99;
	for (int i = 0; i < 5000; i++)
		noise += (char)((s = s * 1103515245u + 12345u) >> 24);
	std::string middle = bytes;
	// Only the bytes from a third to half of the file are overwritten. The gzip header and the
	// first part stay intact, so decoding starts normally and meets the damage midway.
	for (size_t i = middle.size() / 3; i < middle.size() / 2; i++)
		middle[i] = (char)(i * 31);
	struct Case {
		const char *name;
		std::string bytes;
	} cases[] = {
		{"noise.log.gz", noise},
		{"cut.log.gz", bytes.substr(0, bytes.size() / 2)},
		{"middle.log.gz", middle},
		{"empty.log.gz", ""},
		{"header.log.gz", bytes.substr(0, 10)},
	};
	// The same parser reads each damaged file in turn, so nothing left over from one may upset the
	// next. How many lines survive is not fixed; the checks only demand no more lines than were
	// written and none shorter than 10 characters. A file that fails to open passes too.
	for (const Case &c : cases) {
		std::string path = tempPath(c.name);
		writeFile(path, c.bytes);
		Read got = readAll(p, path);
		EXPECT_LE(got.lines.size(), 2000u) << c.name;
		for (const std::string &l : got.lines)
			EXPECT_GE(l.size(), 10u) << c.name;
		DeleteFileA(path.c_str());
	}
	EXPECT_FALSE(LogFileParser_OpenFile(p, tempPath("missing.log").c_str()));
	LogFileParser_Destroy(p);
	DeleteFileA(gz.c_str());
}

TEST(LogFileParser, ReadFileIntoParsedLogs)
{
	std::string path = tempPath("whole.log");
	writeFile(path, logLine(1, 1, "P[5]: Buy(x)") + "junk\r\n" + logLine(2, 2, "hello"));
	ParsedLog **logs = nullptr;
	// The undated "junk" line is not counted, so three lines give two logs.
	EXPECT_EQ(ReadFileIntoParsedLogs(&logs, path.c_str(), nullptr, nullptr, (enumLogParsingFlags)0), 2);
	ASSERT_EQ(eaSize(&logs), 2);
	EXPECT_STREQ(logs[1]->pMessage, "hello");
	// The array does not release what it points to here, so each log is released before the array
	// is destroyed.
	for (int i = 0; i < eaSize(&logs); i++)
		ParsedLogRelease(logs[i]);
	eaDestroy(&logs);
	// A file that can't be opened gives -1, which callers can tell apart from 0 logs.
	EXPECT_EQ(ReadFileIntoParsedLogs(&logs, tempPath("nope.log").c_str(), nullptr, nullptr, (enumLogParsingFlags)0), -1);
	DeleteFileA(path.c_str());
}

TEST(LogFileNames, Parts)
{
	// The server text is the last directory that is not part of a year/month/day path, then the
	// file name up to its date, with the separator kept as written. The month may be a number or a
	// name. "logs2" is no year, so nothing is skipped there and "31" counts as the directory.
	// Without a directory, or without a full date, the server is "UNKNOWN".
	struct Case {
		const char *path, *date, *server;
	} cases[] = {
		{"C:/logs/GameServer/ERRORS_2010-12-31_23-00-00.log", "2010-12-31_23-00-00", "GameServer/ERRORS"},
		{"C:\\logs\\Ctrl\\COMBAT_2011-01-02_03-04-05.log", "2011-01-02_03-04-05", "Ctrl\\COMBAT"},
		{"logs/Srv/2010/12/31/ERRORS_2010-12-31_23-00-00.log", "2010-12-31_23-00-00", "Srv/ERRORS"},
		{"logs/Srv/2010/Dec/31/ERRORS_2010-12-31_23-00-00.log", "2010-12-31_23-00-00", "Srv/ERRORS"},
		{"logs/Srv/logs2/12/31/ERRORS_2010-12-31_23-00-00.log", "2010-12-31_23-00-00", "31/ERRORS"},
		{"d/x/name.Log_2010-12-31_23-00-00.txt", "2010-12-31_23-00-00", "x/name"},
		{"d/x/ERRORS_2010-12-31_23-00-00.log.gz", "2010-12-31_23-00-00", "x/ERRORS"},
		{"ERRORS_2010-12-31_23-00-00.log", "2010-12-31_23-00-00", "UNKNOWN"},
		{"d/x/ERRORS.log", "", "UNKNOWN"},
		{"", "", "UNKNOWN"},
		{"a", "", "UNKNOWN"},
		{"_", "", "UNKNOWN"},
		{"/_2010-12-31_23-00-00.log", "2010-12-31_23-00-00", "UNKNOWN"},
		{"x.Log_20", "", "UNKNOWN"},
		{"a/b.Log_2010-12", "", "UNKNOWN"},
	};
	for (const Case &c : cases) {
		char *date = nullptr, *server = nullptr;
		GetLogFileNameParts(c.path, &date, &server);
		// A part that was not found may leave its string null, which is compared as empty.
		EXPECT_STREQ(date ? date : "", c.date) << c.path;
		EXPECT_STREQ(server ? server : "", c.server) << c.path;
		estrDestroy(&date);
		estrDestroy(&server);
	}
	// The server text is cut at 64 bytes.
	std::string longPath = "d/" + std::string(100, 'f') + "/ERRORS_2010-12-31_23-00-00.log";
	char *date = nullptr, *server = nullptr;
	GetLogFileNameParts(longPath.c_str(), &date, &server);
	// Uncut, the text would be 100 + 1 + 6 = 107 bytes, the directory, the slash and "ERRORS".
	EXPECT_EQ(estrLength(&server), 64u);
	estrDestroy(&date);
	estrDestroy(&server);

	// The time comes from the name alone, as no such file is created; a name without a date gives
	// 0.
	EXPECT_EQ(GetLogFileTime("C:/logs/G/ERRORS_2010-12-31_23-00-00.log"),
		timeGetSecondsSince2000FromDateString("2010-12-31 23:00:00"));
	EXPECT_EQ(GetLogFileTime("C:/logs/G/ERRORS.log"), 0u);
	// Both paths reduce to "G/ERRORS": the directory above and the date make no difference.
	EXPECT_EQ(GetLogFileServerName("a/G/ERRORS_2010-12-31_23-00-00.log"),
		GetLogFileServerName("b/G/ERRORS_2011-12-31_23-00-00.log"));
}

TEST(LogFileNames, TypeAndCategory)
{
	// Success needs both parts, but each output is set on its own even on failure:
	// "GameServer/NOPE" still gives the type, and "G/ERRORS" still gives the category. The short
	// "G" that log lines use is not accepted as a type here.
	struct Case {
		const char *name;
		bool ok;
		GlobalType type;
		int category;
	} cases[] = {
		{"GameServer/ERRORS", true, GLOBALTYPE_GAMESERVER, LOG_ERRORS},
		{"Controller\\COMBAT", true, GLOBALTYPE_CONTROLLER, LOG_COMBAT},
		{"G/ERRORS", false, GLOBALTYPE_NONE, LOG_ERRORS},
		{"GameServer/NOPE", false, GLOBALTYPE_GAMESERVER, -1},
		{"GameServer", false, GLOBALTYPE_NONE, -1},
		{"", false, GLOBALTYPE_NONE, -1},
	};
	for (const Case &c : cases) {
		GlobalType t;
		int cat;
		EXPECT_EQ(GetTypeAndCategoryFromLogName(c.name, &t, &cat), c.ok) << c.name;
		EXPECT_EQ(t, c.type) << c.name;
		EXPECT_EQ(cat, c.category) << c.name;
	}
	std::string longType = std::string(64, 'x') + "/ERRORS";
	// Both outputs may be null. The type part is 64 characters long and must be refused without
	// harm.
	EXPECT_FALSE(GetTypeAndCategoryFromLogName(longType.c_str(), nullptr, nullptr));
}
