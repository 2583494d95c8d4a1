// The system specifications: the rules of the gathering (driver builds and
// states, card names, cache sizes, graphics memory rounding, size buckets),
// the summary and comma-separated lines of a fixture record, the RAM speed
// cache, and the gathering and publishing with vendor libraries of our own.
#include "hk_test.h"
#include "hk_startup.h"

#include <string.h>

#include <string>

#include <windows.h>

#include "RegistryReader.h"
#include "estring.h"
#include "file.h"
#include "fileutil.h"
#include "hk_readall.h"
#include "hk_asserthook.h"
#include "superassert.h"
#include "systemspecs.h"
#include "trivia.h"
#include "winesupport.h"

namespace {

// A fixture record with every rendered field set.
SystemSpecs fixtureSpecs()
{
	// Starts from an all-zero record, so fields not set below still print as zeros in the
	// comma-separated line, such as IsRunningNortonAV, IsX64 and IsVista. The expected texts of
	// the two render tests are worked out from these values, so a change here has to be carried
	// into both.
	SystemSpecs s;
	memset(&s, 0, sizeof(s));
	s.physicalMemoryMax = 4096LL * 1024 * 1024;
	s.physicalMemoryAvailable = 1536LL * 1024 * 1024;
	// The odd size shows how each rendering rounds: the summary prints it as 2.0GB, while the
	// comma-separated line truncates 2047.875 MB to 2047.
	s.virtualAddressSpace = 2147352576LL; // 2 GB less 128 KB
	strcpy(s.videoCardName, "NVIDIA GeForce 8800 GT");
	s.VideoCardVendorID = 0x10DE;
	s.VideoCardDeviceID = 0x0611;
	s.CPUSpeed = 2.66e9f;
	s.RAMSpeedGBs = 3.3f;
	s.numVirtualCPUs = 4;
	s.numRealCPUs = 2;
	s.cpuCacheSize = 4227072;
	strcpy(s.cpuIdentifier, "x86 Family 6 Model 23 Stepping 10, GenuineIntel");
	strcpy(s.videoDriverVersion, "6.14.11.9062");
	s.videoMemory = 512;
	// State 1 is what makes the summary end in "OUTDATED VIDEO CARD DRIVER" and the line carry
	// OutdatedVideoCardDriver,1. A zero state gives "Acceptable video card driver".
	s.videoDriverState = 1;
	s.isUsingD3DDebug = 0;
	s.OSVER0_LowVersion = 6;
	s.OSVER1_HighVersion = 1;
	s.OSVER2_Build = 7601;
	s.OSVER3_ServicePackMajor = 1;
	s.OSVER4_ServicePackMinor = 0;
	strcpy(s.OSVER5_HostVersion, "host");
	strcpy(s.audioDriverOutput, "Speakers");
	s.numMonitors = 2;
	s.atiCrossfireGPUCount = 0;
	s.nvidiaSLIGPUCount = 2;
	s.hasSSE3 = 1;
	s.hasSSE4 = 0;
	s.supportedDXVersion = 11.0f;
	s.diskFree = 123456789012LL;
	s.diskTotal = 500107862016LL;
	s.isWine = 1;
	strcpy(s.wineVersion, "8.0");
	return s;
}

// Replaces the machine-dependent steps of the gathering. The functions are static because they are
// installed as plain function pointers, so their inputs and counters are static too and outlive a
// test. SetUp restores the adapter and disk values but not ramRuns or ramResult, so a test that
// depends on those two sets them itself.
struct Fakes {
	static int adapterFound;
	static const char *adapterName;
	static const char *adapterId;
	static int ramRuns;
	static float ramResult;
	static int diskCalls;
	static int diskFailures; // the first n calls fail
	// With no adapter it returns 0 and leaves both buffers untouched. Otherwise it ends each
	// buffer by hand, because strncpy writes no terminator when the source fills the space.
	static int primaryAdapter(char *name, int nameSize, char *id, int idSize)
	{
		if (!adapterFound)
			return 0;
		strncpy(name, adapterName, (size_t)nameSize - 1);
		name[nameSize - 1] = 0;
		strncpy(id, adapterId, (size_t)idSize - 1);
		id[idSize - 1] = 0;
		return 1;
	}
	// Points the system directory at the folder of the built vendor libraries, so file versions
	// are read from there. Forward slashes of the build path become backslashes.
	static int systemDirectory(char *out, int size)
	{
		strncpy(out, HK_SYSTEMSPECS_FAKES, (size_t)size - 1);
		out[size - 1] = 0;
		for (char *p = out; *p; p++)
			if (*p == '/')
				*p = '\\';
		return 1;
	}
	static float ramSpeedTest()
	{
		ramRuns++;
		return ramResult;
	}
	static int diskFreeSpace(uint64_t *f, uint64_t *t)
	{
		// The counter advances on failed calls too. With diskFailures at 2, calls 0 and 1 fail and
		// the third succeeds.
		if (diskCalls++ < diskFailures)
			return 0;
		*f = 1000;
		*t = 2000;
		return 1;
	}
};
int Fakes::adapterFound = 1;
// The two trailing spaces are deliberate input: the gathering tests expect the published card name
// without them.
const char *Fakes::adapterName = "NVIDIA GeForce 8800 GT  ";
const char *Fakes::adapterId = "PCI\\VEN_10DE&DEV_0611&SUBSYS_00000000&REV_A2";
int Fakes::ramRuns = 0;
float Fakes::ramResult = 4096.0f;
int Fakes::diskCalls = 0;
int Fakes::diskFailures = 0;

const char kCoreKey[] = "HKEY_CURRENT_USER\\Software\\Veldane\\Core";

// Saves and restores the RAM speed cache values of the real key.
struct RamCache {
	// Constructing this object takes the snapshot and destroying it puts the snapshot back, so it
	// has to be declared before anything in the test that may rewrite the cache.
	RegReader *r;
	uint32_t age = 0;
	char value[1024] = "";
	bool hadAge, hadValue;
	RamCache()
	{
		r = rrCreate();
		rrInitForKey(r, kCoreKey);
		// Whether each value existed is kept apart from its content. Without that, the destructor
		// could not tell a missing value from a zero or empty one and would leave behind values
		// that were not there before.
		hadAge = rrReadInt(r, "RAMSpeedTestAge", &age) != 0;
		hadValue = rrReadString(r, "RAMSpeedTestValue", value, sizeof(value)) != 0;
	}
	~RamCache()
	{
		if (hadAge)
			rrWriteInt(r, "RAMSpeedTestAge", age);
		else
			rrDeleteValue(r, "RAMSpeedTestAge");
		if (hadValue)
			rrWriteString(r, "RAMSpeedTestValue", value);
		else
			rrDeleteValue(r, "RAMSpeedTestValue");
		rrDestroy(r);
	}
	// Prepares the cache for one case. INT64_MIN as the age, or a null text, removes that value
	// instead of writing it; otherwise the stored age is the current time plus the offset, so -100
	// means written 100 seconds ago.
	void set(int64_t ageSecondsFromNow, const char *text)
	{
		FILETIME ft;
		GetSystemTimeAsFileTime(&ft);
		uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
		// FILETIME counts 100 ns ticks from 1601. Subtracting the distance to 1970 and dividing by
		// ten million gives Unix seconds, which fit the 32-bit registry value.
		int64_t now = (int64_t)((ticks - 116444736000000000ULL) / 10000000ULL);
		if (ageSecondsFromNow == INT64_MIN)
			rrDeleteValue(r, "RAMSpeedTestAge");
		else
			rrWriteInt(r, "RAMSpeedTestAge", (uint32_t)(now + ageSecondsFromNow));
		if (text)
			rrWriteString(r, "RAMSpeedTestValue", text);
		else
			rrDeleteValue(r, "RAMSpeedTestValue");
	}
	std::string stored()
	{
		char text[1024] = "";
		rrReadString(r, "RAMSpeedTestValue", text, sizeof(text));
		return text;
	}
};

// Runs each gathering test with the replaced operations and a reset record, and takes everything
// out again afterwards. A test picks its platform itself: asPlainWindows must be called before
// systemSpecsInit, because the gathering happens once and later calls keep the first result.
class SystemSpecsGather : public testing::Test {
  protected:
	void SetUp() override
	{
		SystemSpecsOps ops = {};
		ops.primaryAdapter = Fakes::primaryAdapter;
		ops.systemDirectory = Fakes::systemDirectory;
		ops.ramSpeedTest = Fakes::ramSpeedTest;
		ops.diskFreeSpace = Fakes::diskFreeSpace;
		systemSpecsSetOpsForTest(&ops);
		systemSpecsResetForTest();
		Fakes::adapterFound = 1;
		Fakes::adapterName = "NVIDIA GeForce 8800 GT  ";
		Fakes::adapterId = "PCI\\VEN_10DE&DEV_0611&SUBSYS_00000000&REV_A2";
		Fakes::diskCalls = 0;
		Fakes::diskFailures = 0;
		// The path is empty when the vendor libraries could not be built. Otherwise the folder
		// joins the DLL search path, so that loading a vendor library by name finds the one built
		// for the tests.
		if (HK_SYSTEMSPECS_FAKES[0]) {
			std::string dir = HK_SYSTEMSPECS_FAKES;
			SetDllDirectoryA(dir.c_str());
		}
	}
	void TearDown() override
	{
		// Undone for every test, including those that never replaced the lookup, so no override
		// reaches the next one. The null directory restores the default DLL search order.
		wineSupportSetLookupForTest(nullptr);
		systemSpecsSetOpsForTest(nullptr);
		systemSpecsResetForTest();
		SetDllDirectoryA(nullptr);
	}
	// Plain Windows: no porting-layer export is found.
	static void asPlainWindows() { wineSupportSetLookupForTest(noLayer); }
	// Answers every export lookup with null. That makes the Wine check fail even when the test
	// program itself runs under Wine.
	static FARPROC noLayer(const char *, const char *) { return nullptr; }
};

} // namespace

