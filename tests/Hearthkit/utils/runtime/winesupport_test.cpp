// The porting layer: plain Windows through the lookup hook, Wine as found, a
// fake layer of our own (versions, platform facts, forwarded calls,
// full-screen requests), the settings, notifications and the registry state.
#include "hk_test.h"

#include <windows.h>
#include <string.h>
#include <string>

#include "hk_asserthook.h"
#include "RegistryReader.h"
#include "winesupport.h"

namespace {

// ---- The fake layer --------------------------------------------------------------

struct FakeLayer {
	int transgaming = 1;
	int versionOk = 1;
	int lastVersionSize = -1;
	int fullscreen = 0;
	int setCalls = 0;
	int startCalls = 0;
	int startFlag = -1;
	uint8_t minimiseAnswer = 1;
	void *dumpArgs[3] = {};
	uintptr_t vmTarget = 0;
	int vmFlag = -1;
	TGNotificationCallbackFn registered = nullptr;
	int registerCalls = 0;
	int registerZeros = -1;
	bool withTransgamingExports = true; // false: only the settings can say "layer"
	bool withFullscreen = true;
};
FakeLayer gFake;

BOOL CDECL fakeIsTransgaming(void) { return gFake.transgaming; }
const char *CDECL fakeGetOS(void) { return "Mac OS X"; }
BOOL CDECL fakeGetVersion(char *buffer, int size)
{
	// Stored before the failure check, so the size is recorded even when the call is told to fail.
	gFake.lastVersionSize = size;
	if (!gFake.versionOk)
		return FALSE;
	// Fills every byte it was given, as a layer that writes no terminator.
	const char *text = "Build 42 of the layer";
	int len = (int)strlen(text);
	for (int i = 0; i < size; i++)
		buffer[i] = i < len ? text[i] : 'x';
	return TRUE;
}
BOOL CDECL fakeMacVersion(long *major, long *minor, long *revision)
{
	*major = 10;
	*minor = 14;
	*revision = 6;
	return TRUE;
}
BOOL CDECL fakeBundle(char *buffer, int size)
{
	// strncpy pads with zeros, so the 16-character text is terminated here when size is more than
	// 16.
	strncpy(buffer, "com.example.game", (size_t)size);
	return TRUE;
}
int CDECL fakeDump(void *a, void *b, void *c)
{
	gFake.dumpArgs[0] = a;
	gFake.dumpArgs[1] = b;
	gFake.dumpArgs[2] = c;
	// An unusual value, so a test can tell that the layer's own result was passed back.
	return 77;
}
int CDECL fakeVMMap(uintptr_t target, uint8_t flag)
{
	gFake.vmTarget = target;
	gFake.vmFlag = flag;
	return 5;
}
void CDECL fakeSetFullscreen(uint8_t on)
{
	gFake.setCalls++;
	gFake.fullscreen = on;
}
uint8_t CDECL fakeIsFullscreen(void) { return (uint8_t)gFake.fullscreen; }
uint8_t CDECL fakeMinimize(void) { return gFake.minimiseAnswer; }
void CDECL fakeStartFullscreen(uint8_t on)
{
	gFake.startCalls++;
	gFake.startFlag = on;
}
void CDECL fakeRegister(int zero1, TGNotificationCallbackFn callback, int zero2)
{
	gFake.registerCalls++;
	gFake.registered = callback;
	// Becomes 1 only if both outer arguments were zero.
	gFake.registerZeros = zero1 == 0 && zero2 == 0;
}

// Has the same signature and calling convention as the type WineAsFound casts the real export to.
const char *CDECL fakeWineGetVersion(void) { return "7.22"; }

// Stands in for the export lookup and answers null for a name it doesn't know, as GetProcAddress
// does. The two flags on an entry let a test remove groups of exports without a second table.
FARPROC fakeLookup(const char *module, const char *name)
{
	struct Entry {
		const char *module, *name;
		void *fn;
		bool transgaming, fullscreen;
	};
	// wine_get_version carries no flag, so it is found in every configuration. The notification
	// export isn't tied to the full-screen switch, so registration still works without the
	// full-screen calls.
	static const Entry table[] = {
		{"ntdll.dll", "wine_get_version", (void *)fakeWineGetVersion, false, false},
		{"ntdll.dll", "IsTransgaming", (void *)fakeIsTransgaming, true, false},
		{"ntdll.dll", "TGGetOS", (void *)fakeGetOS, true, false},
		{"ntdll.dll", "TGGetVersion", (void *)fakeGetVersion, true, false},
		{"ntdll.dll", "TGMACOSGetVersion", (void *)fakeMacVersion, true, false},
		{"ntdll.dll", "TGMACOSGetBundleIdentifier", (void *)fakeBundle, true, false},
		{"ntdll.dll", "TGDumpExceptionInfo", (void *)fakeDump, true, false},
		{"ntdll.dll", "TGGenerateVMMap", (void *)fakeVMMap, true, false},
		{"user32.dll", "TGSetFullscreen", (void *)fakeSetFullscreen, true, true},
		{"user32.dll", "TGIsFullscreen", (void *)fakeIsFullscreen, true, true},
		{"user32.dll", "TGMinimizeApp", (void *)fakeMinimize, true, true},
		{"user32.dll", "TGStartFullscreen", (void *)fakeStartFullscreen, true, true},
		{"user32.dll", "TGRegisterNotificationCallback", (void *)fakeRegister, true, false},
	};
	for (const Entry &e : table) {
		// strcmp gives nonzero for a difference, so an entry counts only when module and name both
		// match exactly, case included.
		if (strcmp(e.module, module) || strcmp(e.name, name))
			continue;
		if (e.transgaming && !gFake.withTransgamingExports)
			return nullptr;
		if (e.fullscreen && !gFake.withFullscreen)
			return nullptr;
		return (FARPROC)e.fn;
	}
	return nullptr;
}

FARPROC plainWindowsLookup(const char *, const char *)
{
	return nullptr;
}

struct WineSupport : testing::Test {
	// A fresh FakeLayer clears the switches and records that the previous test left in the global.
	void SetUp() override { gFake = FakeLayer(); }
	// The settings, the application callback and the lookup are global to the module under test,
	// so they are put back here or they would leak into the next test.
	void TearDown() override
	{
		fakeTransgaming = 0;
		fakeWineVersion[0] = 0;
		wineSetNotificationCallback(nullptr);
		wineSupportSetLookupForTest(nullptr);
	}
	// The order matters: setting the hook discards earlier lookup results, and only then does init
	// look the exports up again. Init alone would do nothing after a first run.
	void useLookup(WineExportLookupFn fn)
	{
		wineSupportSetLookupForTest(fn);
		wineSupportInit();
	}
};

} // namespace

