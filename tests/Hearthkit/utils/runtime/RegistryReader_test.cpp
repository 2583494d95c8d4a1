// Registry reader and application settings: root words, missing keys and the
// first write, kept value types, typed reads of other types, enumeration,
// tree deletion, bad sizes, the read-only fallback after refused rights (an
// injected open failure: Wine grants every right), the mode and debugger
// switches. The registry is shared by the whole Wine prefix: every case
// works under its own key and removes it.
#include "hk_test.h"

#include <windows.h>
#include <string.h>
#include <algorithm>
#include <string>
#include <vector>

#include "RegistryReader.h"

namespace {

// The process id keeps two test processes in the same prefix apart, and the caller's word keeps
// the cases of one process apart. The word must stay short: the prefix, the separator, up to ten
// digits and the terminator take 21 of the 128 bytes.
std::string uniqueApp(const char *what)
{
	char buf[128];
	wsprintfA(buf, "HkTestRR_%s_%lu", what, GetCurrentProcessId());
	return buf;
}

// Gives the path with its root word in front, the form the reader and the tree deletion take. The
// raw Windows calls in these tests take the root as a handle and only the part behind it as text.
std::string appKey(const std::string &app)
{
	return "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\" + app;
}

// Converts UTF-8 in two calls, the first only measuring. The length -1 makes both count the
// terminator, so an empty text measures 1 and not 0, and the two bytes of an accented letter
// measure 2: one unit and the terminator.
std::wstring wide(const std::string &s)
{
	int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
	std::wstring w((size_t)n, L'\0');
	MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &w[0], n);
	// Drops the terminator that the conversion wrote, so that size() counts text only.
	// RawKey::setText relies on this when it adds one unit back.
	w.resize((size_t)n - 1);
	return w;
}