TEST(SystemSpecsRules, DriverBuildNumbers)
{
	struct Case {
		const char *version;
		int vendor;
		int build;
	};
	const Case cases[] = {
		{"6.14.11.9062", 0x10DE, 19062},
		{"6.14.10.9062", 0x10DE, 9062},
		{"6.14.17.5896", 0x10DE, 75896},
		{"8.17.12.5896", 0x10DE, 25896},
		{"8.593.100.0", 0x1002, 1000000},
		{"8.14.10.671", 0x1002, 100671},
		{"6.14.11.9062", 0x8086, 9062},
		{"9062", 0x10DE, 9062},
		{"", 0x10DE, 0},
		{"UnknownVendor", 0x1234, 0},
	};
	for (const Case &c : cases)
		EXPECT_EQ(systemSpecsDriverBuildNumber(c.version, c.vendor), c.build) << c.version << " " << c.vendor;
}

// The cases sit on both sides of each limit, such as 18599 and 18600 for model 8800. The state
// does not simply improve with the build: a desktop 8800 is accepted at 19062, outdated at 19100
// and 19620, and accepted again at 19621. The mobile flag lifts the state at 19100 but not at
// 25896.
TEST(SystemSpecsRules, NvidiaDriverStates)
{
	struct Case {
		int model, build, mobile, state;
	};
	const Case cases[] = {
		{5200, 17518, 0, 1}, {5200, 17519, 0, 0}, {6800, 17947, 0, 1}, {7900, 17948, 0, 0},
		{8800, 18599, 0, 1}, {8800, 18600, 0, 0}, {8800, 19062, 0, 0}, {8800, 19100, 0, 1},
		{8800, 19100, 1, 0}, {8800, 19620, 0, 1}, {8800, 19621, 0, 0}, {8800, 25896, 0, 2},
		{8800, 25896, 1, 2}, {0, 18599, 1, 1},
	};
	for (const Case &c : cases)
		EXPECT_EQ(systemSpecsNvidiaDriverState(c.model, c.build, c.mobile), c.state)
			<< c.model << " " << c.build << " " << c.mobile;
}