TEST_F(WineSupport, PlainWindowsThroughTheHook)
{
	useLookup(plainWindowsLookup);
	EXPECT_FALSE(IsUsingCider());
	EXPECT_EQ(winePlatformVersion(), nullptr);
	// Starting at 9 shows that the outputs are written as zeros even though the call reports no
	// version.
	int major = 9, minor = 9, patch = 9;
	EXPECT_EQ(winePlatformVersionNumbers(&major, &minor, &patch), 0);
	EXPECT_EQ(major, 0);
	EXPECT_EQ(minor, 0);
	EXPECT_EQ(patch, 0);
	// With no version known, even 0.0.0 is not reached.
	EXPECT_FALSE(winePlatformVersionAtLeast(0, 0, 0));
	EXPECT_EQ(tgGetPlatformInfo(), nullptr);
	char buffer[16] = "untouched";
	EXPECT_EQ(tgGetVersion(buffer, sizeof(buffer)), 0);
	EXPECT_STREQ(buffer, "untouched");
	EXPECT_EQ(tgIsFullscreen(), 0);
	EXPECT_EQ(tgSetFullscreen(1), 0);
	EXPECT_EQ(tgMinimizeApp(), 0);
	EXPECT_EQ(tgDumpExceptionInfo(buffer, buffer, buffer), 0);
	EXPECT_EQ(tgGenerateVMMap(1, 1), 0);
	transgamingStartFullscreen(1); // nothing to call
	const WinePlatformExports *exports = wineSupportExports();
	// Reads the export structure as an array of pointers, so a slot added later is checked too.
	// This relies on the structure holding nothing but pointers.
	const void *const *slots = (const void *const *)exports;
	for (size_t i = 0; i < sizeof(*exports) / sizeof(void *); i++)
		EXPECT_EQ(slots[i], nullptr) << "slot " << i;
}

