// A stand-in for the ATI multi-GPU library: three GPUs in CrossFire. Built
// with mingw-w64 as a real PE.
extern "C" __declspec(dllexport) int __cdecl AtiQueryMgpuCount(void)
{
	return 3;
}