// The model is not just any number in the name: "X1950 XT 512" gives 1950 and not 512, and the 100
// of "GeForce 100" is not taken as a model at all. The mobile flag comes from words such as Go and
// Mobility or from an M, in either case, that ends the name.
TEST(SystemSpecsRules, CardNamesGiveModelAndMobileFlag)
{
	struct Case {
		const char *name;
		int model, mobile;
	};
	const Case cases[] = {
		{"NVIDIA GeForce 8800 GT", 8800, 0},
		{"NVIDIA GeForce 8600M GT", 8600, 0}, // the text after the number does not end in M
		{"NVIDIA GeForce Go 7950 GTX", 7950, 1},
		{"ATI Mobility Radeon HD 5650", 5650, 1},
		{"NVIDIA GeForce GTX 460M", 460, 1},
		{"NVIDIA GeForce 9800m", 9800, 1},
		{"Radeon X1950 XT 512", 1950, 0},
		{"Intel GMA 950", 950, 0},
		{"GeForce 100", 0, 0},
		{"", 0, 0},
	};
	for (const Case &c : cases) {
		// Seeded with -1 so that an output the parser fails to write shows up, even in the cases
		// that expect 0.
		int model = -1, mobile = -1;
		systemSpecsParseCardName(c.name, &model, &mobile);
		EXPECT_EQ(model, c.model) << c.name;
		EXPECT_EQ(mobile, c.mobile) << c.name;
	}
}