TEST_F(WineSupport, WineAsFound)
{
	// A null hook stands for the real lookup, so the result depends on the system the test runs
	// on.
	useLookup(nullptr);
	FARPROC real = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version");
	ASSERT_NE(real, nullptr) << "these tests run under Wine";
	const char *wine = ((const char *(CDECL *)(void))(void *)real)();
	EXPECT_FALSE(IsUsingCider());
	ASSERT_NE(winePlatformVersion(), nullptr);
	EXPECT_STREQ(winePlatformVersion(), wine);
	// Chosen outside the ranges accepted below, so the checks can pass only if all but the
	// unchecked patch were really written.
	int major = 0, minor = -1, patch = -1;
	EXPECT_EQ(winePlatformVersionNumbers(&major, &minor, &patch), 1);
	EXPECT_GE(major, 1);
	EXPECT_GE(minor, 0);
	EXPECT_TRUE(winePlatformVersionAtLeast(1, 0, 0));
	// Built from the version just read, so it holds for whatever Wine is installed.
	EXPECT_FALSE(winePlatformVersionAtLeast(major + 1, 0, 0));
	EXPECT_EQ(tgGetPlatformInfo(), nullptr);
}

TEST_F(WineSupport, SettingsOnPlainWindows)
{
	useLookup(plainWindowsLookup);
	fakeTransgaming = 1;
	EXPECT_TRUE(IsUsingCider());
	// With fakeWineVersion empty, the switch alone yields this default version.
	EXPECT_STREQ(winePlatformVersion(), "1.5.13");
	// The layer's exports are still missing: the requests do nothing.
	EXPECT_EQ(tgIsFullscreen(), 0);
	EXPECT_EQ(tgSetFullscreen(1), 0);
	EXPECT_EQ(tgMinimizeApp(), 0);
	char buffer[8] = "keep";
	EXPECT_EQ(tgGetVersion(buffer, sizeof(buffer)), 0);
	EXPECT_STREQ(buffer, "keep");
	ASSERT_NE(tgGetPlatformInfo(), nullptr);
	// An empty text differs from null: null means no layer, while empty means a layer of which
	// nothing could be learned.
	EXPECT_STREQ(tgGetPlatformInfo(), ""); // no part has its export
	fakeTransgaming = 0;
	// The setting is consulted on each call, so clearing it takes effect without another init.
	EXPECT_FALSE(IsUsingCider());
	EXPECT_EQ(winePlatformVersion(), nullptr);
}

TEST_F(WineSupport, VersionNumbersAndComparisons)
{
	useLookup(plainWindowsLookup);
	// A part that is absent or doesn't start with a digit counts as 0 and the dots still separate:
	// "10.x.2" gives 10, 0, 2 and ".7" gives 0, 7, 0. Anything after the third part is ignored.
	const struct {
		const char *version;
		int major, minor, patch;
	} numbers[] = {
		{"2.0", 2, 0, 0}, {"1.5.13", 1, 5, 13}, {"3", 3, 0, 0}, {"1.2.3.4", 1, 2, 3},
		{"8.0-rc1", 8, 0, 0}, {"10.x.2", 10, 0, 2}, {".7", 0, 7, 0},
	};
	for (const auto &n : numbers) {
		// A version text is enough by itself here: fakeTransgaming stays 0 and the lookup finds
		// nothing.
		strcpy(fakeWineVersion, n.version);
		int major = -1, minor = -1, patch = -1;
		EXPECT_EQ(winePlatformVersionNumbers(&major, &minor, &patch), 1) << n.version;
		EXPECT_EQ(major, n.major) << n.version;
		EXPECT_EQ(minor, n.minor) << n.version;
		EXPECT_EQ(patch, n.patch) << n.version;
	}
	// Parts are compared as numbers from the left, and the first difference decides. "1.10" is at
	// least 1.9.0 because 10 > 9, "2.0" beats 1.5.13 despite its smaller minor, and "1.5" falls
	// short of 1.5.1 because its missing patch is 0.
	const struct {
		const char *version;
		int major, minor, patch;
		bool atLeast;
	} compares[] = {
		{"2.0", 1, 5, 13, true}, {"1.5.13", 1, 5, 13, true}, {"1.5.13", 1, 5, 14, false},
		{"1.5.13", 1, 6, 0, false}, {"1.5.13", 0, 9, 99, true}, {"1.5", 1, 5, 1, false},
		{"1.10", 1, 9, 0, true}, {"0.9.9", 1, 0, 0, false},
	};
	for (const auto &c : compares) {
		strcpy(fakeWineVersion, c.version);
		EXPECT_EQ(!!winePlatformVersionAtLeast(c.major, c.minor, c.patch), c.atLeast)
			<< c.version << " vs " << c.major << "." << c.minor << "." << c.patch;
	}
	// The setting wins over the layer's own version.
	fakeTransgaming = 1;
	strcpy(fakeWineVersion, "4.1");
	EXPECT_STREQ(winePlatformVersion(), "4.1");
	// A text that fills the setting, with no dot in reach.
	memset(fakeWineVersion, '9', sizeof(fakeWineVersion) - 1);
	fakeWineVersion[sizeof(fakeWineVersion) - 1] = 0;
	// Null outputs are accepted, so a caller may ask only whether a version exists.
	EXPECT_EQ(winePlatformVersionNumbers(nullptr, nullptr, nullptr), 1);
}

