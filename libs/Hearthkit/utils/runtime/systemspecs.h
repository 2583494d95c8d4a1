// System specifications: one process-wide record of the machine (memory,
// processor, graphics card and driver, disk, porting layer, network
// adapter), gathered once, published as error-report facts and preferences,
// and rendered as a one-line summary, a comma-separated line and a log file.
// Beside it: the RAM speed test with its registry cache and the graphics
// memory query through WMI.
#pragma once

#include <stdint.h>

#include "autorun.h"

typedef enum ShaderGraphFeatures {
	SGFEAT_SM20 = 1,
	SGFEAT_SM20_PLUS = 2,
	SGFEAT_SM30 = 4,
	SGFEAT_SM30_PLUS = 8,
	SGFEAT_SM30_HYPER = 16,
	SGFEAT_ALL = 31,
	SGFEAT_ALL_DEDUCED = 15,
} ShaderGraphFeatures;
AUTO_ENUM AEN_PREFIX(SGFEAT_);

typedef enum RenderingHacks {
	REHA_NONE = 0,
} RenderingHacks;
AUTO_ENUM;

// The fields marked "none" are part of the record, but nothing here fills
// them: they stay 0 or empty.
typedef struct SystemSpecs {
	alignas(8) int64_t physicalMemoryMax;
	alignas(8) int64_t physicalMemoryAvailable;
	alignas(8) int64_t virtualAddressSpace;
	char videoCardName[256];
	int VideoCardVendorID;
	int VideoCardDeviceID;
	float CPUSpeed; // Hz
	float RAMSpeedGBs;
	int numVirtualCPUs;
	int numRealCPUs;
	int cpuCacheSize;
	char cpuIdentifier[256];
	char videoDriverVersion[256];
	int videoMemory; // MB
	int videoDriverState; // 0 acceptable, 1 outdated, 2 a known bad build
	int isUsingD3DDebug;
	int OSVER0_LowVersion; // none
	int OSVER1_HighVersion; // none
	int OSVER2_Build; // none
	int OSVER3_ServicePackMajor; // none
	int OSVER4_ServicePackMinor; // none
	char OSVER5_HostVersion[256]; // none
	int audioX64CheckSkipped; // none
	int fmodVersion; // none
	char audioDriverName[256]; // none
	char audioDriverOutput[256]; // none
	char audioDriverVersion[256]; // none
	char computerName[256];
	int SVNBuildNumber;
	int numMonitors;
	int atiCrossfireGPUCount;
	int nvidiaSLIGPUCount;
	RenderingHacks eRenderingHacks; AST(NAME("RenderingHacks")) // none
	uint8_t isRunningNortonAV; // none
	uint8_t isX64; // none
	uint8_t isVista; // none
	uint8_t hasSSE;
	uint8_t hasSSE2;
	uint8_t hasSSE3;
	uint8_t hasSSE4;
	ShaderGraphFeatures material_hardware_supported_features; AST(FLAGS)
	ShaderGraphFeatures material_supported_features; AST(FLAGS)
	uint8_t isDx11Enabled;
	uint8_t isDx9ExEnabled;
	float supportedDXVersion; // none
	alignas(8) int64_t diskFree;
	alignas(8) int64_t diskTotal;
	uint8_t isWine;
	uint8_t isTransgaming;
	char transgamingInfo[1024];
	char wineVersion[1024];
	uint8_t isUnsupportedSpecs; // none
	char *macAddrString; AST(ESTRING)
	// Not written to text.
	int videoCardModel; AST(NO_AST) // the largest number above 100 in the card name
	uint8_t videoCardIsMobile; AST(NO_AST)
	int videoDriverBuild; AST(NO_AST)
	uint8_t hardwareFeatures; AST(NO_AST) // the hardware-features switch
	uint8_t gathered; AST(NO_AST)
} SystemSpecs;
AUTO_STRUCT;

