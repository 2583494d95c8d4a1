// System specifications: gathering, publishing and rendering the record, the
// RAM speed test and the graphics memory query.
#include <winsock2.h> // before the C library's headers

#include "systemspecs.h"

#include <cpuid.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#define _WIN32_DCOM
#include <windows.h>
#include <ole2.h>
#include <iphlpapi.h>
#include <psapi.h>
#include <wbemcli.h>
#undef small // the RPC headers' macro

#include "AppLocale.h"
#include "Prefs.h"
#include "RegistryReader.h"
#include "VirtualMemory.h"
#include "autorun.h"
#include "earray.h"
#include "estring.h"
#include "faststring.h"
#include "file.h"
#include "filewrapper.h"
#include "floorhooks.h"
#include "memreport.h"
#include "memtrack.h"
#include "multiMon.h"
#include "processors.h"
#include "quickprintf.h"
#include "simdfeatures.h"
#include "superassert.h"
#include "sysutil.h"
#include "sysutil2.h"
#include "systemspecs_h_ast.h"
#include "textparserfield.h"
#include "threadutil.h"
#include "timing.h"
#include "trivia.h"
#include "utf8.h"
#include "utf8wrappers.h"
#include "utils.h"
#include "winesupport.h"

// Collects facts about the machine into one global record, then publishes and renders them.
// systemSpecsInit gathers once and calls systemSpecsPublish, which feeds the trivia, the game
// preferences and the assert text; the summary, CSV and log functions reach the same record
// through it. Extra key and value pairs live in a separate list behind their own lock and are
// added to the published and CSV output. Several probes can be replaced through s_ops, and a reset
// makes a new gathering possible in tests.
AUTO_MEMBUDGET("EngineMisc");

SystemSpecs system_specs;
// Set by the commands below and copied into the record during the gathering; a later change of the
// variables does not reach the record.
uint8_t d3d11Enable;
uint8_t d3d9exEnable;
AUTO_CMD_INT(d3d11Enable, d3d11Enable) ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug);
AUTO_CMD_INT(d3d9exEnable, d3d9exEnable) ACMD_ACCESSLEVEL(0) ACMD_CATEGORY(debug);

// Replacement probes for tests. A null entry means the real query is used, so a zeroed table is
// the normal state.
static SystemSpecsOps s_ops;
static volatile int32_t s_gatherGuard;
// The ATI driver-build threshold's outcome (not part of the record).
static int s_atiDriverOutdated;

// The extra facts, in the order they were first set.
typedef struct SystemSpecsExtra {
	char *key;
	char *value;
} SystemSpecsExtra;
// Read and written under s_extrasLock. Keys are unique because systemSpecsAddExtra replaces the
// value of a key it finds.
static SystemSpecsExtra **s_extras;
static CRITICAL_SECTION s_extrasLock;
static volatile int32_t s_extrasGuard;

// Called before each use of the lock, as extras may be added before any gathering has run.
static void extrasLockInit(void)
{
	if (onceGuardBegin(&s_extrasGuard)) {
		InitializeCriticalSection(&s_extrasLock);
		onceGuardEnd(&s_extrasGuard);
	}
}

// ---- Size buckets -------------------------------------------------------------------

#define MIB (1024LL * 1024)
#define GIB (1024LL * MIB)

// Rows ascend and each begins where the one before ends, so the names cover all sizes without
// gaps. The bound in a row is the lower end of its name: "1.4GB-1.9GB" starts at 1400 MiB,
// "5GB-10GB" at 5 GiB. The row with the null name closes the table.
static const UnitSpec unitTableSystemSpecsMemory[] = {
	{"<1MB", 1.0f, 1, 0},
	{"1MB-10MB", 1.0f / (float)MIB, MIB, MIB},
	{"10MB-100MB", 1.0f / (float)(10 * MIB), 10 * MIB, 10 * MIB},
	{"100MB-500MB", 1.0f / (float)(100 * MIB), 100 * MIB, 100 * MIB},
	{"500MB-700MB", 1.0f / (float)(500 * MIB), 500 * MIB, 500 * MIB},
	{"700MB-900MB", 1.0f / (float)(700 * MIB), 700 * MIB, 700 * MIB},
	{"900MB-1.4GB", 1.0f / (float)(900 * MIB), 900 * MIB, 900 * MIB},
	{"1.4GB-1.9GB", 1.0f / (float)(1400 * MIB), 1400 * MIB, 1400 * MIB},
	{"1.9GB-2.9GB", 1.0f / (float)(1900 * MIB), 1900 * MIB, 1900 * MIB},
	{"2.9GB-5GB", 1.0f / (float)(2900 * MIB), 2900 * MIB, 2900 * MIB},
	{"5GB-10GB", 1.0f / (float)(5 * GIB), 5 * GIB, 5 * GIB},
	{"10GB-100GB", 1.0f / (float)(10 * GIB), 10 * GIB, 10 * GIB},
	{">100GB", 1.0f / (float)(100 * GIB), 100 * GIB, 100 * GIB},
	{nullptr, 0, 0, 0},
};

// Turns an exact byte count into a coarse range name, so that published values fall into a few
// groups.
const char *systemSpecsMemoryBucket(int64_t bytes)
{
	return unitTableFind(unitTableSystemSpecsMemory, bytes)->name;
}

// ---- Start-up ---------------------------------------------------------------------------

// The record's defaults before the gathering.
static void systemSpecsSetDefaults(void)
{
	// A record already gathered must not lose its real monitor count and feature bits.
	if (system_specs.gathered)
		return;
	system_specs.numMonitors = 1;
	system_specs.material_supported_features = SGFEAT_ALL;
}
AUTO_RUN_EARLY(systemSpecsSetDefaults, 220);

// Copies the table, so the caller's need not outlive the call; null restores the real probes.
void systemSpecsSetOpsForTest(const SystemSpecsOps *ops)
{
	if (ops)
		s_ops = *ops;
	else
		memset(&s_ops, 0, sizeof(s_ops));
}

// ---- The rules ------------------------------------------------------------------------------

int systemSpecsDriverBuildNumber(const char *version, int vendor)
{
	if (!version || !*version)
		return 0;
	const char *last = strrchr(version, '.');
	int build = atoi(last ? last + 1 : version);
	if (!last)
		return build;
	// The component before the last one.
	const char *prev = last;
	// Walks back from the last dot to the start of the preceding component, or to the start of the
	// text if there is no other dot.
	while (prev > version && prev[-1] != '.')
		prev--;
	// atoi stops at the dot, so only this one component is read.
	int component = atoi(prev);
	if (vendor == SYSTEMSPECS_VENDOR_NVIDIA && component > 10)
		build += (component % 10) * 10000;
	else if (vendor == SYSTEMSPECS_VENDOR_ATI)
		build += component * 10000;
	return build;
}

// Returns 0 for an acceptable driver and nonzero for one to complain about; 2 is kept for the
// single build 25896. build is the number composed by systemSpecsDriverBuildNumber, so the two
// must change together.
int systemSpecsNvidiaDriverState(int model, int build, int mobile)
{
	// The two older model ranges have limits of their own and return here; the checks below do not
	// apply to them. A model 6800 with build 17948 is fine, although 17948 is under the general
	// limit of 18600.
	if (model >= 5000 && model <= 5999)
		return build < 17519 ? 1 : 0;
	if (model >= 6000 && model <= 7999)
		return build < 17948 ? 1 : 0;
	if (build < 18600)
		return 1;
	// Both ends are exclusive: a desktop card with build 19063 up to 19620 is refused, while a
	// mobile card with the same build passes.
	if (build > 19062 && build < 19621 && !mobile)
		return 1;
	if (build == 25896)
		return 2;
	return 0;
}