TEST_F(WineSupport, FakeLayerFactsAndCalls)
{
	useLookup(fakeLookup);
	// Init itself hands the notification function to the layer.
	EXPECT_EQ(gFake.registerCalls, 1);
	EXPECT_EQ(gFake.registered, &wineNotificationCallback);
	EXPECT_EQ(gFake.registerZeros, 1);
	wineSupportInit(); // once only
	EXPECT_EQ(gFake.registerCalls, 1);

	EXPECT_TRUE(IsUsingCider());
	gFake.transgaming = 0; // asked once, cached
	EXPECT_TRUE(IsUsingCider());
	// The Wine export is there as well and says 7.22, but being the layer takes precedence.
	EXPECT_STREQ(winePlatformVersion(), "1.5.13");

	const char *info = tgGetPlatformInfo();
	ASSERT_NE(info, nullptr);
	// The fake fills all 1023 bytes it is offered: 21 characters of text, then 1002 of 'x'. The
	// closing quote comes right after them, so the text was ended by the caller and not by the
	// layer.
	std::string expected = "OS:\"Mac OS X\" CiderBuildNumber:\"Build 42 of the layer" + std::string(1023 - 21, 'x') +
		"\" MacOSVersion:10.14.6 BundleIdentifier:com.example.game ";
	EXPECT_EQ(std::string(info), expected);
	EXPECT_EQ(gFake.lastVersionSize, 1023);
	EXPECT_EQ(tgGetPlatformInfo(), info); // built once

	char buffer[8];
	// Filled with 'z' so that no zero byte is there by chance: the terminator after "Build 4" has
	// to be written by tgGetVersion, which offers the layer 7 of the 8 bytes.
	memset(buffer, 'z', sizeof(buffer));
	EXPECT_EQ(tgGetVersion(buffer, sizeof(buffer)), 1);
	EXPECT_EQ(gFake.lastVersionSize, 7);
	EXPECT_STREQ(buffer, "Build 4");
	gFake.versionOk = 0;
	// Unlike the cached layer check, this call reaches the layer each time, so the changed switch
	// shows at once.
	EXPECT_EQ(tgGetVersion(buffer, sizeof(buffer)), 0);

	EXPECT_EQ(tgIsFullscreen(), 0);
	EXPECT_EQ(tgSetFullscreen(1), 1);
	EXPECT_EQ(gFake.setCalls, 1);
	EXPECT_EQ(tgIsFullscreen(), 1);
	// The result tells that the request was made, not which state was asked for, so switching off
	// returns 1 too.
	EXPECT_EQ(tgSetFullscreen(0), 1);
	EXPECT_EQ(tgIsFullscreen(), 0);
	gFake.minimiseAnswer = 1;
	EXPECT_EQ(tgMinimizeApp(), 1);
	gFake.minimiseAnswer = 0;
	EXPECT_EQ(tgMinimizeApp(), 0);

	int a, b, c;
	EXPECT_EQ(tgDumpExceptionInfo(&a, &b, &c), 77);
	EXPECT_EQ(gFake.dumpArgs[0], &a);
	EXPECT_EQ(gFake.dumpArgs[1], &b);
	EXPECT_EQ(gFake.dumpArgs[2], &c);
	EXPECT_EQ(tgGenerateVMMap((uintptr_t)0x12345678, 3), 5);
	EXPECT_EQ(gFake.vmTarget, (uintptr_t)0x12345678);
	EXPECT_EQ(gFake.vmFlag, 3);
	transgamingStartFullscreen(1);
	EXPECT_EQ(gFake.startCalls, 1);
	EXPECT_EQ(gFake.startFlag, 1);
}