// Raw access beside the reader, to store odd values and to look at types.
struct RawKey {
	// Stays null when the key can't be created, and the destructor then closes nothing.
	HKEY key = nullptr;
	explicit RawKey(const std::string &app)
	{
		std::wstring sub = wide("SOFTWARE\\Veldane\\" + app);
		RegCreateKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
	}
	// A RawKey local to a test body closes its handle when the body ends, before TearDown deletes
	// the key.
	~RawKey()
	{
		if (key)
			RegCloseKey(key);
	}
	// Stores the byte count as given, whatever the type says. This is how the cases make a
	// REG_DWORD of 2 or 8 bytes and a text without a terminator.
	void set(const char *name, DWORD type, const void *data, DWORD bytes)
	{
		RegSetValueExW(key, wide(name).c_str(), 0, type, (const BYTE *)data, bytes);
	}
	// Counts the terminator in the stored size: "p" takes 4 bytes and a text of 2047 letters takes
	// 4096.
	void setText(const char *name, DWORD type, const std::string &text)
	{
		std::wstring w = wide(text);
		set(name, type, w.c_str(), (DWORD)((w.size() + 1) * sizeof(wchar_t)));
	}
	// Asks for the type alone, without data. A value that can't be queried gives (DWORD)-1, which
	// equals none of the types the cases compare with.
	DWORD typeOf(const char *name)
	{
		DWORD type = 0;
		if (RegQueryValueExW(key, wide(name).c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
			return (DWORD)-1;
		return type;
	}
};

// Only opens and never creates, so the check can't bring about the key it looks for. A key that
// exists but can't be opened for reading also counts as absent.
bool keyExists(HKEY root, const std::string &sub)
{
	HKEY key;
	if (RegOpenKeyExW(root, wide(sub).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
		return false;
	RegCloseKey(key);
	return true;
}

// Keeps the list of keys a case has asked for, so that they are removed even when an assertion
// ends the body early.
struct Registry : testing::Test {
	std::vector<std::string> keys;
	// Names a key for the case, notes it for removal and clears what an earlier run with the same
	// process id may have left. A case that used uniqueApp directly would get neither the clean
	// start nor the removal.
	std::string app(const char *what)
	{
		std::string a = uniqueApp(what);
		keys.push_back(appKey(a));
		registryDeleteKeyTree(appKey(a).c_str());
		return a;
	}
	void TearDown() override
	{
		// A failed ASSERT leaves the body at once and can leave the injected open in place. It is
		// taken out before the keys are deleted, and so that the next case doesn't inherit it.
		rrSetOpenKeyForTest(nullptr);
		for (const std::string &k : keys)
			EXPECT_TRUE(registryDeleteKeyTree(k.c_str())) << k;
	}
};

} // namespace

// The root word is matched without case, ends at either kind of slash and may stand alone. The
// short form HKCU and a leading space are not accepted. A result of 1 says that the root word was
// recognised, not that the key behind it exists.
TEST_F(Registry, RootWords)
{
	const struct {
		const char *path;
		int result;
		HKEY root;
	} cases[] = {
		{"HKEY_CLASSES_ROOT\\x", 1, HKEY_CLASSES_ROOT},
		{"HKEY_CURRENT_CONFIG\\x", 1, HKEY_CURRENT_CONFIG},
		{"HKEY_CURRENT_USER\\x", 1, HKEY_CURRENT_USER},
		{"HKEY_LOCAL_MACHINE\\x", 1, HKEY_LOCAL_MACHINE},
		{"HKEY_USERS\\x", 1, HKEY_USERS},
		{"hkey_current_user\\SOFTWARE", 1, HKEY_CURRENT_USER},
		{"Hkey_Local_Machine/Software", 1, HKEY_LOCAL_MACHINE},
		{"HKEY_CURRENT_USER", 1, HKEY_CURRENT_USER},
		{"HKEY_NOWHERE\\x", 0, nullptr},
		{"HKCU\\SOFTWARE", 0, nullptr},
		{"", 0, nullptr},
		{" HKEY_CURRENT_USER\\x", 0, nullptr},
	};
	for (const auto &c : cases) {
		EXPECT_EQ(rrFindRootKey(c.path), (void *)c.root) << c.path;
		RegReader *reader = rrCreate();
		EXPECT_EQ(rrInitForKey(reader, c.path), c.result) << c.path;
		rrDestroy(reader);
	}
	// A null path has no root, and destroying a null reader is allowed.
	EXPECT_EQ(rrFindRootKey(nullptr), nullptr);
	rrDestroy(nullptr);
}

TEST_F(Registry, MissingKeyReadsEmptyAndTheFirstWriteCreatesIt)
{
	std::string a = app("Missing");
	// Lies two levels below a key that doesn't exist either, so the first write has to create the
	// whole chain and not just the last key.
	std::string sub = "SOFTWARE\\Veldane\\" + a + "\\Deeper\\Still";
	std::string path = "HKEY_CURRENT_USER\\" + sub;
	RegReader *reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, path.c_str()), 1);
	// The outputs start with junk, 7 and all bits set, so that a failed read that left them alone
	// would show. A failed read has to clear them.
	char out[32] = "junk";
	EXPECT_EQ(rrReadString(reader, "name", out, sizeof(out)), 0);
	EXPECT_STREQ(out, "");
	uint32_t number = 7;
	EXPECT_EQ(rrReadInt(reader, "n", &number), 0);
	EXPECT_EQ(number, 0u);
	uint64_t wideNumber = ~0ull;
	EXPECT_EQ(rrReadInt64(reader, "n", &wideNumber), 0);
	EXPECT_EQ(wideNumber, 0ull);
	// The output pointer may be null; the result is then still that of a missing value.
	EXPECT_EQ(rrReadInt(reader, "n", nullptr), 0);
	EXPECT_EQ(rrDeleteValue(reader, "name"), 0);
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, sub)); // reading created nothing

	EXPECT_EQ(rrWriteString(reader, "name", "first"), 1);
	EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, sub));
	EXPECT_EQ(rrWriteInt(reader, "n", 42), 1);
	EXPECT_EQ(rrWriteInt64(reader, "big", 0x123456789abcdefull), 1);
	// A null name is refused even though the key is open by now and takes other writes.
	EXPECT_EQ(rrWriteInt(reader, nullptr, 1), 0);
	EXPECT_EQ(rrFlush(reader), 1);
	rrDestroy(reader);

	// A second reader shows that the values reached the registry and were not merely held by the
	// first one.
	reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, path.c_str()), 1);
	EXPECT_EQ(rrReadString(reader, "name", out, sizeof(out)), 1);
	EXPECT_STREQ(out, "first");
	EXPECT_EQ(rrReadInt(reader, "n", &number), 1);
	EXPECT_EQ(number, 42u);
	EXPECT_EQ(rrReadInt64(reader, "big", &wideNumber), 1);
	EXPECT_EQ(wideNumber, 0x123456789abcdefull);
	EXPECT_EQ(rrDeleteValue(reader, "name"), 1);
	EXPECT_EQ(rrReadString(reader, "name", out, sizeof(out)), 0);
	// Closing also ends the creation on first write. A reader on a missing key still knows its
	// path and can create the key, while a closed one refuses the write further down.
	rrClose(reader);
	EXPECT_EQ(rrReadInt(reader, "n", &number), 0); // closed: reads nothing
	EXPECT_EQ(number, 0u);
	EXPECT_EQ(rrWriteInt(reader, "n", 1), 0); // closed stays closed
	rrDestroy(reader);
}