// Takes the largest number above 100 in the name as the model: "GeForce 8600 GT 512MB" gives 8600.
// Without such a number the model is 0.
void systemSpecsParseCardName(const char *name, int *model, int *mobile)
{
	int best = 0;
	const char *bestAt = nullptr;
	// Every digit is tried as a start, so 8600 is followed by 600, 00 and 0. These tails are
	// smaller and cannot displace the full number, and on a tie the first position stays.
	for (const char *p = name; *p; p++) {
		if (*p < '0' || *p > '9')
			continue;
		int64_t value = 0;
		for (const char *q = p; *q >= '0' && *q <= '9' && value < 1000000000; q++)
			value = value * 10 + (*q - '0');
		if (value > 100 && value > best) {
			best = (int)value;
			bestAt = p;
		}
	}
	*model = best;
	bool isMobile = strstr(name, "Mobil") || strstr(name, " Go ");
	if (bestAt) {
		size_t len = strlen(bestAt);
		// The text from the model number to the end of the name is examined, so "GeForce GTX 260M"
		// is mobile. This is why trailing spaces must be trimmed before the name is parsed.
		if (len && (bestAt[len - 1] == 'M' || bestAt[len - 1] == 'm'))
			isMobile = true;
	}
	*mobile = isMobile ? 1 : 0;
}

// Adds up the caches described by CPUID leaf 4, one row per subleaf holding EAX, EBX, ECX and EDX.
// All levels and both instruction and data caches go into the one total.
int systemSpecsCacheSizeFromLeaves(const uint32_t (*leaves)[4], int count)
{
	int total = 0;
	for (int i = 0; i < count && i < 10; i++) {
		const uint32_t *r = leaves[i];
		// Cache type 0 in the low bits marks the end of the list.
		if ((r[0] & 0xF) == 0)
			break;
		// The fields hold their value minus one. Fields 7, 0 and 63 with 63 sets in ECX mean 8
		// ways * 1 partition * 64 bytes * 64 sets = 32768 bytes.
		uint32_t ways = ((r[1] >> 22) & 0x3FF) + 1;
		uint32_t partitions = ((r[1] >> 12) & 0x3FF) + 1;
		uint32_t lineSize = (r[1] & 0xFFF) + 1;
		uint32_t sets = r[2] + 1;
		total += (int)(ways * partitions * lineSize * sets);
	}
	return total;
}

static int cpuCacheSize(void)
{
	uint32_t leaves[10][4];
	int count = 0;
	unsigned maxLeaf = __get_cpuid_max(0, nullptr);
	// Leaf 4 must not be asked for on a processor that does not report it; the size is then 0.
	if (maxLeaf < 4)
		return 0;
	for (; count < 10; count++) {
		unsigned a, b, c, d;
		__cpuid_count(4, count, a, b, c, d);
		leaves[count][0] = a;
		leaves[count][1] = b;
		leaves[count][2] = c;
		leaves[count][3] = d;
		// The end row is counted as well, so the summing function meets it and stops there.
		if ((a & 0xF) == 0) {
			count++;
			break;
		}
	}
	return systemSpecsCacheSizeFromLeaves(leaves, count);
}

void systemSpecsFormatMac(const uint8_t *address, int length, char *out, int size)
{
	if (size > 0)
		out[0] = 0;
	for (int i = 0; i < length; i++) {
		char part[8];
		// The separator goes before each byte but the first, giving "00-1a-2b". A part is at most
		// three characters, and a length of 0 leaves the empty string.
		quick_sprintf(part, sizeof(part), "%s%02x", i ? "-" : "", address[i]);
		fast_strcat_trunc(out, (size_t)size, part);
	}
}

// Snaps a reported size to the likely nominal one, because drivers often report a little less than
// the card has.
int videoMemoryRoundMB(int mb)
{
	for (int p = 1; p <= 256; p *= 2) {
		int distance = mb > p ? mb - p : p - mb;
		// Within a quarter of a power of two counts as that power: 120 is 8 away from 128 and 8 *
		// 4 < 128, so it becomes 128. 190 is too far from both 128 and 256 and is returned as it
		// is.
		if (distance * 4 < p)
			return p;
	}
	if (mb < 256)
		return mb;
	// Larger sizes go to the nearest multiple of 128: 1000 + 64 = 1064, 1064 / 128 = 8, result
	// 1024.
	return (mb + 64) / 128 * 128;
}

// ---- File versions --------------------------------------------------------------------

static int systemDirectory(char *out, int size)
{
	if (s_ops.systemDirectory)
		return s_ops.systemDirectory(out, size);
	char *dir = nullptr;
	GetSystemDirectory_UTF8(&dir);
	// An empty directory counts as failure, but out is still written, so the caller has a
	// terminated string either way.
	int ok = dir && dir[0];
	quick_sprintf(out, size, "%s", dir ? dir : "");
	estrDestroy(&dir);
	return ok;
}

// Reads the fixed version block of a file. A name with a slash is looked up below the program
// files folder, a plain name in the system directory.
int systemFileVersion(char *out, int size, const char *name)
{
	char path[MAX_PATH * 2];
	if (strchr(name, '/'))
		quick_sprintf(path, sizeof(path), "%s/%s", "c:/program files", name);
	else {
		char dir[MAX_PATH * 2];
		systemDirectory(dir, sizeof(dir));
		quick_sprintf(path, sizeof(path), "%s\\%s", dir, name);
	}
	// Set before the first thing that can fail: a caller that ignores the result still gets a
	// well-formed version.
	quick_sprintf(out, size, "0.0.0.0");
	DWORD handle = 0;
	DWORD length = GetFileVersionInfoSize_UTF8(path, &handle);
	if (!length)
		return 0;
	void *block = hkCalloc(1, length);
	int found = 0;
	if (GetFileVersionInfo_UTF8(path, 0, length, block)) {
		VS_FIXEDFILEINFO *info = nullptr;
		UINT infoLength = 0;
		// info points into block, so the numbers must be formatted before block is freed.
		if (VerQueryValue_UTF8(block, "\\", (void **)&info, &infoLength) && info &&
			infoLength >= sizeof(VS_FIXEDFILEINFO)) {
			quick_sprintf(out, size, "%d.%d.%d.%d", (int)HIWORD(info->dwFileVersionMS),
				(int)LOWORD(info->dwFileVersionMS), (int)HIWORD(info->dwFileVersionLS),
				(int)LOWORD(info->dwFileVersionLS));
			found = 1;
		}
	}
	hkFree(block);
	return found;
}

// ---- Primary adapter ---------------------------------------------------------------------

static int realPrimaryAdapter(char *name, int nameSize, char *deviceId, int idSize)
{
	DISPLAY_DEVICEW device;
	for (DWORD i = 0;; i++) {
		// The structure is cleared for every device, so its size has to be set again before each
		// call.
		memset(&device, 0, sizeof(device));
		device.cb = sizeof(device);
		// Failure means the list is exhausted without a primary device.
		if (!EnumDisplayDevices_UTF8(nullptr, i, &device, 0))
			return 0;
		if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE)
			break;
	}
	WideToUTF8StrConvert(device.DeviceString, name, nameSize);
	WideToUTF8StrConvert(device.DeviceID, deviceId, idSize);
	return 1;
}

static int hexAt(const char *text, size_t offset)
{
	// Too short an ID yields 0 instead of a read past its end.
	if (strlen(text) < offset + 4)
		return 0;
	char digits[5];
	memcpy(digits, text + offset, 4);
	digits[4] = 0;
	return (int)strtol(digits, nullptr, 16);
}

static void trimTrailingSpace(char *text)
{
	size_t n = strlen(text);
	while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n'))
		text[--n] = 0;
}