// Each size is the product of ways, partitions, line size and sets, each stored as one less than
// its value. The first row gives 8 * 1 * 64 * 64 = 32768 and the third 16 * 1 * 64 * 4096 =
// 4194304. The last row is a valid cache behind the end marker and must not be counted.
TEST(SystemSpecsRules, CacheSizesSumEveryLevelUpToTheFirstOfTypeZero)
{
	// 32 KB data (8 ways, 64 sets, 64-byte lines), 32 KB code, 4 MB unified
	// (16 ways, 4096 sets), then the end.
	const uint32_t leaves[5][4] = {
		{0x21, (7u << 22) | (0u << 12) | 63u, 63, 0},
		{0x22, (7u << 22) | (0u << 12) | 63u, 63, 0},
		{0x43, (15u << 22) | (0u << 12) | 63u, 4095, 0},
		{0x00, 0xFFFFFFFF, 0xFFFF, 0},
		{0x21, (7u << 22) | 63u, 63, 0},
	};
	EXPECT_EQ(systemSpecsCacheSizeFromLeaves(leaves, 5), 32768 + 32768 + 4194304);
	EXPECT_EQ(systemSpecsCacheSizeFromLeaves(leaves, 1), 32768);
	// Starting at the end marker gives 0, although a valid row follows it.
	EXPECT_EQ(systemSpecsCacheSizeFromLeaves(leaves + 3, 2), 0);
}

// From 130 up the results are the nearest multiple of 128, halves going up: 319 stays at 256,
// while 320 is 2.5 * 128 and becomes 384. Among the small values 62 becomes 64, but 95 is kept as
// it is.
TEST(SystemSpecsRules, VideoMemoryRounding)
{
	const struct {
		int mb, rounded;
	} cases[] = {{250, 256}, {300, 256}, {130, 128}, {3, 3}, {700, 640}, {1000, 1024}, {0, 0}, {1, 1},
		{62, 64}, {95, 95}, {255, 256}, {319, 256}, {320, 384}, {1535, 1536}, {2047, 2048}};
	for (const auto &c : cases)
		EXPECT_EQ(videoMemoryRoundMB(c.mb), c.rounded) << c.mb;
}