// The first initialisation leaves the path of a missing key waiting for a write. The second must
// replace it, or the write of "w" would create the key of b instead of going to a.
TEST_F(Registry, AReaderInitialisedAgainFollowsTheNewKey)
{
	std::string a = app("Again");
	std::string b = app("Again2");
	// Writing through the settings creates the key of a, so the reader below finds one key present
	// and one missing.
	ASSERT_TRUE(regSetStringForApp(a.c_str(), "v", "in a"));
	RegReader *reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, appKey(b).c_str()), 1); // missing: kept as a path
	ASSERT_EQ(rrInitForKey(reader, appKey(a).c_str()), 1); // open
	char out[16];
	EXPECT_EQ(rrReadString(reader, "v", out, sizeof(out)), 1);
	EXPECT_STREQ(out, "in a");
	EXPECT_EQ(rrWriteString(reader, "w", "also a"), 1);
	rrDestroy(reader);
	// The settings getter returns the caller's own buffer, which is why its result can be compared
	// directly.
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "w", "", out, sizeof(out)), "also a");
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, "SOFTWARE\\Veldane\\" + b));
}

// A text write looks at the type already stored: an expand string stays one, while a plain text, a
// new value or a number ends up as REG_SZ. Reads never convert, and a number must have both the
// right type and the exact size.
TEST_F(Registry, WritesKeepExpandStringsAndTypedReadsRefuseOtherTypes)
{
	std::string a = app("Types");
	RawKey raw(a);
	raw.setText("expand", REG_EXPAND_SZ, "%TEMP%\\x");
	raw.setText("plain", REG_SZ, "p");
	uint32_t dword = 5;
	uint64_t qword = 6;
	raw.set("dword", REG_DWORD, &dword, 4);
	raw.set("qword", REG_QWORD, &qword, 8);
	raw.set("binary", REG_BINARY, "abcd", 4);
	// The next three values carry a size that doesn't fit their type: 2 and 8 bytes for a DWORD, 4
	// for a QWORD. Each typed read has to refuse them.
	raw.set("shortdword", REG_DWORD, &dword, 2);
	raw.set("longdword", REG_DWORD, &qword, 8);
	raw.set("shortqword", REG_QWORD, &dword, 4);

	RegReader *reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, appKey(a).c_str()), 1);
	EXPECT_EQ(rrWriteString(reader, "expand", "%APPDATA%"), 1);
	EXPECT_EQ(raw.typeOf("expand"), (DWORD)REG_EXPAND_SZ);
	char out[64];
	EXPECT_EQ(rrReadString(reader, "expand", out, sizeof(out)), 1);
	EXPECT_STREQ(out, "%APPDATA%"); // not expanded
	EXPECT_EQ(rrWriteString(reader, "plain", "q"), 1);
	EXPECT_EQ(raw.typeOf("plain"), (DWORD)REG_SZ);
	EXPECT_EQ(rrWriteString(reader, "new", "n"), 1);
	EXPECT_EQ(raw.typeOf("new"), (DWORD)REG_SZ);
	EXPECT_EQ(rrWriteString(reader, "dword", "now text"), 1); // a number becomes text
	EXPECT_EQ(raw.typeOf("dword"), (DWORD)REG_SZ);
	// The write above turned this value into text. It is made a number again because the table
	// below expects one.
	raw.set("dword", REG_DWORD, &dword, 4);

	// One row per stored value, with the result expected from each of the three typed reads. No
	// row has more than one success.
	const struct {
		const char *name;
		int asString, asInt, asInt64;
	} reads[] = {
		{"plain", 1, 0, 0}, {"expand", 1, 0, 0}, {"dword", 0, 1, 0}, {"qword", 0, 0, 1},
		{"binary", 0, 0, 0}, {"shortdword", 0, 0, 0}, {"longdword", 0, 0, 0}, {"shortqword", 0, 0, 0},
		{"absent", 0, 0, 0},
	};
	for (const auto &r : reads) {
		uint32_t i = 0;
		uint64_t q = 0;
		// The text read is only compared as zero or not zero, while the two number reads must
		// return exactly 0 or 1.
		EXPECT_EQ(rrReadString(reader, r.name, out, sizeof(out)) != 0, r.asString != 0) << r.name;
		EXPECT_EQ(rrReadInt(reader, r.name, &i), r.asInt) << r.name;
		EXPECT_EQ(rrReadInt64(reader, r.name, &q), r.asInt64) << r.name;
	}
	rrDestroy(reader);

	// Through the settings: the default when the stored type differs.
	EXPECT_EQ(regGetIntForApp(a.c_str(), "plain", -3), -3);
	// The same key does give its number, so the -3 before came from the type of "plain" and not
	// from a key that failed to open.
	EXPECT_EQ(regGetIntForApp(a.c_str(), "dword", -3), 5);
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "dword", "dflt", out, sizeof(out)), "dflt");
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "binary", "dflt", out, sizeof(out)), "dflt");
}