// Step 2 of the gathering, also refreshed by isIntelDriverVersion6or7.
static void readPrimaryAdapter(SystemSpecs *specs)
{
	char name[256] = "", id[256] = "";
	int found = s_ops.primaryAdapter ? s_ops.primaryAdapter(name, sizeof(name), id, sizeof(id))
									 : realPrimaryAdapter(name, sizeof(name), id, sizeof(id));
	// Under Wine, unless it is Cider, fixed values replace whatever the query found, so the vendor
	// matches no real one and driver version and vendor libraries are skipped later.
	if (winePlatformVersion() && !IsUsingCider()) {
		specs->VideoCardVendorID = SYSTEMSPECS_VENDOR_WINE;
		specs->VideoCardDeviceID = 1;
		quick_sprintf(specs->videoCardName, sizeof(specs->videoCardName), "WINE Graphics Driver");
		specs->videoCardModel = 0;
		specs->videoCardIsMobile = 0;
		return;
	}
	if (!found) {
		// All card fields are cleared, because a refresh would otherwise leave the values of the
		// previous adapter.
		specs->videoCardName[0] = 0;
		specs->VideoCardVendorID = specs->VideoCardDeviceID = 0;
		specs->videoCardModel = 0;
		specs->videoCardIsMobile = 0;
		return;
	}
	quick_sprintf(specs->videoCardName, sizeof(specs->videoCardName), "%s", name);
	trimTrailingSpace(specs->videoCardName);
	// PCI\VEN_vvvv&DEV_dddd...
	specs->VideoCardVendorID = hexAt(id, 8);
	specs->VideoCardDeviceID = hexAt(id, 17);
	int model = 0, mobile = 0;
	systemSpecsParseCardName(specs->videoCardName, &model, &mobile);
	specs->videoCardModel = model;
	specs->videoCardIsMobile = (uint8_t)mobile;
}

static void readDriverVersion(SystemSpecs *specs)
{
	static const char *const nvidia[] = {"nvapi.dll", "nv4_disp.dll", "nvdisp.drv", "nvogl32.dll", "nvopengl.dll",
		nullptr};
	static const char *const ati[] = {"ati3duag.dll", "atiumdag.dll", nullptr};
	static const char *const intel[] = {"ig4icd32.dll", "ig4dev32.dll", "ig4icd64.dll", "ig4dev64.dll",
		"ialmgdev.dll", "igldev32.dll", "iglicd32.dll", "igldev64.dll", "iglicd64.dll", nullptr};
	static const char *const s3[] = {"s3g700.dll", "s3g700.sys", "S3DDX9L_32.dll", "S3DDX9L_64.dll", nullptr};
	const char *const *files = nullptr;
	switch (specs->VideoCardVendorID) {
	case SYSTEMSPECS_VENDOR_NVIDIA: files = nvidia; break;
	case SYSTEMSPECS_VENDOR_ATI: files = ati; break;
	case SYSTEMSPECS_VENDOR_INTEL: files = intel; break;
	case SYSTEMSPECS_VENDOR_S3: files = s3; break;
	default:
		quick_sprintf(specs->videoDriverVersion, sizeof(specs->videoDriverVersion), "UnknownVendor");
		return;
	}
	for (int i = 0; files[i]; i++)
		if (systemFileVersion(specs->videoDriverVersion, sizeof(specs->videoDriverVersion), files[i]))
			return;
}

// Works without a full gathering, but refreshes the card fields of the global record as a side
// effect.
int isIntelDriverVersion6or7(void)
{
	readPrimaryAdapter(&system_specs);
	if (system_specs.VideoCardVendorID != SYSTEMSPECS_VENDOR_INTEL)
		return 0;
	char version[64];
	systemFileVersion(version, sizeof(version), "igd10umd32.dll");
	return version[0] == '6' || version[0] == '7';
}

// ---- Vendor libraries -------------------------------------------------------------------

// NvAPI through its query-interface export.
typedef void *(__cdecl *NvQueryInterfaceFn)(unsigned int id);
typedef int(__cdecl *NvInitializeFn)(void);
typedef int(__cdecl *NvEnumGPUsFn)(void **handles, unsigned int *count);
typedef int(__cdecl *NvGetMemoryInfoFn)(void *gpu, uint32_t *info);
#define NVAPI_ID_INITIALIZE 0x0150E828u
#define NVAPI_ID_ENUM_PHYSICAL_GPUS 0xE5AC921Fu
#define NVAPI_ID_ENUM_LOGICAL_GPUS 0x48B3EA59u
#define NVAPI_ID_GPU_GET_MEMORY_INFO 0x07F9B368u
#define NVAPI_MAX_GPUS 64
// The memory information record, version 2: version, dedicated, available
// dedicated, system, shared system, current available dedicated (KB).
#define NV_MEMORY_INFO_WORDS 6
// Structure size in the low 16 bits and version in the high ones: 6 * 4 = 24 and 2 << 16 make
// 0x20018.
#define NV_MEMORY_INFO_VERSION (uint32_t)(NV_MEMORY_INFO_WORDS * 4 | (2 << 16))

// Kept after the gathering, because systemSpecsMemoryTrivia asks for fresh memory figures later.
// The library therefore stays loaded as long as the function pointer and the GPU handle are in
// use.
static struct {
	HMODULE library;
	NvGetMemoryInfoFn getMemoryInfo;
	void *gpu;
	int usable;
} s_nv;

// The first physical GPU's memory information; false when unavailable.
static bool nvidiaReadMemoryInfo(uint32_t info[NV_MEMORY_INFO_WORDS])
{
	if (!s_nv.getMemoryInfo || !s_nv.gpu)
		return false;
	// The version word must be in place before each call, as it tells the library which layout the
	// buffer has.
	memset(info, 0, NV_MEMORY_INFO_WORDS * 4);
	info[0] = NV_MEMORY_INFO_VERSION;
	return s_nv.getMemoryInfo(s_nv.gpu, info) == 0;
}

typedef BOOL(WINAPI *NvCplGetDataIntFn)(long dataId, long *value);
typedef BOOL(WINAPI *NvGetDisplayInfoFn)(const char *display, void *info);
#define NV_DISPLAY_INFO_SIZE 2316