TEST_F(WineSupport, FakeLayerWithMissingExports)
{
	// Only Wine's own export: not the layer, and the setting alone opens the
	// requests, which still find nothing to call.
	gFake.withTransgamingExports = false;
	useLookup(fakeLookup);
	EXPECT_FALSE(IsUsingCider());
	EXPECT_STREQ(winePlatformVersion(), "7.22");
	EXPECT_EQ(gFake.registerCalls, 0);
	fakeTransgaming = 1;
	// No new init is needed; the version changes from Wine's 7.22 to the default as soon as the
	// setting is on.
	EXPECT_STREQ(winePlatformVersion(), "1.5.13");
	EXPECT_EQ(tgSetFullscreen(1), 0);
	EXPECT_EQ(gFake.setCalls, 0);
	EXPECT_EQ(tgGenerateVMMap(1, 1), 0);

	// The layer without its full-screen exports: the platform facts work,
	// the full-screen calls do nothing.
	fakeTransgaming = 0;
	// Resets the switches in mid-test; the useLookup below then makes the module forget what it
	// found with the old ones.
	gFake = FakeLayer();
	gFake.withFullscreen = false;
	gFake.versionOk = 0;
	useLookup(fakeLookup);
	EXPECT_TRUE(IsUsingCider());
	// The failed version call leaves out the whole CiderBuildNumber part, label included, and the
	// other parts stay in order.
	EXPECT_STREQ(tgGetPlatformInfo(), "OS:\"Mac OS X\" MacOSVersion:10.14.6 BundleIdentifier:com.example.game ");
	EXPECT_EQ(tgIsFullscreen(), 0);
	EXPECT_EQ(tgSetFullscreen(1), 0);
	EXPECT_EQ(tgMinimizeApp(), 0);
	transgamingStartFullscreen(1);
	EXPECT_EQ(gFake.startCalls, 0);
}

TEST_F(WineSupport, FullScreenCallsAssertBeforeInit)
{
	// Sets the hook without running init, which is the state the assertion is meant to catch.
	wineSupportSetLookupForTest(fakeLookup); // forgets the earlier lookups
	HkAssertRecorder rec;
	tgIsFullscreen();
	ASSERT_GE(rec.count(), 1);
	EXPECT_EQ(rec.last().kind, HK_RAISED_ASSERT);
	EXPECT_STREQ(rec.last().expr, "wineLoadDone");
	// The query itself ran the lookups: no second assertion.
	rec.clear();
	tgIsFullscreen();
	EXPECT_EQ(rec.count(), 0);
	// The hook is set again before each call because the previous one completed the lookups. The
	// final count of 2 is therefore one assertion from each function.
	wineSupportSetLookupForTest(fakeLookup);
	tgSetFullscreen(1);
	wineSupportSetLookupForTest(fakeLookup);
	tgMinimizeApp();
	EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);
}

namespace {
int gAppCalls;
int gAppLastFlag;
int appCallback(uint8_t minimised)
{
	gAppCalls++;
	gAppLastFlag = minimised;
	// 40 and 41 can't be confused with the kinds 0, 3 and 6, which come back as the result
	// themselves.
	return 40 + minimised;
}
} // namespace