// The lower bound belongs to the bucket: 499 MB is still "100MB-500MB" and 500 MB is the next one.
// The fractional gigabyte labels count in thousands of MB (1.4GB begins at 1400 MB), while 5GB
// begins at 5 * 1024 MB.
TEST(SystemSpecsRules, MemoryBuckets)
{
	const int64_t MB = 1024 * 1024, GB = 1024 * MB;
	const struct {
		int64_t bytes;
		const char *bucket;
	} cases[] = {
		{0, "<1MB"}, {MB - 1, "<1MB"}, {MB, "1MB-10MB"}, {10 * MB, "10MB-100MB"}, {499 * MB, "100MB-500MB"},
		{500 * MB, "500MB-700MB"}, {700 * MB, "700MB-900MB"}, {1399 * MB, "900MB-1.4GB"}, {1400 * MB, "1.4GB-1.9GB"},
		{1900 * MB, "1.9GB-2.9GB"}, {2900 * MB, "2.9GB-5GB"}, {5 * GB, "5GB-10GB"}, {10 * GB, "10GB-100GB"},
		{100 * GB, ">100GB"}, {1000 * GB, ">100GB"},
	};
	for (const auto &c : cases)
		EXPECT_STREQ(systemSpecsMemoryBucket(c.bytes), c.bucket) << c.bytes;
}

TEST(SystemSpecsRules, MacAddressText)
{
	const uint8_t mac[6] = {0x00, 0x1a, 0x2B, 0xf0, 0x09, 0xff};
	char text[64];
	systemSpecsFormatMac(mac, 6, text, sizeof(text));
	EXPECT_STREQ(text, "00-1a-2b-f0-09-ff");
	// The buffer still holds the previous address, so this also shows that zero bytes write an
	// empty string.
	systemSpecsFormatMac(mac, 0, text, sizeof(text));
	EXPECT_STREQ(text, "");
}

TEST(SystemSpecsRender, SummaryOfAFixtureRecord)
{
	SystemSpecs s = fixtureSpecs();
	// Has to begin as a valid string, because the summary is appended to the buffer's content and
	// not written over it.
	char out[1024] = "";
	systemSpecsSummaryInternal(&s, out, sizeof(out));
	EXPECT_STREQ(out, "CPU: 2660 Mhz (2/4 cores) / RAM: 4096 MBs (1536 free) / Video Card: NVIDIA GeForce 8800 GT / "
					  "Driver Ver: 6.14.11.9062 / UserVA: 2.0GB / OS Ver: 6.1.7601 / VidMem: 512 MBs / D3D11: 11.0\n"
					  "OUTDATED VIDEO CARD DRIVER\n");

	// What is unknown says so; a 64-bit processor shows no user address space.
	SystemSpecs e;
	memset(&e, 0, sizeof(e));
	e.isX64 = 1;
	e.virtualAddressSpace = 4096LL * 1024 * 1024;
	char empty[1024] = "";
	systemSpecsSummaryInternal(&e, empty, sizeof(empty));
	EXPECT_STREQ(empty, "CPU: Unable to determine / RAM: Unable to determine / Video Card: Unknown / OS Ver: 0.0.0 / "
						"VidMem: Unknown / D3D11: Unknown\nAcceptable video card driver\n");

	// Appended to what the buffer holds.
	char prefixed[1024] = "Specs: ";
	systemSpecsSummaryInternal(&e, prefixed, sizeof(prefixed));
	EXPECT_EQ(std::string(prefixed), std::string("Specs: ") + empty);
}