// Fills in what the NVIDIA libraries know. Both libraries are optional: each missing one, or
// missing export, just leaves the fields as they were.
static void nvidiaQueryInfo(SystemSpecs *specs)
{
	if (!s_nv.library)
		s_nv.library = LoadLibrary_UTF8("nvapi.dll");
	NvQueryInterfaceFn query =
		s_nv.library ? (NvQueryInterfaceFn)(void *)GetProcAddress(s_nv.library, "nvapi_QueryInterface") : nullptr;
	NvInitializeFn initialize = query ? (NvInitializeFn)query(NVAPI_ID_INITIALIZE) : nullptr;
	if (initialize && initialize() == 0) {
		NvEnumGPUsFn physical = (NvEnumGPUsFn)query(NVAPI_ID_ENUM_PHYSICAL_GPUS);
		NvEnumGPUsFn logical = (NvEnumGPUsFn)query(NVAPI_ID_ENUM_LOGICAL_GPUS);
		void *handles[NVAPI_MAX_GPUS] = {};
		unsigned int physicalCount = 0, logicalCount = 0;
		if (physical && physical(handles, &physicalCount) == 0 && logical) {
			void *logicalHandles[NVAPI_MAX_GPUS] = {};
			// Linked cards appear as one logical GPU, so fewer logical than physical ones means
			// SLI: 2 physical and 1 logical give 2 - 1 + 1 = 2. Without linking the count stays
			// untouched.
			if (logical(logicalHandles, &logicalCount) == 0 && logicalCount < physicalCount)
				specs->nvidiaSLIGPUCount = (int)(physicalCount - logicalCount + 1);
		}
		s_nv.gpu = physicalCount ? handles[0] : nullptr;
		s_nv.getMemoryInfo = (NvGetMemoryInfoFn)query(NVAPI_ID_GPU_GET_MEMORY_INFO);
		uint32_t info[NV_MEMORY_INFO_WORDS];
		// One trial read decides whether later calls bother to ask at all.
		s_nv.usable = nvidiaReadMemoryInfo(info);
	}

	HMODULE cpl = LoadLibrary_UTF8("NVCPL.dll");
	if (!cpl)
		return;
	NvCplGetDataIntFn getDataInt = (NvCplGetDataIntFn)(void *)GetProcAddress(cpl, "NvCplGetDataInt");
	long value = 0;
	// Replaces the WMI figure stored earlier in the gathering, so this query has to run after it.
	if (getDataInt && getDataInt(2, &value))
		specs->videoMemory = (int)value;
	NvGetDisplayInfoFn displayInfo = (NvGetDisplayInfoFn)(void *)GetProcAddress(cpl, "NvGetDisplayInfo");
	if (displayInfo) {
		uint32_t record[NV_DISPLAY_INFO_SIZE / 4];
		memset(record, 0, sizeof(record));
		record[0] = NV_DISPLAY_INFO_SIZE; // 0x90C
		record[1] = 0xFFFFFFFFu;
		record[3] = 0xFFFFFFFFu;
		if (displayInfo("0", record)) {
			// Word 150 of the record. It was zeroed before the call, so 0 means not filled in, and
			// all ones is treated as no value too.
			uint32_t word = record[600 / 4];
			if (word != 0 && word != 0xFFFFFFFFu)
				specs->numMonitors = 2;
		}
	}
	FreeLibrary(cpl);
}

typedef int(__cdecl *AtiQueryMgpuCountFn)(void);

// Without the library or its export the count keeps its value, 0 in a fresh record.
static void atiQueryCrossfire(SystemSpecs *specs)
{
	HMODULE library = LoadLibrary_UTF8("ATIMGPUD.DLL");
	if (!library)
		return;
	AtiQueryMgpuCountFn count = (AtiQueryMgpuCountFn)(void *)GetProcAddress(library, "AtiQueryMgpuCount");
	if (count)
		specs->atiCrossfireGPUCount = count();
	FreeLibrary(library);
}

// ---- RAM speed --------------------------------------------------------------------------

#define RAM_TEST_BYTES (30 * 1024 * 1024)

// Measures memcpy throughput in MB per second over a 30 MB block, large enough to go beyond the
// usual processor caches.
float RAMSpeedTest(void)
{
	uint32_t *source = (uint32_t *)hkMalloc(RAM_TEST_BYTES);
	uint32_t *target = (uint32_t *)hkMalloc(RAM_TEST_BYTES);
	// Writing the source first makes its pages real, so the timing does not include their first
	// use.
	for (uint32_t i = 0; i < RAM_TEST_BYTES / 4; i++)
		source[i] = i;
	LARGE_INTEGER frequency, start, now;
	QueryPerformanceFrequency(&frequency);
	QueryPerformanceCounter(&start);
	int copies = 0;
	double elapsed = 0;
	// At least one copy is made, at most three, and no new one starts after half a second. Three
	// copies in 0.03 s give 90 / 0.03 = 3000 MB/s.
	while (copies < 3 && elapsed < 0.5) {
		memcpy(target, source, RAM_TEST_BYTES);
		copies++;
		QueryPerformanceCounter(&now);
		elapsed = (double)(now.QuadPart - start.QuadPart) / (double)frequency.QuadPart;
	}
	hkFree(source);
	hkFree(target);
	// A copy faster than the counter's resolution has no measurable time.
	if (elapsed <= 0)
		return 0;
	return (float)((double)RAM_TEST_BYTES * copies / elapsed / (1024.0 * 1024.0));
}
// The command measures afresh and neither reads nor updates the cached value.
AUTO_COMMAND ACMD_NAME(RAMSpeedTest) ACMD_HIDDEN ACMD_ACCESSLEVEL(0);
float RAMSpeedTestCommand(void)
{
	return RAMSpeedTest();
}

static float runRamSpeedTest(void)
{
	return s_ops.ramSpeedTest ? s_ops.ramSpeedTest() : RAMSpeedTest();
}

static uint32_t secondsSince1970(void)
{
	FILETIME ft;
	GetSystemTimeAsFileTime(&ft);
	// FILETIME counts 100 ns steps from 1601; subtracting the steps up to 1970 and dividing by ten
	// million leaves Unix seconds.
	uint64_t ticks = ((uint64_t)ft.dwHighDateTime << 32) | ft.dwLowDateTime;
	return (uint32_t)((ticks - 116444736000000000ULL) / 10000000ULL);
}

// Returns the speed in MB per second, measured at most about once a day, since a test costs time
// at every start. The result is shared between runs through the registry.
float RAMSpeedTestCached(void)
{
	RegReader *reader = rrCreate();
	rrInitForKey(reader, "HKEY_CURRENT_USER\\Software\\Veldane\\Core");
	// Despite its name this is the time of the last test in seconds since 1970; 0 stands for no
	// usable result.
	uint32_t age = 0;
	if (!rrReadInt(reader, "RAMSpeedTestAge", &age))
		age = 0;
	uint32_t now = secondsSince1970();
	// A time in the future, after the clock was set back, is discarded as well as one older than
	// 86400 seconds. Checking it first keeps now - age from wrapping around.
	if (age > now || now - age > 86400)
		age = 0;
	float value = 0;
	if (age) {
		char text[1024] = "";
		if (rrReadString(reader, "RAMSpeedTestValue", text, sizeof(text)))
			value = (float)atof(text);
	}
	// Written as a negated comparison so that a stored text reading as NaN also leads to a new
	// test.
	if (!age || !(value > 0)) {
		value = runRamSpeedTest();
		char text[64];
		quick_sprintf(text, sizeof(text), "%f", (double)value);
		rrWriteString(reader, "RAMSpeedTestValue", text);
		rrWriteInt(reader, "RAMSpeedTestAge", now);
	}
	rrDestroy(reader);
	// A measurement of 0 gets one more try. Its result is returned but not stored; the stored 0
	// makes the next call measure again.
	if (value == 0)
		value = runRamSpeedTest();
	return value;
}

// ---- Graphics memory through WMI ---------------------------------------------------------

typedef HRESULT(WINAPI *CoSetProxyBlanketFn)(IUnknown *proxy, DWORD authn, DWORD authz, OLECHAR *principal,
	DWORD level, DWORD impersonation, RPC_AUTH_IDENTITY_HANDLE identity, DWORD capabilities);