// Enumeration has three answers: 1 for a text value, 0 for an index that gives no text, and -1
// past the last value. A loop must therefore go on after a 0 and stop only at -1.
TEST_F(Registry, EnumerationSkipsDefaultAndOtherTypes)
{
	std::string a = app("Enum");
	RawKey raw(a);
	raw.setText("alpha", REG_SZ, "one");
	raw.setText("(DEFAULT)", REG_SZ, "skipped");
	uint32_t dword = 1;
	raw.set("number", REG_DWORD, &dword, 4);
	raw.setText("beta", REG_EXPAND_SZ, "two");
	// The empty name is the key's real default value. It is returned like other texts, with an
	// empty name, while a value literally named "(DEFAULT)" is skipped.
	raw.setText("", REG_SZ, "unnamed");

	RegReader *reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, appKey(a).c_str()), 1);
	std::vector<std::string> found;
	int index = 0, zeros = 0;
	// The bound of 20 ends the loop should -1 never come. With five values stored, the loop has to
	// break at index 5.
	for (; index < 20; index++) {
		char name[64], data[64];
		// Both lengths go in as buffer sizes and come back as text lengths without the terminator,
		// so they are set again on every turn.
		int nameLen = sizeof(name), dataLen = sizeof(data);
		int r = rrEnumStringValue(reader, index, name, &nameLen, data, &dataLen);
		if (r == -1)
			break;
		zeros += r == 0;
		if (r == 1) {
			EXPECT_EQ(nameLen, (int)strlen(name));
			EXPECT_EQ(dataLen, (int)strlen(data));
			found.push_back(std::string(name) + "=" + data);
		}
	}
	EXPECT_EQ(index, 5);
	EXPECT_EQ(zeros, 2); // "(DEFAULT)" and the number
	// The registry promises no order of values, so the texts are sorted before comparing. The
	// unnamed one comes first because '=' sorts before the letters.
	std::sort(found.begin(), found.end());
	ASSERT_EQ(found.size(), 3u);
	EXPECT_EQ(found[0], "=unnamed");
	EXPECT_EQ(found[1], "alpha=one");
	EXPECT_EQ(found[2], "beta=two");

	// A name buffer too small: an error, with the name length -1.
	char name[3], data[64];
	// "alpha" needs 6 bytes with its terminator and the name buffer has 3.
	int nameLen = sizeof(name), dataLen = sizeof(data);
	// The index of "alpha" is looked up with roomy buffers, since it can't be known from the order
	// of writing.
	int alphaIndex = -1;
	for (int i = 0; i < 5 && alphaIndex < 0; i++) {
		char n[64], d[64];
		int nl = sizeof(n), dl = sizeof(d);
		if (rrEnumStringValue(reader, i, n, &nl, d, &dl) == 1 && strcmp(n, "alpha") == 0)
			alphaIndex = i;
	}
	ASSERT_GE(alphaIndex, 0);
	EXPECT_EQ(rrEnumStringValue(reader, alphaIndex, name, &nameLen, data, &dataLen), 0);
	EXPECT_EQ(nameLen, -1);
	// A data buffer too small gives no text and no overrun.
	char n[64], small[3] = {'#', '#', '#'};
	// The call is told of 2 bytes while the array has 3, so the last '#' is a guard. "one" would
	// need 4 bytes.
	int nl = sizeof(n), sl = 2;
	EXPECT_EQ(rrEnumStringValue(reader, alphaIndex, n, &nl, small, &sl), 0);
	EXPECT_EQ(small[2], '#');
	rrClose(reader);
	nl = sizeof(n);
	// A closed reader answers 0 here, not the -1 that marks the end of the values.
	EXPECT_EQ(rrEnumStringValue(reader, 0, n, &nl, data, &dataLen), 0);
	rrDestroy(reader);
}

