// A stand-in for the NVIDIA interface library: nvapi_QueryInterface hands
// out the four calls the system specifications use. Two physical GPUs in
// one logical GPU; memory figures in KB. Built with mingw-w64 as a real PE.
#include <stdint.h>
#include <string.h>

#define NV_ID_INITIALIZE 0x0150E828u
#define NV_ID_ENUM_PHYSICAL 0xE5AC921Fu
#define NV_ID_ENUM_LOGICAL 0x48B3EA59u
#define NV_ID_MEMORY_INFO 0x07F9B368u

static int gpus[2];

static int __cdecl fakeInitialize(void)
{
	return 0;
}

static int __cdecl fakeEnumPhysical(void **handles, unsigned int *count)
{
	handles[0] = &gpus[0];
	handles[1] = &gpus[1];
	*count = 2;
	return 0;
}

static int __cdecl fakeEnumLogical(void **handles, unsigned int *count)
{
	handles[0] = &gpus[0];
	*count = 1;
	return 0;
}

// Version 2, 24 bytes: dedicated 512 MB, 300 MB of it available now.
static int __cdecl fakeMemoryInfo(void *gpu, uint32_t *info)
{
	if (gpu != &gpus[0] || info[0] != (24u | (2u << 16)))
		return -1;
	info[1] = 512 * 1024;
	info[2] = 512 * 1024;
	info[3] = 0;
	info[4] = 0;
	info[5] = 300 * 1024;
	return 0;
}

extern "C" __declspec(dllexport) void *__cdecl nvapi_QueryInterface(unsigned int id)
{
	switch (id) {
	case NV_ID_INITIALIZE: return (void *)fakeInitialize;
	case NV_ID_ENUM_PHYSICAL: return (void *)fakeEnumPhysical;
	case NV_ID_ENUM_LOGICAL: return (void *)fakeEnumLogical;
	case NV_ID_MEMORY_INFO: return (void *)fakeMemoryInfo;
	}
	return 0;
}