// Asks WMI for the memory of the first real video controller, in bytes; 0 when any step fails.
// Each nesting level releases what it obtained, so objects go in the reverse order of their
// creation.
uint64_t videoMemoryQueryWMI(void)
{
	uint64_t result = 0;
	// Fails when the thread already runs COM in another mode. The query goes on regardless, but
	// then CoUninitialize must not be called, hence the check at the end.
	HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
	IWbemLocator *pIWbemLocator = nullptr;
	IWbemServices *pIWbemServices = nullptr;
	IEnumWbemClassObject *pEnumVideoControllers = nullptr;
	HRESULT hr = CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
		(void **)&pIWbemLocator);
	if (FAILED(hr)) {
		printf_timed("WMI: CoCreateInstance failed: 0x%0.8x\n", (unsigned)hr);
	} else {
		BSTR space = SysAllocString(L"\\\\.\\root\\cimv2");
		hr = pIWbemLocator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, &pIWbemServices);
		SysFreeString(space);
		if (FAILED(hr)) {
			printf_timed("WMI: pIWbemLocator->ConnectServer failed: 0x%0.8x\n", (unsigned)hr);
		} else {
			HMODULE ole = GetModuleHandleA("ole32.dll");
			CoSetProxyBlanketFn setBlanket =
				ole ? (CoSetProxyBlanketFn)(void *)GetProcAddress(ole, "CoSetProxyBlanket") : nullptr;
			// Lets WMI act under the caller's identity on this connection. If the function is not
			// found, the query is tried without it.
			if (setBlanket)
				setBlanket(pIWbemServices, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
					RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, 0);
			BSTR className = SysAllocString(L"Win32_VideoController");
			hr = pIWbemServices->CreateInstanceEnum(className, 0, nullptr, &pEnumVideoControllers);
			SysFreeString(className);
			if (FAILED(hr)) {
				printf_timed("WMI: pIWbemServices->CreateInstanceEnum failed: 0x%0.8x\n", (unsigned)hr);
			} else {
				IWbemClassObject *pVideoControllers[10] = {};
				ULONG uReturned = 0;
				pEnumVideoControllers->Reset();
				// Waits at most five seconds for up to ten controllers. Fewer than ten is still a
				// success code, so the loop relies on uReturned and not on hr.
				hr = pEnumVideoControllers->Next(5000, 10, pVideoControllers, &uReturned);
				if (FAILED(hr))
					printf_timed("WMI: pEnumVideoControllers->Next failed: 0x%0.8x\n", (unsigned)hr);
				else if (uReturned == 0)
					printf_timed("WMI: pEnumVideoControllers uReturned == 0\n");
				bool done = false;
				for (ULONG iController = 0; iController < uReturned && !done; iController++) {
					VARIANT pnp;
					VariantInit(&pnp);
					hr = pVideoControllers[iController]->Get(L"PNPDeviceID", 0, &pnp, nullptr, nullptr);
					if (FAILED(hr)) {
						printf_timed(
							"WMI: pVideoControllers[iController]->Get PNPDeviceID failed: 0x%0.8x\n", (unsigned)hr);
						continue;
					}
					const OLECHAR *id = V_VT(&pnp) == VT_BSTR ? V_BSTR(&pnp) : nullptr;
					// Devices enumerated under ROOT are software ones without a card behind them.
					// The comparison stops at the first difference, so a shorter ID is not read
					// past its end.
					bool isRoot = id && id[0] == 'R' && id[1] == 'O' && id[2] == 'O' && id[3] == 'T';
					VariantClear(&pnp);
					if (isRoot)
						continue;
					VARIANT ram;
					VariantInit(&ram);
					hr = pVideoControllers[iController]->Get(L"AdapterRAM", 0, &ram, nullptr, nullptr);
					if (FAILED(hr)) {
						printf_timed(
							"WMI: pVideoControllers[iController]->Get AdapterRAM failed: 0x%0.8x\n", (unsigned)hr);
						continue;
					}
					// The number arrives as a signed 32-bit variant but is read as unsigned:
					// 0x80000000 then means 2 GB and not a negative size.
					if (V_VT(&ram) == VT_I4 || V_VT(&ram) == VT_UI4)
						result = (uint64_t)V_UI4(&ram);
					VariantClear(&ram);
					// The first controller that answers ends the search, even if its value had
					// another type and the result stays 0.
					done = true;
				}
				// Includes the controllers that were skipped or not looked at.
				for (ULONG i = 0; i < uReturned; i++)
					if (pVideoControllers[i])
						pVideoControllers[i]->Release();
				pEnumVideoControllers->Release();
			}
			pIWbemServices->Release();
		}
		pIWbemLocator->Release();
	}
	if (SUCCEEDED(init))
		CoUninitialize();
	return result;
}

int videoMemoryMB(void)
{
	// Shifting by 20 turns bytes into MB before rounding: 4293918720 bytes are 4095 MB, which
	// becomes 4096.
	return videoMemoryRoundMB((int)(videoMemoryQueryWMI() >> 20));
}

// ---- Gathering ---------------------------------------------------------------------------

static int diskFreeSpace(uint64_t *freeToCaller, uint64_t *total)
{
	if (s_ops.diskFreeSpace)
		return s_ops.diskFreeSpace(freeToCaller, total);
	ULARGE_INTEGER f = {}, t = {};
	// A null path means the drive of the current directory, and the free figure is what the
	// calling user may use, which quotas can make smaller than the real free space.
	BOOL ok = GetDiskFreeSpaceEx_UTF8(nullptr, &f, &t, nullptr);
	*freeToCaller = f.QuadPart;
	*total = t.QuadPart;
	return ok;
}

static void readDiskSpace(SystemSpecs *specs)
{
	uint64_t diskFree = 0, diskTotal = 0;
	int ok = diskFreeSpace(&diskFree, &diskTotal);
	if (!ok) {
		// With asserts active the query gets a second chance before the assert; otherwise the
		// failure is just reported. Either way a failed query records 0 for both sizes.
		if (devassertIsAssert()) {
			ok = diskFreeSpace(&diskFree, &diskTotal);
			// clang-format off
			if (!ok)
				superassert("GetDiskFreeSpaceExW(((void *)0), &diskFree, &diskTotal, ((void *)0))", NULL, 0, __FILE__, __LINE__);
			// clang-format on
		} else
			devassertErrorf(__FILE__, __LINE__, "devassert: %s", "GetDiskFreeSpaceEx(NULL, &diskFree, &diskTotal, NULL)");
	}
	specs->diskFree = ok ? (int64_t)diskFree : 0;
	specs->diskTotal = ok ? (int64_t)diskTotal : 0;
}

static void readMacAddress(SystemSpecs *specs)
{
	ULONG size = 15360;
	IP_ADAPTER_ADDRESSES *addresses = (IP_ADAPTER_ADDRESSES *)hkMalloc(size);
	ULONG result = GetAdaptersAddresses(AF_INET, 0, nullptr, addresses, &size);
	// On overflow the call has written the needed size into size, so one retry with a block of
	// that size normally suffices.
	if (result == ERROR_BUFFER_OVERFLOW) {
		hkFree(addresses);
		addresses = (IP_ADAPTER_ADDRESSES *)hkMalloc(size);
		result = GetAdaptersAddresses(AF_INET, 0, nullptr, addresses, &size);
	}
	// Emptied first, so a failed query leaves no address from an earlier run.
	estrClear(&specs->macAddrString);
	if (result == NO_ERROR && addresses) {
		char text[64];
		// Takes the first adapter in the list. One without a hardware address has length 0 and
		// yields an empty text.
		systemSpecsFormatMac(addresses->PhysicalAddress, (int)addresses->PhysicalAddressLength, text, sizeof(text));
		estrCopy2(&specs->macAddrString, text);
	}
	hkFree(addresses);
}