// Deletes branches of different depth and checks what goes and what stays. Deleting a key that is
// already gone counts as success, which the fixture relies on before and after each case.
TEST_F(Registry, KeyTreesAreDeletedWholeAndNeverARoot)
{
	std::string a = app("Tree");
	std::string base = "SOFTWARE\\Veldane\\" + a;
	// "One" has sub-keys on two further levels and has to be emptied from the bottom up. "Top"
	// stands beside it and has to survive the deletion of "One".
	for (const char *sub : {"\\One\\Two\\Three", "\\One\\Two\\Sibling", "\\One\\Other", "\\Top"}) {
		ASSERT_TRUE(registryWriteIntAtPath(("HKEY_CURRENT_USER\\" + base + sub).c_str(), "v", 1));
	}
	// The application name is simply part of the path, so a name with backslashes reaches a
	// sub-key.
	EXPECT_EQ(regGetIntForApp((a + "\\One\\Two\\Three").c_str(), "v", 0), 1);
	EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base + "\\One\\Two\\Three"));
	EXPECT_EQ(registryDeleteKeyTree(("HKEY_CURRENT_USER\\" + base + "\\One").c_str()), 1);
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base + "\\One"));
	EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, base + "\\Top"));
	EXPECT_EQ(registryDeleteKeyTree(("HKEY_CURRENT_USER\\" + base + "\\").c_str()), 1); // trailing separator
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base));
	EXPECT_EQ(registryDeleteKeyTree(("HKEY_CURRENT_USER\\" + base).c_str()), 1); // already gone
	// A root word alone, or with only a separator behind it, leaves no key to name and is refused.
	// The check on SOFTWARE below confirms that the user's root is still there.
	EXPECT_EQ(registryDeleteKeyTree("HKEY_CURRENT_USER"), 0);
	EXPECT_EQ(registryDeleteKeyTree("HKEY_CURRENT_USER\\"), 0);
	EXPECT_EQ(registryDeleteKeyTree("HKEY_NOWHERE\\x"), 0);
	EXPECT_TRUE(keyExists(HKEY_CURRENT_USER, "SOFTWARE"));
	EXPECT_EQ(registryWriteIntAtPath("HKEY_NOWHERE\\x", "v", 1), 0);

	// A direct sub-key through a reader.
	ASSERT_TRUE(registryWriteIntAtPath(("HKEY_CURRENT_USER\\" + base + "\\Child").c_str(), "v", 2));
	// The write above created the base key again after its deletion, so this reader starts on a
	// key that exists.
	RegReader *reader = rrCreate();
	rrInitForKey(reader, ("HKEY_CURRENT_USER\\" + base).c_str());
	EXPECT_EQ(rrDeleteSubKey(reader, "Child"), 1);
	// Unlike the deletion of a whole path, deleting a direct sub-key that is gone reports 0. An
	// empty name is refused as well.
	EXPECT_EQ(rrDeleteSubKey(reader, "Child"), 0);
	EXPECT_EQ(rrDeleteSubKey(reader, ""), 0);
	rrDestroy(reader);
	EXPECT_FALSE(keyExists(HKEY_CURRENT_USER, base + "\\Child"));
}