TEST_F(WineSupport, Notifications)
{
	gAppCalls = 0;
	// Without an application callback both a handled kind and an unknown one give 0; once it is
	// set, unknown kinds are returned unchanged.
	EXPECT_EQ(wineNotificationCallback(0, 4, nullptr, nullptr), 0); // no application callback
	EXPECT_EQ(wineNotificationCallback(0, 9, nullptr, nullptr), 0);
	wineSetNotificationCallback(appCallback);
	// With code 0, kind 4 calls the application with flag 0 and kind 5 with flag 1, and its result
	// is passed on. With any other code tried here the result is 0 and there is no call, whatever
	// the kind.
	const struct {
		int code, kind, result, calls, flag;
	} cases[] = {
		{0, 4, 40, 1, 0}, {0, 5, 41, 1, 1}, {1, 4, 0, 0, -1}, {-1, 5, 0, 0, -1}, {0, 3, 3, 0, -1},
		{0, 0, 0, 0, -1}, {0, 6, 6, 0, -1},
	};
	for (const auto &c : cases) {
		gAppCalls = 0;
		// Stays -1 when the application isn't called, which tells that case from a call with flag
		// 0.
		gAppLastFlag = -1;
		EXPECT_EQ(wineNotificationCallback(c.code, c.kind, (void *)1, (void *)2), c.result) << c.code << "/" << c.kind;
		EXPECT_EQ(gAppCalls, c.calls) << c.code << "/" << c.kind;
		EXPECT_EQ(gAppLastFlag, c.flag) << c.code << "/" << c.kind;
	}
	// Through what the layer was handed.
	useLookup(fakeLookup);
	ASSERT_NE(gFake.registered, nullptr);
	gAppCalls = 0;
	// The application callback set earlier survives the new lookup, so the function given to the
	// layer still reaches it.
	EXPECT_EQ(gFake.registered(0, 5, nullptr, nullptr), 41);
	EXPECT_EQ(gAppCalls, 1);
}

TEST_F(WineSupport, FullScreenSaveState)
{
	char app[64];
	// The process id keeps test runs that go on at the same time out of each other's keys.
	wsprintfA(app, "HkTestWineFullScreen%lu", GetCurrentProcessId());
	char key[260];
	wsprintfA(key, "HKEY_LOCAL_MACHINE\\Software\\Wine\\Wine\\AppDefaults\\%s", app);
	// Clears what an earlier run may have left. The result is ignored, since normally there is no
	// such key.
	registryDeleteKeyTree(key);

	EXPECT_TRUE(wineGetFullScreenSaveState(app)); // missing value
	EXPECT_TRUE(wineSetFullScreenSaveState(app, 0));
	EXPECT_FALSE(wineGetFullScreenSaveState(app));
	EXPECT_TRUE(wineSetFullScreenSaveState(app, 1));
	EXPECT_TRUE(wineGetFullScreenSaveState(app));

	RegReader *reader = rrCreate();
	// Opens the macdrv key directly, to check the stored value without going through the getter
	// under test.
	ASSERT_TRUE(rrInitForKeyf(reader, "%s\\macdrv\\", key));
	char value[16];
	EXPECT_TRUE(rrReadString(reader, "FullScreenSaveState", value, sizeof(value)));
	EXPECT_STREQ(value, "Y");
	// Another first letter, an empty text, a text longer than the 15-byte
	// read, a number: only a readable text not starting with 'Y' is false.
	EXPECT_TRUE(rrWriteString(reader, "FullScreenSaveState", "yes"));
	// The comparison is case-sensitive: "yes" doesn't start with 'Y' and so reads as false.
	EXPECT_FALSE(wineGetFullScreenSaveState(app));
	EXPECT_TRUE(rrWriteString(reader, "FullScreenSaveState", ""));
	EXPECT_FALSE(wineGetFullScreenSaveState(app));
	EXPECT_TRUE(rrWriteString(reader, "FullScreenSaveState", "NNNNNNNNNNNNNNNNNNNN"));
	// Twenty characters don't fit the read, so the value counts as unreadable and the default,
	// true, applies although the text starts with 'N'.
	EXPECT_TRUE(wineGetFullScreenSaveState(app));
	EXPECT_TRUE(rrWriteInt(reader, "FullScreenSaveState", 0));
	EXPECT_TRUE(wineGetFullScreenSaveState(app));
	rrDestroy(reader);

	EXPECT_TRUE(registryDeleteKeyTree(key));
	// The default is back as soon as the key is gone, so the state is read from the registry on
	// each call and not remembered.
	EXPECT_TRUE(wineGetFullScreenSaveState(app));
}