#ifdef __cplusplus
extern "C" {
#endif

extern SystemSpecs system_specs;

// Settable "d3d11Enable" and "d3d9exEnable".
extern uint8_t d3d11Enable;
extern uint8_t d3d9exEnable;

#define SYSTEMSPECS_VENDOR_NVIDIA 0x10DE
#define SYSTEMSPECS_VENDOR_ATI 0x1002
#define SYSTEMSPECS_VENDOR_INTEL 0x8086
#define SYSTEMSPECS_VENDOR_S3 0x5333
#define SYSTEMSPECS_VENDOR_WINE ((int)0xEFFFFFFF)

// Gathers the record once; later calls return at once.
void systemSpecsInit(void);
// The one-line summary, the comma-separated line, and that line with every
// "," a blank, each appended to out (size bytes). Each gathers first.
void systemSpecsSummary(char *out, int size);
void systemSpecsCSV(char *out, int size);
void systemSpecsSpaceSeparated(char *out, int size);
// The same renderers for a given record (no gathering).
void systemSpecsSummaryInternal(const SystemSpecs *specs, char *out, int size);
void systemSpecsCSVInternal(const SystemSpecs *specs, char *out, int size);
// The comma-separated line and "\n" into "<log dir>/systemspecs.log"; 0 when
// the file cannot be opened.
int systemSpecsWriteLog(void);
// Sets key in the extra facts (at most 1024 bytes of text), which are
// published and rendered with the record.
void systemSpecsAddExtra(const char *key, const char *format, ...);
// The memory facts as trivia (raw: page counts and bytes instead of size
// buckets).
void systemSpecsMemoryTrivia(int raw);
// Every gathered field as trivia "SystemSpecs:<field>" with the readable
// overrides, the memory trivia, the preferences under "SystemSpecs" and the
// summary for the assert reports.
void systemSpecsPublish(void);
// material_supported_features 31, both Direct3D flags 1.
void systemSpecsEnableAllFeatures(void);

// The file version "%d.%d.%d.%d": a name with "/" under "c:/program files",
// any other in the system directory. 1 with the version; 0 with "0.0.0.0"
// when the file has no readable version.
int systemFileVersion(char *out, int size, const char *name);
// Refreshes the primary adapter facts: vendor 0x8086 with an
// "igd10umd32.dll" version beginning "6" or "7".
int isIntelDriverVersion6or7(void);

// MB per second of copying 30 MiB (at most 3 copies or 0.5 s).
float RAMSpeedTest(void);
// The result cached a day in the registry (an age in the future counts as
// missing); the test runs when the cache has none.
float RAMSpeedTestCached(void);

// "AdapterRAM" of the first "Win32_VideoController" that is not a "ROOT"
// device, in bytes; 0 when nothing is found.
uint64_t videoMemoryQueryWMI(void);
// videoMemoryQueryWMI in MB, rounded by videoMemoryRoundMB.
int videoMemoryMB(void);
// The first power of two 1 .. 256 nearer to mb than a quarter of itself;
// else mb below 256, or the nearest multiple of 128.
int videoMemoryRoundMB(int mb);

// ---- The gathering's rules, for tests ----------------------------------------------

// The last dot-separated component of a driver version; NVIDIA adds
// (component before it mod 10) x 10,000 when that is above 10, ATI adds it x
// 10,000. 0 for an empty text.
int systemSpecsDriverBuildNumber(const char *version, int vendor);
// The NVIDIA driver state of a model and build: 0 acceptable, 1 outdated,
// 2 the known bad build 25896.
int systemSpecsNvidiaDriverState(int model, int build, int mobile);
// The model (the largest number above 100 starting anywhere in the name, 0
// without one) and the mobile flag of a card name.
void systemSpecsParseCardName(const char *name, int *model, int *mobile);
// The sum of ways x partitions x line size x sets over the caches of
// processor leaf 4, given as (EAX, EBX, ECX, EDX) per cache level, stopping
// at the first of type 0.
int systemSpecsCacheSizeFromLeaves(const uint32_t (*leaves)[4], int count);
// The size bucket of a byte count ("<1MB" .. ">100GB").
const char *systemSpecsMemoryBucket(int64_t bytes);
// The physical address as "%02x" bytes joined by "-".
void systemSpecsFormatMac(const uint8_t *address, int length, char *out, int size);

// The calls the gathering makes; null members keep the real call.
typedef struct SystemSpecsOps {
	// The primary display device's string and id (UTF-8); 0 without one.
	int (*primaryAdapter)(char *name, int nameSize, char *deviceId, int idSize);
	// The system directory (UTF-8) the driver files are looked up in.
	int (*systemDirectory)(char *out, int size);
	float (*ramSpeedTest)(void);
	// GetDiskFreeSpaceExW of the current drive.
	int (*diskFreeSpace)(uint64_t *freeToCaller, uint64_t *total);
} SystemSpecsOps;
// Installs the calls (null: the real ones).
void systemSpecsSetOpsForTest(const SystemSpecsOps *ops);
// Forgets the gathered record, its extras and the NvAPI state, so that the
// next systemSpecsInit gathers again.
void systemSpecsResetForTest(void);

#ifdef __cplusplus
}
#endif