static int readD3DDebug(void)
{
	HKEY key = nullptr;
	// The machine-wide key is consulted only when the user's key cannot be opened, not when that
	// key lacks the value.
	if (RegOpenKeyEx_UTF8(HKEY_CURRENT_USER, "Software\\Microsoft\\Direct3D", 0, KEY_READ, &key) != ERROR_SUCCESS &&
		RegOpenKeyEx_UTF8(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Direct3D", 0, KEY_READ, &key) != ERROR_SUCCESS)
		return 0;
	DWORD value = 0, type = 0, size = sizeof(value);
	LONG r = RegQueryValueEx_UTF8(key, "LoadDebugRuntime", nullptr, &type, (BYTE *)&value, &size);
	RegCloseKey(key);
	// The type is checked because a value of another type could fit the four bytes and look like a
	// set flag.
	return r == ERROR_SUCCESS && type == REG_DWORD && value ? 1 : 0;
}

// Fills the record in a fixed order, as later steps use earlier ones: the adapter gives the
// vendor, the vendor selects the driver files, and the version, model and mobile flag decide the
// driver state. OS version, isX64 and supportedDXVersion are not set here.
static void gather(SystemSpecs *specs)
{
	// 1.
	specs->numMonitors = 1;
	specs->hasSSE = (uint8_t)cpuHasSSE();
	specs->hasSSE2 = (uint8_t)cpuHasSSE2();
	specs->hasSSE3 = (uint8_t)cpuHasSSE3();
	specs->hasSSE4 = (uint8_t)cpuHasSSE41();
	specs->SVNBuildNumber = gBuildRevision;
	// 2.
	readPrimaryAdapter(specs);
	// 3.
	uint64_t total = 0, avail = 0;
	getPhysicalMemory64(&total, &avail);
	specs->physicalMemoryMax = (int64_t)total;
	specs->physicalMemoryAvailable = (int64_t)avail;
	specs->virtualAddressSpace = (int64_t)getUserAddressSpaceSize();
	specs->CPUSpeed = (float)timerGetCpuHzFromRegistry();
	specs->numVirtualCPUs = getNumVirtualCpus();
	specs->numRealCPUs = getNumRealCpus();
	// The test reports MB per second, the field holds GB: 3072 becomes 3.
	specs->RAMSpeedGBs = RAMSpeedTestCached() / 1024;
	specs->cpuCacheSize = cpuCacheSize();
	char *identifier = nullptr;
	GetEnvironmentVariable_UTF8("PROCESSOR_IDENTIFIER", &identifier);
	quick_sprintf(specs->cpuIdentifier, sizeof(specs->cpuIdentifier), "%s", identifier ? identifier : "");
	estrDestroy(&identifier);
	// 4. and 5.
	readDriverVersion(specs);
	specs->videoDriverBuild = systemSpecsDriverBuildNumber(specs->videoDriverVersion, specs->VideoCardVendorID);
	// 6.
	specs->videoMemory = videoMemoryMB();
	// Replaces the starting value of 1. Both this and the WMI memory size come before the NVIDIA
	// query, which may overwrite them.
	specs->numMonitors = multimonCount();
	// 7.
	bool continuousBuilder = hkFloorHooks.isContinuousBuilder && hkFloorHooks.isContinuousBuilder();
	if (specs->VideoCardVendorID == SYSTEMSPECS_VENDOR_NVIDIA) {
		nvidiaQueryInfo(specs);
		if (!continuousBuilder)
			specs->videoDriverState = systemSpecsNvidiaDriverState(specs->videoCardModel, specs->videoDriverBuild,
				specs->videoCardIsMobile);
	} else if (specs->VideoCardVendorID == SYSTEMSPECS_VENDOR_ATI) {
		atiQueryCrossfire(specs);
		if (!continuousBuilder)
			s_atiDriverOutdated = specs->videoDriverBuild < 100671;
	}
	// 8.
	specs->isUsingD3DDebug = readD3DDebug();
	// 9.
	quick_sprintf(specs->computerName, sizeof(specs->computerName), "%s", getComputerNameUTF8());
	specs->material_supported_features = SGFEAT_ALL;
	// hardwareFeatures is only read here, so whatever fills it has to run before the gathering.
	specs->material_hardware_supported_features = specs->hardwareFeatures ? SGFEAT_ALL : (ShaderGraphFeatures)0;
	specs->isDx11Enabled = d3d11Enable;
	specs->isDx9ExEnabled = d3d9exEnable;
	// 10.
	readDiskSpace(specs);
	// 11.
	const char *wine = winePlatformVersion();
	specs->isWine = wine != nullptr;
	quick_sprintf(specs->wineVersion, sizeof(specs->wineVersion), "%s", wine ? wine : "");
	specs->isTransgaming = (uint8_t)IsUsingCider();
	const char *info = specs->isTransgaming ? tgGetPlatformInfo() : nullptr;
	if (info)
		quick_sprintf(specs->transgamingInfo, sizeof(specs->transgamingInfo), "%s", info);
	// 12.
	readMacAddress(specs);
	// 13.
	specs->gathered = 1;
}

// The guard lets one caller do the gathering; later calls return without touching the record.
void systemSpecsInit(void)
{
	if (onceGuardBegin(&s_gatherGuard)) {
		gather(&system_specs);
		onceGuardEnd(&s_gatherGuard);
		// Runs after the guard is closed and uses systemSpecsSummaryInternal, which does not call
		// back into this function.
		systemSpecsPublish();
	}
}

void systemSpecsResetForTest(void)
{
	// The string must go before the memset, which would lose its pointer.
	estrDestroy(&system_specs.macAddrString);
	memset(&system_specs, 0, sizeof(system_specs));
	// Works only after the memset, since the defaults are not applied while gathered is set.
	systemSpecsSetDefaults();
	s_gatherGuard = 0;
	s_atiDriverOutdated = 0;
	// Freed before the record is zeroed, as that drops the handle along with the pointers into the
	// library.
	if (s_nv.library)
		FreeLibrary(s_nv.library);
	memset(&s_nv, 0, sizeof(s_nv));
	// The lock itself survives the reset, so its guard is not cleared.
	extrasLockInit();
	EnterCriticalSection(&s_extrasLock);
	for (int i = 0; i < eaSize(&s_extras); i++) {
		SystemSpecsExtra *e = s_extras[i];
		hkFree(e->key);
		hkFree(e->value);
		hkFree(e);
	}
	eaDestroy(&s_extras);
	LeaveCriticalSection(&s_extrasLock);
}

// Changes the record directly, so a gathering that runs afterwards overwrites all three fields.
void systemSpecsEnableAllFeatures(void)
{
	system_specs.material_supported_features = SGFEAT_ALL;
	system_specs.isDx11Enabled = 1;
	system_specs.isDx9ExEnabled = 1;
}

// Formats the value before taking the lock, cut to the 1024-byte buffer. A known key, compared
// with case, gets a new value and keeps its place; a new one goes to the end. The next publishing
// or CSV output picks it up.
void systemSpecsAddExtra(const char *key, const char *format, ...)
{
	char text[1024];
	va_list args;
	va_start(args, format);
	quick_vsprintf(text, sizeof(text), format, args);
	va_end(args);
	extrasLockInit();
	EnterCriticalSection(&s_extrasLock);
	SystemSpecsExtra *found = nullptr;
	for (int i = 0; i < eaSize(&s_extras) && !found; i++)
		if (!strcmp(s_extras[i]->key, key))
			found = s_extras[i];
	if (found) {
		hkFree(found->value);
		found->value = strdup(text);
	} else {
		SystemSpecsExtra *extra = (SystemSpecsExtra *)hkCalloc(1, sizeof(SystemSpecsExtra));
		extra->key = strdup(key);
		extra->value = strdup(text);
		eaPush(&s_extras, extra);
	}
	LeaveCriticalSection(&s_extrasLock);
}

// ---- Publishing -------------------------------------------------------------------------

static int roundUp256(DWORD value)
{
	// Rounds up to a multiple of 256 so that near counts publish alike: 1 and 256 give 256, 257
	// gives 512, and 0 stays 0.
	return (int)((value + 255) / 256 * 256);
}

// Publishes the memory figures that change while the program runs. With raw set they are exact
// numbers, otherwise bucket names.
void systemSpecsMemoryTrivia(int raw)
{
	RegReader *reader = rrCreate();
	rrInitForKey(reader,
		"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management");
	uint32_t nonPaged = 0, paged = 0;
	if (!rrReadInt(reader, "NonPagedPoolSize", &nonPaged))
		nonPaged = 0;
	if (!rrReadInt(reader, "PagedPoolSize", &paged))
		paged = 0;
	rrDestroy(reader);
	triviaPrintf("SystemSpecs:NonPagedPoolSize", "%d", (int)nonPaged);
	triviaPrintf("SystemSpecs:PagedPoolSize", "%d", (int)paged);

	PERFORMANCE_INFORMATION perf;
	memset(&perf, 0, sizeof(perf));
	perf.cb = sizeof(perf);
	if (GetPerformanceInfo(&perf, sizeof(perf))) {
		int64_t pageSize = (int64_t)perf.PageSize;
		// The kernel pools are counted in pages. The raw form prints those pages, with PageSize
		// published below for conversion; the bucket form needs bytes and multiplies first: 50000
		// pages of 4096 bytes fall into "100MB-500MB".
		if (raw) {
			triviaPrintf("KernelPaged", "%I64d", (int64_t)perf.KernelPaged);
			triviaPrintf("KernelNonpaged", "%I64d", (int64_t)perf.KernelNonpaged);
		} else {
			triviaPrintf("KernelPaged", "%s", systemSpecsMemoryBucket((int64_t)perf.KernelPaged * pageSize));
			triviaPrintf("KernelNonpaged", "%s", systemSpecsMemoryBucket((int64_t)perf.KernelNonpaged * pageSize));
		}
		triviaPrintf("PageSize", "%I64d", pageSize);
		triviaPrintf("HandleCount", "%d", roundUp256(perf.HandleCount));
	}
	typedef BOOL(WINAPI * HandleCountFn)(HANDLE process, DWORD * count);
	HMODULE kernel = GetModuleHandleA("kernel32.dll");
	// Looked up at run time; without the export the count is published as 0.
	HandleCountFn handleCount = kernel ? (HandleCountFn)(void *)GetProcAddress(kernel, "GetProcessHandleCount") : nullptr;
	DWORD handles = 0;
	if (handleCount)
		handleCount(GetCurrentProcess(), &handles);
	triviaPrintf("HandleCountProc", "%d", roundUp256(handles));
	triviaPrintf("VideoMemEstimate", "%d", (int)(memReportGetVideoBytes() / 1024));
	uint64_t total = 0, avail = 0;
	getPhysicalMemory64(&total, &avail);
	triviaPrintf("SystemSpecs:physicalMemoryAvailable", "%s", systemSpecsMemoryBucket((int64_t)avail));
	uint32_t info[NV_MEMORY_INFO_WORDS];
	// Holds only after nvidiaQueryInfo has read the memory information once, so other cards
	// publish neither value.
	if (s_nv.usable && nvidiaReadMemoryInfo(info)) {
		// The record is in KB, so 1048576 total less 786432 available gives 262144 KB, or
		// 268435456 bytes in use.
		int64_t used = ((int64_t)info[1] - (int64_t)info[5]) * 1024;
		int64_t freeBytes = (int64_t)info[5] * 1024;
		if (raw) {
			triviaPrintf("VideoMemUsedNV", "%I64d", used);
			triviaPrintf("VideoMemFreeNV", "%I64d", freeBytes);
		} else {
			triviaPrintf("VideoMemUsedNV", "%s", systemSpecsMemoryBucket(used));
			triviaPrintf("VideoMemFreeNV", "%s", systemSpecsMemoryBucket(freeBytes));
		}
	}
	virtualMemoryCollectGlobal();
}

// The record's fields as preferences "<prefix>.<field>" of the game set,
// each in its text form (10,240 bytes at most).
static void prefsStoreSpecs(const char *prefix, ParseTable *table, const void *structptr)
{
	char *text = (char *)hkMalloc(10240);
	// The table ends at a row with an empty name and no type; a row with just one of them missing
	// is still visited.
	for (int i = 0; table[i].name && (table[i].name[0] || table[i].type); i++) {
		uint32_t code = TOK_GET_TYPE(table[i].type);
		// Skips rows that carry no value of their own: ignored ones, structure marks and second
		// names for a field listed elsewhere.
		if (code == TOK_IGNORE || code == TOK_START || code == TOK_END || (table[i].type & TOK_REDUNDANTNAME))
			continue;
		text[0] = 0;
		// Quotes around text values are kept here, unlike in the trivia.
		if (TokenWriteTextToBuffer(table, i, structptr, text, 10240, 0))
			gamePrefStoreString(STACK_SPRINTF("%s.%s", prefix, table[i].name), text);
	}
	hkFree(text);
}

// Walks the parse table so that a new field is published without a change here, then adds the
// extras and the reformatted values. Reads the global record as it stands and does not gather.
void systemSpecsPublish(void)
{
	SystemSpecs *specs = &system_specs;
	ParseTable *table = parse_SystemSpecs;
	char text[2048];
	for (int i = 0; table[i].name && (table[i].name[0] || table[i].type); i++) {
		uint32_t code = TOK_GET_TYPE(table[i].type);
		if (code == TOK_IGNORE || code == TOK_START || code == TOK_END || (table[i].type & TOK_REDUNDANTNAME))
			continue;
		text[0] = 0;
		if (!TokenWriteTextToBuffer(table, i, specs, text, sizeof(text), 0))
			continue;
		// A text column's value without the quotes of the text form.
		size_t n = strlen(text);
		const char *value = text;
		// The length check keeps a lone quote from being taken for both the opening and the
		// closing one.
		if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
			text[n - 1] = 0;
			value = text + 1;
		}
		triviaPrintf(STACK_SPRINTF("SystemSpecs:%s", table[i].name), "%s", value);
	}
	extrasLockInit();
	EnterCriticalSection(&s_extrasLock);
	for (int i = 0; i < eaSize(&s_extras); i++)
		triviaPrintf(STACK_SPRINTF("SystemSpecs:%s", s_extras[i]->key), "%s", s_extras[i]->value);
	LeaveCriticalSection(&s_extrasLock);
	// These values reuse names of record fields in a more readable or coarser form, so they have
	// to follow the table loop. 3.4e9 Hz prints as 3.4, and sizes become bucket names.
	triviaPrintf("SystemSpecs:CPUSpeed", "%1.1f", (double)specs->CPUSpeed / 1e9);
	triviaPrintf("SystemSpecs:RAMSpeedGBs", "%1.1f", (double)specs->RAMSpeedGBs);
	triviaPrintf("SystemSpecs:physicalMemoryAvailable", "%s", systemSpecsMemoryBucket(specs->physicalMemoryAvailable));
	triviaPrintf("SystemSpecs:physicalMemoryMax", "%s", systemSpecsMemoryBucket(specs->physicalMemoryMax));
	triviaPrintf("SystemSpecs:diskFree", "%s", systemSpecsMemoryBucket(specs->diskFree));
	triviaPrintf("SystemSpecs:diskTotal", "%s", systemSpecsMemoryBucket(specs->diskTotal));
	systemSpecsMemoryTrivia(0);
	prefsStoreSpecs("SystemSpecs", table, specs);
	char summary[1024] = "";
	// Handed to the assert code as finished text, so a failure report need not gather anything.
	systemSpecsSummaryInternal(specs, summary, sizeof(summary));
	superassertSetSystemSpecsText(summary);
}

// ---- Rendering ---------------------------------------------------------------------------

static void appendf(char *out, int size, const char *format, ...)
{
	// One piece is limited to this buffer, and the joined text to size. out must already be a
	// terminated string, because the piece is added after its present contents.
	char part[1200];
	va_list args;
	va_start(args, format);
	quick_vsprintf(part, sizeof(part), format, args);
	va_end(args);
	fast_strcat_trunc(out, (size_t)size, part);
}

// Appends to out, so a caller wanting only the summary passes an empty string. A zero or empty
// field counts as unknown and is worded so.
void systemSpecsSummaryInternal(const SystemSpecs *specs, char *out, int size)
{
	if (specs->CPUSpeed)
		appendf(out, size, "CPU: %0.0f Mhz (%d/%d cores) / ", (double)specs->CPUSpeed / 1e6, specs->numRealCPUs,
			specs->numVirtualCPUs);
	else
		appendf(out, size, "CPU: Unable to determine / ");
	if (specs->physicalMemoryMax)
		appendf(out, size, "RAM: %u MBs (%u free) / ", (unsigned)(specs->physicalMemoryMax / MIB),
			(unsigned)(specs->physicalMemoryAvailable / MIB));
	else
		appendf(out, size, "RAM: Unable to determine / ");
	if (specs->videoCardName[0])
		appendf(out, size, "Video Card: %s / ", specs->videoCardName);
	else
		appendf(out, size, "Video Card: Unknown / ");
	if (specs->videoDriverVersion[0])
		appendf(out, size, "Driver Ver: %s / ", specs->videoDriverVersion);
	// Left out for a 64-bit process, where the address space is no practical limit.
	if (specs->virtualAddressSpace && !specs->isX64)
		appendf(out, size, "UserVA: %1.1fGB / ", (double)specs->virtualAddressSpace / (double)GIB);
	appendf(out, size, "OS Ver: %d.%d.%d / ", specs->OSVER0_LowVersion, specs->OSVER1_HighVersion, specs->OSVER2_Build);
	if (specs->videoMemory)
		appendf(out, size, "VidMem: %u MBs / ", (unsigned)specs->videoMemory);
	else
		appendf(out, size, "VidMem: Unknown / ");
	if (specs->supportedDXVersion)
		appendf(out, size, "D3D11: %1.1f", (double)specs->supportedDXVersion);
	else
		appendf(out, size, "D3D11: Unknown");
	appendf(out, size, "\n");
	// Any nonzero state counts as outdated, including the 2 for the single refused build.
	appendf(out, size, specs->videoDriverState ? "OUTDATED VIDEO CARD DRIVER\n" : "Acceptable video card driver\n");
}

// Writes name and value pairs on one line, each followed by a comma, and like the summary appends
// to out. Free text is put in quotes since it may contain commas itself.
void systemSpecsCSVInternal(const SystemSpecs *specs, char *out, int size)
{
	appendf(out, size, "Memory,%I64u, ", (uint64_t)specs->physicalMemoryMax / MIB);
	appendf(out, size, "AvailableMemory,%I64u, ", (uint64_t)specs->physicalMemoryAvailable / MIB);
	appendf(out, size, "UserVA,%I64u, ", (uint64_t)specs->virtualAddressSpace / MIB);
	appendf(out, size, "VideoCard,\"%s\", ", specs->videoCardName);
	appendf(out, size, "VideoCardVendorID,%d, ", specs->VideoCardVendorID);
	appendf(out, size, "VideoCardDeviceID,%d, ", specs->VideoCardDeviceID);
	appendf(out, size, "CPU,%0.0f, ", (double)specs->CPUSpeed / 1e6);
	appendf(out, size, "RAMSpeed,%0.1f, ", (double)specs->RAMSpeedGBs);
	appendf(out, size, "NumCPUs,%d, ", specs->numVirtualCPUs);
	appendf(out, size, "NumRealCPUs,%d, ", specs->numRealCPUs);
	appendf(out, size, "CPUCacheSize,%d, ", specs->cpuCacheSize);
	appendf(out, size, "CPUIdentifier,\"%s\", ", specs->cpuIdentifier);
	appendf(out, size, "VideoDriverVersion,\"%s\", ", specs->videoDriverVersion);
	appendf(out, size, "VideoMemory,%d, ", specs->videoMemory);
	appendf(out, size, "OutdatedVideoCardDriver,%d, ", specs->videoDriverState);
	appendf(out, size, "IsUsingD3DDebug,%d, ", specs->isUsingD3DDebug);
	appendf(out, size, "OSVersion,\"%d.%d.%d\", ", specs->OSVER0_LowVersion, specs->OSVER1_HighVersion,
		specs->OSVER2_Build);
	appendf(out, size, "ServicePack,\"%d.%d\", ", specs->OSVER3_ServicePackMajor, specs->OSVER4_ServicePackMinor);
	appendf(out, size, "HostOSVersion,\"%s\", ", specs->OSVER5_HostVersion);
	appendf(out, size, "AudioOutput,\"%s\", ", specs->audioDriverOutput);
	appendf(out, size, "NumMonitors,%d, ", specs->numMonitors);
	// The larger of the two vendor counts; 0 when neither library reported linked cards.
	appendf(out, size, "GPUCount,%d, ",
		specs->atiCrossfireGPUCount > specs->nvidiaSLIGPUCount ? specs->atiCrossfireGPUCount : specs->nvidiaSLIGPUCount);
	appendf(out, size, "IsRunningNortonAV,%d, ", specs->isRunningNortonAV);
	appendf(out, size, "IsX64,%d, ", specs->isX64);
	appendf(out, size, "IsVista,%d, ", specs->isVista);
	appendf(out, size, "HasSSE3,%d, ", specs->hasSSE3);
	appendf(out, size, "HasSSE4,%d, ", specs->hasSSE4);
	appendf(out, size, "D3D11,%1.1f, ", (double)specs->supportedDXVersion);
	appendf(out, size, "DiskFree,%I64u, ", (uint64_t)specs->diskFree);
	appendf(out, size, "DiskTotal,%I64u, ", (uint64_t)specs->diskTotal);
	appendf(out, size, "IsWine,%d, ", specs->isWine);
	if (specs->isWine)
		appendf(out, size, "WineVersion,%s, ", specs->wineVersion);
	extrasLockInit();
	EnterCriticalSection(&s_extrasLock);
	// Extras are listed from the newest to the oldest, the reverse of the order in the trivia.
	for (int i = eaSize(&s_extras) - 1; i >= 0; i--)
		appendf(out, size, "%s,\"%s\", ", s_extras[i]->key, s_extras[i]->value);
	LeaveCriticalSection(&s_extrasLock);
	const char *locale = locGetName(getCurrentLocale());
	// Last entry, hence no comma after it.
	appendf(out, size, "Locale,\"%s\" ", locale ? locale : "");
}

void systemSpecsSummary(char *out, int size)
{
	systemSpecsInit();
	systemSpecsSummaryInternal(&system_specs, out, size);
}

void systemSpecsCSV(char *out, int size)
{
	systemSpecsInit();
	systemSpecsCSVInternal(&system_specs, out, size);
}

void systemSpecsSpaceSeparated(char *out, int size)
{
	// Remembers where the new text will begin, so commas in what the caller already had in out are
	// kept. Commas inside quoted values of the new part do turn into spaces.
	size_t start = strlen(out);
	systemSpecsCSV(out, size);
	for (char *p = out + start; *p; p++)
		if (*p == ',')
			*p = ' ';
}

// Writes the CSV line to the log folder, replacing an earlier log. The line is cut at the
// 2048-byte buffer. Returns 0 when the file cannot be opened.
int systemSpecsWriteLog(void)
{
	char line[2048] = "";
	systemSpecsCSV(line, sizeof(line));
	char path[MAX_PATH * 2];
	quick_sprintf(path, sizeof(path), "%s/systemspecs.log", fileLogDir());
	FileWrapper *file = x_fopen(path, "wt");
	if (!file)
		return 0;
	x_fwrite(line, 1, strlen(line), file);
	x_fwrite("\n", 1, 1, file);
	x_fclose(file);
	return 1;
}

// The command drops the result, so a log that could not be written goes unreported.
AUTO_COMMAND ACMD_COMMANDLINE ACMD_CATEGORY(debug) ACMD_CLIENT_ACCESSLEVEL(0);
void saveSystemSpecs(void)
{
	systemSpecsWriteLog();
}