TEST_F(Registry, TextSizesNeverReadPastABuffer)
{
	std::string a = app("Sizes");
	RawKey raw(a);
	raw.setText("empty", REG_SZ, "");
	raw.setText("seven", REG_SZ, "1234567");
	raw.setText("eight", REG_SZ, "12345678");
	raw.setText("accent", REG_SZ, "\xc3\xa9\xc3\xa9\xc3\xa9"); // 6 bytes of UTF-8
	raw.setText("huge", REG_SZ, std::string(3000, 'h')); // 6002 bytes of UTF-16
	raw.setText("full", REG_SZ, std::string(2047, 'f')); // 4096 bytes with the terminator
	// 2048 units without a terminator fill exactly the 4096 bytes that "full" takes with one.
	std::wstring unterminated(2048, L'u');
	raw.set("unterminated", REG_SZ, unterminated.c_str(), 4096);
	// Five bytes hold two whole UTF-16 units and half of a third, so only "ab" can be read.
	raw.set("odd", REG_SZ, L"abc", 5); // an odd byte count

	// The size counts UTF-8 bytes with the terminator: "1234567" fits in 8 and "12345678" needs 9.
	// The accented text has three units in the registry but six bytes once converted, so it needs
	// 7. A text that doesn't fit gives the default and is never cut.
	const struct {
		const char *name;
		int size;
		const char *expect; // null: the default
	} cases[] = {
		{"empty", 8, ""}, {"seven", 8, "1234567"}, {"eight", 8, nullptr}, {"eight", 9, "12345678"},
		{"accent", 6, nullptr}, {"accent", 7, "\xc3\xa9\xc3\xa9\xc3\xa9"}, {"huge", 8, nullptr},
		{"odd", 8, "ab"}, {"seven", 1, nullptr},
	};
	for (const auto &c : cases) {
		// Four bytes behind the size passed on stay '#', so a write past the end shows up without
		// touching foreign memory.
		std::vector<char> buf((size_t)c.size + 4, '#');
		regGetStringForApp(a.c_str(), c.name, "d", buf.data(), c.size);
		// The default, unlike a stored text, is cut to fit: "d" in a size of 1 leaves only the
		// terminator.
		std::string expected = c.expect ? c.expect : std::string("d").substr(0, (size_t)c.size - 1);
		EXPECT_EQ(std::string(buf.data()), expected) << c.name << " in " << c.size;
		for (int i = c.size; i < c.size + 4; i++)
			EXPECT_EQ(buf[(size_t)i], '#') << c.name << " in " << c.size;
	}
	// The buffer is larger than 4096 bytes, so what limits the reads below is the stored size and
	// not the room for the result.
	std::vector<char> big(5000);
	EXPECT_EQ(std::string(regGetStringForApp(a.c_str(), "full", "d", big.data(), (int)big.size())),
		std::string(2047, 'f'));
	// 4096 bytes without a terminator: the whole text, or the default where
	// the system wants room for the terminator it adds.
	std::string unterminatedRead = regGetStringForApp(a.c_str(), "unterminated", "d", big.data(), (int)big.size());
	EXPECT_TRUE(unterminatedRead == std::string(2048, 'u') || unterminatedRead == "d") << unterminatedRead.size();
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "huge", "d", big.data(), (int)big.size()), "d"); // over 4096 bytes
	char tiny[4] = "xyz";
	EXPECT_EQ(regGetStringForApp(a.c_str(), "seven", "default", tiny, 0), tiny); // no room: untouched
	EXPECT_STREQ(tiny, "xyz");
	// Four bytes hold three letters of the default and the terminator.
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "absent", "a long default", tiny, sizeof(tiny)), "a l");
}

namespace {

// Refuses every open that asks for more than reading, as Windows does for a
// plain user's machine-wide key; optionally only the first time.
int gDenied;
// When this is set, gDenied also serves as the mark that the one refusal has been spent, so each
// phase must reset gDenied to 0 first.
int gDenyOnlyOnce;
// Stands in for the real open. With gDenyOnlyOnce at 1, the first request for writing raises
// gDenied to 1 and fails, and the second passes. With it at 0, each such request fails. Requests
// for reading go to the real registry either way.
long denyWrites(void *root, const char *subKey, uint32_t access, void **out)
{
	if ((access & (KEY_SET_VALUE | KEY_CREATE_SUB_KEY | DELETE)) && !(gDenyOnlyOnce && gDenied)) {
		gDenied++;
		return ERROR_ACCESS_DENIED;
	}
	std::wstring sub = wide(subKey ? subKey : "");
	return RegOpenKeyExW((HKEY)root, sub.c_str(), 0, access, (HKEY *)out);
}

} // namespace

