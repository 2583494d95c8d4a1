// CSV: fields quoted where they must be, rows written through the file
// layer and read back, malformed lines, and a bounded random-input run.
#include "hk_test.h"

#include <windows.h>

#include <string.h>
#include <string>
#include <vector>

#include "csv.h"
#include "earray.h"
#include "estring.h"
#include "filewrapper.h"
#include "hk_asserthook.h"

namespace {

// The process id in the name keeps test runs going on at the same time from using each other's
// files. A UTF-16 unit takes at most three bytes in UTF-8, hence the size of u.
std::string tempPath(const char *name)
{
	wchar_t w[MAX_PATH];
	DWORD n = GetTempPathW(MAX_PATH, w);
	char u[MAX_PATH * 3];
	// With an explicit length no terminator is written, so the string is built from len.
	int len = WideCharToMultiByte(CP_UTF8, 0, w, (int)n, u, sizeof(u), NULL, NULL);
	return std::string(u, u + len) + "hk_csv_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

void deletePath(const std::string &p)
{
	wchar_t w[MAX_PATH];
	MultiByteToWideChar(CP_UTF8, 0, p.c_str(), -1, w, MAX_PATH);
	DeleteFileW(w);
}

// Builds one row with no line end. The text is copied into s before the row is destroyed.
std::string rowOf(const std::vector<std::string> &values)
{
	char *row = NULL;
	estrCreate(&row);
	for (const std::string &v : values)
		csvAppendField(&row, v.c_str());
	std::string s(row);
	estrDestroy(&row);
	return s;
}

// Takes over what csvReadLine filled in: it copies the texts, then frees the strings and the
// array. The caller must not free them again.
std::vector<std::string> takeFields(char ***fields)
{
	std::vector<std::string> out;
	for (int i = 0; i < eaSize(fields); i++) {
		out.push_back((*fields)[i]);
		estrDestroy(&(*fields)[i]);
	}
	eaDestroy(fields);
	return out;
}

// Writes raw bytes and reads every record back with csvReadLine.
std::vector<std::vector<std::string>> readBack(const std::string &path, const std::string &bytes, int maxLineLen,
	std::vector<bool> *results = nullptr)
{
	// Binary mode writes the bytes as given, so line ends reach the reader unchanged.
	FileWrapper *w = x_fopen(path.c_str(), "wb");
	EXPECT_NE(w, nullptr);
	x_fwrite(bytes.data(), 1, bytes.size(), w);
	x_fclose(w);
	std::vector<std::vector<std::string>> rows;
	FileWrapper *r = x_fopen(path.c_str(), "r");
	EXPECT_NE(r, nullptr);
	// The bound makes a reader that makes no progress end the loop instead of hanging the test.
	for (int guard = 0; guard < 10000; guard++) {
		// The end is looked up before the read, because reading a last line without a line end
		// reaches the end too and still yields a record. Once the end was seen beforehand, one
		// more call has to fail and give no field.
		bool atEnd = x_feof(r);
		char **fields = NULL;
		bool ok = csvReadLine(r, &fields, maxLineLen);
		// Runs before the result is looked at, so fields from a failed line are freed as well.
		std::vector<std::string> f = takeFields(&fields);
		if (atEnd) {
			EXPECT_FALSE(ok) << "at the end of the file";
			EXPECT_TRUE(f.empty());
			break;
		}
		// Gets one entry per record, in step with rows; the final call at the end of the file adds
		// none.
		if (results)
			results->push_back(ok);
		rows.push_back(f);
	}
	x_fclose(r);
	return rows;
}

} // namespace

class Csv : public testing::Test {
protected:
	void SetUp() override { Earray_InitSystem(); }
};

TEST_F(Csv, FieldsAreQuotedOnlyWhereNeeded)
{
	struct Case {
		std::vector<std::string> values;
		const char *row;
	} cases[] = {
		{{"a", "b", "c"}, "a,b,c"},
		{{"a", "", "z"}, "a,,z"}, // the empty field keeps its place
		{{"", "", ""}, "\"\",,"}, // an empty first field is written ""
		{{"", "z"}, "\"\",z"},
		{{"x,y"}, "\"x,y\""},
		{{"say \"hi\""}, "\"say \"\"hi\"\"\""},
		{{"line\nbreak", "cr\rhere"}, "\"line\nbreak\",\"cr\rhere\""},
		{{"plain", "\""}, "plain,\"\"\"\""},
		{{"tab\tand space "}, "tab\tand space "},
	};
	// An empty first field written as nothing would leave the row empty, as though no field had
	// been added. That is why the row of three empty fields starts with two quotes, while the
	// later ones show by their commas alone.
	for (const Case &c : cases)
		EXPECT_EQ(rowOf(c.values), c.row);

	char *row = NULL;
	estrCreate(&row);
	csvAppendField(&row, "a");
	csvEndRow(&row);
	csvAppendField(&row, "b");
	csvAppendField(&row, "");
	csvEndRow(&row);
	// The quotes at the end matter for reading back: a trailing comma adds no field in
	// csvReadLine, so a bare "b," would come back as one field instead of two.
	EXPECT_STREQ(row, "a\r\nb,\"\"\r\n") << "no comma after a line end; an empty last field is written \"\"";
	estrDestroy(&row);
}

TEST_F(Csv, AwkwardValuesRoundTripThroughAFile)
{
	// The last three rows test empty fields at the start, at the end and alone. A row with a
	// single empty field must be written as two quotes, since an empty line reads back as no
	// field.
	std::vector<std::vector<std::string>> rows = {
		{"name", "value", "note"},
		{"a", "", "z"},
		{"comma,inside", "quote\"inside", "\"\""},
		{"multi\nline\nvalue", "cr\ronly", "end"},
		{"caf\xC3\xA9", " lead and trail ", "x"},
		{"", "", "last"},
		{"first", "", ""},
		{""},
	};
	std::string path = tempPath("roundtrip.csv");
	FileWrapper *f = x_fopen(path.c_str(), "w");
	ASSERT_NE(f, nullptr);
	for (const auto &r : rows) {
		char *row = NULL;
		estrCreate(&row);
		for (const std::string &v : r)
			csvAppendField(&row, v.c_str());
		csvEndRow(&row);
		x_fwrite(row, 1, strlen(row), f);
		estrDestroy(&row);
	}
	x_fclose(f);

	FileWrapper *in = x_fopen(path.c_str(), "r");
	ASSERT_NE(in, nullptr);
	for (const auto &want : rows) {
		char **fields = NULL;
		// 256 exceeds the longest row here; a shorter buffer would split a line into pieces. Line
		// breaks inside quotes have to stay within one record for the rows to match.
		ASSERT_TRUE(csvReadLine(in, &fields, 256));
		EXPECT_EQ(takeFields(&fields), want);
	}
	char **fields = NULL;
	EXPECT_FALSE(csvReadLine(in, &fields, 256)) << "end of the file";
	EXPECT_EQ(eaSize(&fields), 0);
	x_fclose(in);
	deletePath(path);
}

namespace {
struct Item {
	const char *name;
	int count;
};
// target is the open file and userData is the pointer handed to csvWriteFile, here the header
// text.
void writeHeader(void *target, void *userData)
{
	x_fprintf((FileWrapper *)target, "%s\n", (const char *)userData);
}
// row is one element of the rows array, which this test fills with pointers to Item.
void writeItem(void *target, void *row)
{
	const Item *it = (const Item *)row;
	x_fprintf((FileWrapper *)target, "%s,%d\n", it->name, it->count);
}
} // namespace

TEST_F(Csv, WriteFileCallsTheWritersInOrder)
{
	Item a = {"apple", 3}, b = {"pear", 5};
	// The array holds the addresses of the two local items, so they have to outlive the
	// csvWriteFile calls.
	void **rows = NULL;
	eaPush(&rows, &a);
	eaPush(&rows, &b);
	std::string path = tempPath("items.csv");
	csvWriteFile(path.c_str(), rows, (void *)"name,count", writeHeader, writeItem);
	FileWrapper *in = x_fopen(path.c_str(), "r");
	ASSERT_NE(in, nullptr);
	std::vector<std::vector<std::string>> got;
	char **fields = NULL;
	// These lines are well formed, so a false result here means the end of the file.
	while (csvReadLine(in, &fields, 64))
		got.push_back(takeFields(&fields));
	x_fclose(in);
	EXPECT_EQ(got, (std::vector<std::vector<std::string>>{{"name", "count"}, {"apple", "3"}, {"pear", "5"}}));

	// Without writers nothing is written; an unopenable path does nothing.
	csvWriteFile(path.c_str(), rows, NULL, NULL, NULL);
	in = x_fopen(path.c_str(), "r");
	ASSERT_NE(in, nullptr);
	// The file held three lines before. Being at its end straight away shows that the second call
	// emptied it.
	EXPECT_TRUE(x_feof(in));
	x_fclose(in);
	csvWriteFile("", rows, NULL, writeHeader, writeItem);
	eaDestroy(&rows);
	deletePath(path);
}

TEST_F(Csv, MalformedAndEdgeLines)
{
	std::string path = tempPath("edge.csv");
	HkAssertRecorder rec;
	std::vector<bool> results;
	// Five records: a bad one, one with a quoted quote, an empty line, one with a trailing comma,
	// and a last one without a line end. Reading goes on after the bad record, so the other four
	// still come back.
	auto rows = readBack(path, "\"a\"x,b\n\"ok\",\"\"\"\"\n\nlast,\n\"a\"\"b\"", 64, &results);
	ASSERT_EQ(results.size(), 5u);
	EXPECT_FALSE(results[0]) << "a quoted field followed by text";
	ASSERT_EQ(rec.errors(), 1);
	EXPECT_STREQ(rec.last().msg, "Error parsing line: \"a\"x,b\n");
	EXPECT_TRUE(results[1]);
	EXPECT_EQ(rows[1], (std::vector<std::string>{"ok", "\""}));
	EXPECT_TRUE(results[2]);
	EXPECT_EQ(rows[2], std::vector<std::string>{}) << "an empty line gives no field";
	EXPECT_EQ(rows[3], (std::vector<std::string>{"last"})) << "a trailing comma adds no field";
	EXPECT_EQ(rows[4], (std::vector<std::string>{"a\"b"}));

	// A line longer than the buffer is read in pieces of maxLineLen - 1.
	rows = readBack(path, "abcdefghij\n", 5);
	// A size of 5 leaves four characters per piece, so ten letters come back as 4, 4 and 2, the
	// last piece carrying the line end.
	ASSERT_EQ(rows.size(), 3u);
	EXPECT_EQ(rows[0], (std::vector<std::string>{"abcd"}));
	EXPECT_EQ(rows[1], (std::vector<std::string>{"efgh"}));
	EXPECT_EQ(rows[2], (std::vector<std::string>{"ij"}));
	deletePath(path);
}

// Random bytes of the characters that matter, read line by line: every call
// ends, and only a quoted field followed by other text fails.
TEST_F(Csv, BoundedRandomInput)
{
	std::string path = tempPath("random.csv");
	// The fixed seed makes the 300 files the same on each run.
	uint32_t seed = 0xC5F00Du;
	auto next = [&seed]() {
		seed = seed * 1664525u + 1013904223u;
		return seed >> 8;
	};
	// A char array without a terminator, so sizeof gives the nine entries and no zero byte gets
	// into the files. The last two bytes form one UTF-8 character when adjacent, and here they
	// also occur apart.
	const char alphabet[] = {'a', 'b', ',', '"', '\n', '\r', ' ', '\xC3', '\xA9'};
	HkAssertRecorder rec;
	int failures = 0;
	for (int round = 0; round < 300; round++) {
		std::string bytes;
		size_t n = next() % 200;
		for (size_t i = 0; i < n; i++)
			bytes += alphabet[next() % sizeof(alphabet)];
		std::vector<bool> results;
		// maxLineLen runs from 2 to 41. At 2 a piece holds one character, so quotes and line ends
		// get cut at many places.
		readBack(path, bytes, (int)(next() % 40) + 2, &results);
		for (bool ok : results)
			failures += !ok;
	}
	EXPECT_EQ(rec.asserts(), 0);
	// Shows that the inputs did reach the failing path; without it the comparison below could pass
	// as 0 equal to 0.
	EXPECT_GT(failures, 0);
	EXPECT_EQ(rec.errors(), failures) << "each failed line is reported once";
	deletePath(path);
}