TEST(SystemSpecsRender, CommaSeparatedLineOfAFixtureRecord)
{
	// The extra facts are kept globally, so any left by an earlier test would appear in the exact
	// line expected below.
	systemSpecsResetForTest();
	SystemSpecs s = fixtureSpecs();
	char out[2048] = "";
	systemSpecsCSVInternal(&s, out, sizeof(out));
	EXPECT_STREQ(out,
		"Memory,4096, AvailableMemory,1536, UserVA,2047, VideoCard,\"NVIDIA GeForce 8800 GT\", "
		"VideoCardVendorID,4318, VideoCardDeviceID,1553, CPU,2660, RAMSpeed,3.3, NumCPUs,4, NumRealCPUs,2, "
		"CPUCacheSize,4227072, CPUIdentifier,\"x86 Family 6 Model 23 Stepping 10, GenuineIntel\", "
		"VideoDriverVersion,\"6.14.11.9062\", VideoMemory,512, OutdatedVideoCardDriver,1, IsUsingD3DDebug,0, "
		"OSVersion,\"6.1.7601\", ServicePack,\"1.0\", HostOSVersion,\"host\", AudioOutput,\"Speakers\", "
		"NumMonitors,2, GPUCount,2, IsRunningNortonAV,0, IsX64,0, IsVista,0, HasSSE3,1, HasSSE4,0, D3D11,11.0, "
		"DiskFree,123456789012, DiskTotal,500107862016, IsWine,1, WineVersion,8.0, Locale,\"English\" ");

	// Off Wine there is no version item; the extra facts come last added
	// first, a key set again keeps its place.
	s.isWine = 0;
	// Setting First again changes its value to 11 but does not move it ahead of Second. The values
	// come out quoted even when formatted from a number.
	systemSpecsAddExtra("First", "%d", 1);
	systemSpecsAddExtra("Second", "%s", "two");
	systemSpecsAddExtra("First", "%d", 11);
	char line[2048] = "";
	systemSpecsCSVInternal(&s, line, sizeof(line));
	const char *tail = strstr(line, "IsWine,0, ");
	ASSERT_TRUE(tail);
	EXPECT_STREQ(tail, "IsWine,0, Second,\"two\", First,\"11\", Locale,\"English\" ");
	systemSpecsResetForTest();
}

TEST_F(SystemSpecsGather, RamSpeedCacheRules)
{
	RamCache cache;
	struct Case {
		const char *what;
		int64_t age; // seconds from now; INT64_MIN: none
		const char *value;
		int runs;
		float result;
		const char *stored;
	};
	const Case cases[] = {
		{"a valid cache", -100, "1234.500000", 0, 1234.5f, "1234.500000"},
		{"no age", INT64_MIN, "1234.500000", 1, 4096.0f, "4096.000000"},
		{"an age of tomorrow", 86400, "1234.500000", 1, 4096.0f, "4096.000000"},
		{"more than a day old", -86401, "1234.500000", 1, 4096.0f, "4096.000000"},
		{"a zero value", -100, "0", 1, 4096.0f, "4096.000000"},
		{"no value", -100, nullptr, 1, 4096.0f, "4096.000000"},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		cache.set(c.age, c.value);
		// Reset for each case, so that runs tells whether this call measured (1) or was answered
		// from the cache (0).
		Fakes::ramRuns = 0;
		Fakes::ramResult = 4096.0f;
		EXPECT_FLOAT_EQ(RAMSpeedTestCached(), c.result);
		EXPECT_EQ(Fakes::ramRuns, c.runs);
		EXPECT_EQ(cache.stored(), c.stored);
	}
	// A test that measures 0 runs once more; that result is not stored.
	cache.set(INT64_MIN, nullptr);
	Fakes::ramRuns = 0;
	Fakes::ramResult = 0;
	EXPECT_FLOAT_EQ(RAMSpeedTestCached(), 0.0f);
	EXPECT_EQ(Fakes::ramRuns, 2);
	EXPECT_EQ(cache.stored(), "0.000000");
}

TEST_F(SystemSpecsGather, UnderWineTheAdapterIsWinesGraphicsDriver)
{
	RamCache cache;
	systemSpecsInit();
	// The cast is needed because 0xEFFFFFFF does not fit a signed int; the field holds the same
	// bits as a negative number.
	EXPECT_EQ(system_specs.VideoCardVendorID, (int)0xEFFFFFFF);
	EXPECT_EQ(system_specs.VideoCardDeviceID, 1);
	EXPECT_STREQ(system_specs.videoCardName, "WINE Graphics Driver");
	EXPECT_STREQ(system_specs.videoDriverVersion, "UnknownVendor");
	EXPECT_EQ(system_specs.isWine, 1);
	EXPECT_STREQ(system_specs.wineVersion, winePlatformVersion());
	EXPECT_EQ(system_specs.material_supported_features, SGFEAT_ALL);
	EXPECT_EQ(system_specs.diskFree, 1000);
	EXPECT_EQ(system_specs.diskTotal, 2000);
	EXPECT_GT(system_specs.physicalMemoryMax, 0);
	EXPECT_GE(system_specs.numMonitors, 1);
	EXPECT_EQ(system_specs.gathered, 1);
	// Later calls do not gather again.
	strcpy(system_specs.videoCardName, "kept");
	// The name was overwritten just before, so a second gathering would show by replacing "kept".
	systemSpecsInit();
	EXPECT_STREQ(system_specs.videoCardName, "kept");
}