// Three phases: writing refused throughout, writing refused once, and a missing key with the real
// open back in place.
TEST_F(Registry, RefusedWriteAccessStillReads)
{
	std::string a = app("ReadOnly");
	// The values are stored before the injected open goes in, because afterwards such a write
	// would be refused.
	ASSERT_TRUE(regSetStringForApp(a.c_str(), "v", "stored"));
	ASSERT_TRUE(regSetIntForApp(a.c_str(), "n", 9));

	gDenied = 0;
	gDenyOnlyOnce = 0;
	rrSetOpenKeyForTest(denyWrites);
	char out[32];
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "v", "dflt", out, sizeof(out)), "stored");
	EXPECT_EQ(regGetIntForApp(a.c_str(), "n", 0), 9);
	// The two refusals prove that the reads first asked for writing and then fell back to reading;
	// without them the case would test nothing.
	EXPECT_GE(gDenied, 2);
	// The write reopens for writing, is refused again, and fails cleanly.
	RegReader *reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, appKey(a).c_str()), 1);
	EXPECT_EQ(rrWriteString(reader, "v", "changed"), 0);
	EXPECT_EQ(rrWriteInt(reader, "n", 1), 0);
	EXPECT_EQ(rrDeleteValue(reader, "v"), 0);
	// The refused reopening must not cost the reader the handle it already has.
	EXPECT_EQ(rrReadString(reader, "v", out, sizeof(out)), 1); // still open for reading
	EXPECT_STREQ(out, "stored");
	rrDestroy(reader);

	// Rights granted at the first write: the key is reopened and written.
	gDenied = 0;
	gDenyOnlyOnce = 1;
	reader = rrCreate();
	ASSERT_EQ(rrInitForKey(reader, appKey(a).c_str()), 1);
	// Exactly one refusal, spent while initialising. The reader now holds the key for reading
	// only, and the next request for writing will be granted.
	EXPECT_EQ(gDenied, 1);
	EXPECT_EQ(rrReadString(reader, "v", out, sizeof(out)), 1);
	EXPECT_EQ(rrWriteString(reader, "v", "changed"), 1);
	EXPECT_EQ(rrWriteInt(reader, "n", 10), 1);
	rrDestroy(reader);
	rrSetOpenKeyForTest(nullptr);
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "v", "dflt", out, sizeof(out)), "changed");
	EXPECT_EQ(regGetIntForApp(a.c_str(), "n", 0), 10);

	// A refusal for another reason than rights: nothing opens, the write
	// creates the key as for a missing one.
	RegReader *missing = rrCreate();
	// Lies below the case's own key, so TearDown removes it with the tree.
	std::string other = appKey(a) + "\\Sub";
	ASSERT_EQ(rrInitForKey(missing, other.c_str()), 1);
	EXPECT_EQ(rrReadString(missing, "v", out, sizeof(out)), 0);
	EXPECT_EQ(rrWriteString(missing, "v", "made"), 1);
	rrDestroy(missing);
	EXPECT_STREQ(regGetStringForApp((a + "\\Sub").c_str(), "v", "dflt", out, sizeof(out)), "made");
}

TEST_F(Registry, ApplicationSettings)
{
	std::string a = app("Settings");
	appRegSetAppName(a.c_str());
	// Drops a reader still open under an earlier name, so that the calls below work on the key
	// just set.
	appRegCloseAppReaderForTest();
	EXPECT_TRUE(appRegAppNameIsSet());
	EXPECT_STREQ(appRegGetAppName(), a.c_str());
	EXPECT_EQ(std::string(appRegGetKeyPath()), appKey(a));

	char out[32];
	EXPECT_STREQ(regGetAppString("s", "default", out, sizeof(out)), "default");
	EXPECT_EQ(regGetAppInt("i", -1), -1);
	EXPECT_TRUE(regSetAppString("s", "value"));
	// A negative number has to come back with its sign.
	EXPECT_TRUE(regSetAppInt("i", -5));
	EXPECT_STREQ(regGetAppString("s", "default", out, sizeof(out)), "value");
	EXPECT_EQ(regGetAppInt("i", 0), -5);
	// Reading with the name spelled out finds the same value, so both ways lead to one key.
	EXPECT_STREQ(regGetStringForApp(a.c_str(), "s", "", out, sizeof(out)), "value");
	EXPECT_TRUE(regDeleteAppValue("s"));
	EXPECT_STREQ(regGetAppString("s", "default", out, sizeof(out)), "default");
	EXPECT_FALSE(regDeleteAppValue("s"));

	// This value sits directly in the shared parent key, where TearDown doesn't reach. It carries
	// the process id for that reason and is deleted by hand below.
	std::string makerValue = "HkTestRR_Maker_" + std::to_string(GetCurrentProcessId());
	EXPECT_STREQ(regGetMakerString(makerValue.c_str(), "m", out, sizeof(out)), "m");
	EXPECT_EQ(regGetMakerInt(makerValue.c_str(), 3), 3);
	EXPECT_TRUE(regSetMakerString(makerValue.c_str(), "maker"));
	EXPECT_STREQ(regGetMakerString(makerValue.c_str(), "m", out, sizeof(out)), "maker");
	RegReader *maker = rrCreate();
	rrInitForKey(maker, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane");
	EXPECT_TRUE(rrDeleteValue(maker, makerValue.c_str()));
	rrDestroy(maker);

	std::string longName(200, 'n');
	appRegSetAppName(longName.c_str());
	// A name of 200 letters is cut to 127.
	EXPECT_EQ(std::string(appRegGetAppName()), std::string(127, 'n'));
	// The name outlives the case, so it is moved off the test's name and the reader is closed
	// before other tests run.
	appRegSetAppName("Core");
	appRegCloseAppReaderForTest();
}

namespace {

// Keeps the reporter's two values as they were before the case.
struct ReporterValues {
	// Decides how the destructor cleans up: a key that wasn't there is removed whole, otherwise
	// the two values are put back one by one.
	bool keyExisted;
	std::string mode, wait;
	bool hadMode, hadWait;
	ReporterValues()
	{
		keyExisted = keyExists(HKEY_CURRENT_USER, "SOFTWARE\\Veldane\\VeldaneError");
		char buf[512];
		// The default is a marker: when the first character is 1, the value was absent. An empty
		// text that was really stored starts with 0 and so counts as present.
		regGetStringForApp("VeldaneError", "Mode", "\x01", buf, sizeof(buf));
		hadMode = buf[0] != 1;
		mode = buf;
		regGetStringForApp("VeldaneError", "WaitForDebugger", "\x01", buf, sizeof(buf));
		hadWait = buf[0] != 1;
		wait = buf;
	}
	~ReporterValues()
	{
		if (!keyExisted) {
			registryDeleteKeyTree("HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\VeldaneError");
			return;
		}
		RegReader *r = rrCreate();
		rrInitForKey(r, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\VeldaneError");
		// A value that was absent is deleted and not written back empty, so the key ends with the
		// same set of names.
		hadMode ? (void)rrWriteString(r, "Mode", mode.c_str()) : (void)rrDeleteValue(r, "Mode");
		hadWait ? (void)rrWriteString(r, "WaitForDebugger", wait.c_str()) : (void)rrDeleteValue(r, "WaitForDebugger");
		rrDestroy(r);
	}
};

} // namespace

// The switches are read from one fixed key, so this test can't have a key of its own and saves and
// restores the values instead.
TEST(RegistrySwitches, ModeOverrideAndDebuggerWait)
{
	// Must come before the first change to the values. Its destructor restores them on every way
	// out of the body, a failed ASSERT included.
	ReporterValues keep;
	RegReader *r = rrCreate();
	rrInitForKey(r, "HKEY_CURRENT_USER\\SOFTWARE\\Veldane\\VeldaneError");
	rrDeleteValue(r, "Mode");
	rrDeleteValue(r, "WaitForDebugger");
	EXPECT_EQ(regReadModeOverride(), 0);
	EXPECT_EQ(regReadWaitForDebugger(), 0);
	// The mode text must match exactly: another case, a space at either end or a missing last
	// letter gives 0, the same as no value.
	const struct {
		const char *text;
		int mode;
	} modes[] = {
		{"ZEVUDEVODOZERAVUZ", 1}, {"VODUVEDIDODAZIVIV", 2}, {"zevudevodozeravuz", 0}, {"ZEVUDEVODOZERAVUZ ", 0},
		{" VODUVEDIDODAZIVIV", 0}, {"ZEVUDEVODOZERAVU", 0}, {"", 0}, {"1", 0},
	};
	for (const auto &m : modes) {
		ASSERT_TRUE(rrWriteString(r, "Mode", m.text));
		EXPECT_EQ(regReadModeOverride(), m.mode) << m.text;
	}
	// One exact text gives 2, other non-empty texts give 1, among them the same text in lower case
	// or with a trailing space, and an empty one gives 0.
	const struct {
		const char *text;
		int wait;
	} waits[] = {
		{"WaitForDebugger_Break", 2}, {"waitfordebugger_break", 1}, {"WaitForDebugger", 1}, {"yes", 1},
		{"WaitForDebugger_Break ", 1}, {"", 0},
	};
	for (const auto &w : waits) {
		// The value changes on each turn and the new answer is expected at once, so the switch has
		// to be read from the registry on every call.
		ASSERT_TRUE(rrWriteString(r, "WaitForDebugger", w.text));
		EXPECT_EQ(regReadWaitForDebugger(), w.wait) << w.text;
	}
	ASSERT_TRUE(rrWriteInt(r, "Mode", 1)); // a number is no mode
	EXPECT_EQ(regReadModeOverride(), 0);
	rrDestroy(r);
}