TEST_F(SystemSpecsGather, AnNvidiaCardWithTheVendorLibraries)
{
	if (!HK_SYSTEMSPECS_FAKES[0])
		GTEST_SKIP() << "no mingw-w64 to build the vendor libraries";
	RamCache cache;
	asPlainWindows();
	systemSpecsInit();
	EXPECT_STREQ(system_specs.videoCardName, "NVIDIA GeForce 8800 GT");
	EXPECT_EQ(system_specs.VideoCardVendorID, 0x10DE);
	EXPECT_EQ(system_specs.VideoCardDeviceID, 0x0611);
	EXPECT_EQ(system_specs.videoCardModel, 8800);
	EXPECT_STREQ(system_specs.videoDriverVersion, "6.14.11.9062");
	EXPECT_EQ(system_specs.videoDriverBuild, 19062);
	EXPECT_EQ(system_specs.videoDriverState, 0);
	// The two physical GPUs of the NvAPI library are counted, not its single logical one.
	EXPECT_EQ(system_specs.nvidiaSLIGPUCount, 2);
	EXPECT_EQ(system_specs.videoMemory, 768); // the control panel's answer
	EXPECT_EQ(system_specs.numMonitors, 2);   // its display information
	EXPECT_EQ(system_specs.isWine, 0);
	EXPECT_STREQ(system_specs.wineVersion, "");
	// Published: the fields, the readable overrides and the NvAPI memory.
	EXPECT_STREQ(triviaGetValue("SystemSpecs:videoCardName"), "NVIDIA GeForce 8800 GT");
	EXPECT_STREQ(triviaGetValue("SystemSpecs:VideoCardVendorID"), "4318");
	// The fake disk total is 2000 bytes, and the published text is the size bucket instead of the
	// number.
	EXPECT_STREQ(triviaGetValue("SystemSpecs:diskTotal"), "<1MB");
	// Used memory is dedicated less available, 512 - 300 = 212 MB, so used and free fall into the
	// same bucket.
	EXPECT_STREQ(triviaGetValue("VideoMemUsedNV"), "100MB-500MB");
	EXPECT_STREQ(triviaGetValue("VideoMemFreeNV"), "100MB-500MB");
	char summary[1024] = "";
	systemSpecsSummary(summary, sizeof(summary));
	EXPECT_STREQ(superassertGetSystemSpecsText(), summary);
	EXPECT_TRUE(strstr(summary, "Video Card: NVIDIA GeForce 8800 GT / Driver Ver: 6.14.11.9062 / "));
	EXPECT_TRUE(strstr(summary, "VidMem: 768 MBs / "));
	// With 1 the exact byte counts are published instead of buckets: 212 MB is 222298112 and 300
	// MB is 314572800.
	systemSpecsMemoryTrivia(1);
	EXPECT_STREQ(triviaGetValue("VideoMemUsedNV"), "222298112");
	EXPECT_STREQ(triviaGetValue("VideoMemFreeNV"), "314572800");
}

TEST_F(SystemSpecsGather, AnAtiCardCountsItsCrossfireGpus)
{
	if (!HK_SYSTEMSPECS_FAKES[0])
		GTEST_SKIP() << "no mingw-w64 to build the vendor libraries";
	RamCache cache;
	asPlainWindows();
	// Set before systemSpecsInit, which reads the adapter only while gathering. The vendor and
	// device ids expected below come from the hexadecimal digits after VEN_ and DEV_.
	Fakes::adapterName = "ATI Radeon HD 4870";
	Fakes::adapterId = "PCI\\VEN_1002&DEV_9440&SUBSYS_0000";
	systemSpecsInit();
	EXPECT_EQ(system_specs.VideoCardVendorID, 0x1002);
	EXPECT_EQ(system_specs.VideoCardDeviceID, 0x9440);
	EXPECT_EQ(system_specs.atiCrossfireGPUCount, 3);
	EXPECT_STREQ(system_specs.videoDriverVersion, "0.0.0.0"); // no ATI driver file
	char line[2048] = "";
	systemSpecsCSV(line, sizeof(line));
	EXPECT_TRUE(strstr(line, ", GPUCount,3, "));
}

TEST_F(SystemSpecsGather, WithoutAPrimaryDeviceTheCardIsUnknown)
{
	RamCache cache;
	asPlainWindows();
	Fakes::adapterFound = 0;
	systemSpecsInit();
	EXPECT_STREQ(system_specs.videoCardName, "");
	EXPECT_EQ(system_specs.VideoCardVendorID, 0);
	EXPECT_EQ(system_specs.VideoCardDeviceID, 0);
	char summary[1024] = "";
	systemSpecsSummary(summary, sizeof(summary));
	EXPECT_TRUE(strstr(summary, "Video Card: Unknown / ")) << summary;
}

TEST_F(SystemSpecsGather, DiskSpaceFailures)
{
	RamCache cache;
	{
		// Development mode tries once more; a second failure asserts.
		Fakes::diskFailures = 2;
		// The recorder must exist before the gathering so that it catches the assertion. The inner
		// block ends it before the second recorder is made.
		HkAssertRecorder rec;
		systemSpecsInit();
		EXPECT_TRUE(rec.raised("GetDiskFreeSpaceExW(((void *)0), &diskFree, &diskTotal, ((void *)0))"));
		EXPECT_EQ(system_specs.diskFree, 0);
		EXPECT_EQ(system_specs.diskTotal, 0);
	}
	systemSpecsResetForTest();
	// Without this the counter would already be past diskFailures, the first call would succeed,
	// and the single retry would go untested.
	Fakes::diskCalls = 0;
	Fakes::diskFailures = 1;
	HkAssertRecorder rec;
	systemSpecsInit();
	EXPECT_EQ(rec.count(), 0);
	EXPECT_EQ(system_specs.diskFree, 1000);
}

TEST_F(SystemSpecsGather, FileVersionsOfTheSystemDirectory)
{
	char version[64];
	EXPECT_EQ(systemFileVersion(version, sizeof(version), "no_such_driver.dll"), 0);
	EXPECT_STREQ(version, "0.0.0.0");
	if (!HK_SYSTEMSPECS_FAKES[0])
		GTEST_SKIP() << "no mingw-w64 to build the vendor libraries";
	EXPECT_EQ(systemFileVersion(version, sizeof(version), "nvapi.dll"), 1);
	EXPECT_STREQ(version, "6.14.11.9062");
	// A library without a version resource.
	EXPECT_EQ(systemFileVersion(version, sizeof(version), "ATIMGPUD.DLL"), 0);
	EXPECT_STREQ(version, "0.0.0.0");
}

TEST_F(SystemSpecsGather, WritesTheLogLine)
{
	RamCache cache;
	std::string dir = fileLogDir();
	makeDirectories(dir.c_str());
	ASSERT_EQ(systemSpecsWriteLog(), 1);
	std::string path = dir + "/systemspecs.log";
	HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
	std::string text = hkReadAllAndClose(h, "missing");
	char line[2048] = "";
	systemSpecsCSV(line, sizeof(line));
	// The log is compared with a line rendered afresh, which works because the record is not
	// gathered again in between.
	EXPECT_EQ(text, std::string(line) + "\r\n"); // a text-mode file
	DeleteFileA(path.c_str());
}
