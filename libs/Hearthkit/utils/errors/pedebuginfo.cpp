// The CodeView debug record of a portable-executable image.
#include "pedebuginfo.h"

#include <string.h>

#include "superassert.h"
#include "utf8wrappers.h"

// What a read outside the readable extent reports, as a fault on the
// memory would.
#define PE_UNREADABLE ERROR_NOACCESS
#define PE_CODEVIEW_SIGNATURE 0x53445352u // "RSDS"

static bool fail(const char **errorText, uint32_t *errorCode, const char *text, uint32_t code)
{
	*errorText = text;
	*errorCode = code;
	return false;
}

// len bytes at p lie inside the image.
static bool peReadable(const PeImage *image, const void *p, uint64_t len)
{
	const uint8_t *q = (const uint8_t *)p;
	if (!image->base || q < image->base)
		return false;
	uint64_t offset = (uint64_t)(q - image->base);
	return offset <= image->size && len <= image->size - offset;
}

static uint16_t readU16(const void *p)
{
	uint16_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

static uint32_t readU32(const void *p)
{
	uint32_t v;
	memcpy(&v, p, sizeof(v));
	return v;
}

static const uint8_t *optionalHeaderOf(const IMAGE_NT_HEADERS32 *nt)
{
	return (const uint8_t *)nt + offsetof(IMAGE_NT_HEADERS32, OptionalHeader);
}

static uint16_t optionalHeaderSize(const IMAGE_NT_HEADERS32 *nt)
{
	return readU16((const uint8_t *)nt + offsetof(IMAGE_NT_HEADERS32, FileHeader) +
		offsetof(IMAGE_FILE_HEADER, SizeOfOptionalHeader));
}

bool CheckDosHeader(const PeImage *image, const char **errorText, uint32_t *errorCode)
{
	if (!image->base)
		return fail(errorText, errorCode, "CheckDosHeader:null", 0);
	if (!peReadable(image, image->base, sizeof(IMAGE_DOS_HEADER)))
		return fail(errorText, errorCode, "CheckDosHeader:Invalid header", PE_UNREADABLE);
	if (readU16(image->base) != IMAGE_DOS_SIGNATURE)
		return fail(errorText, errorCode, "CheckDosHeader:NotPeExe", 0);
	return true;
}

bool peOptionalHeaderIsPE32Plus(const void *optionalHeader, int *isPlusOut)
{
	uint16_t magic = readU16(optionalHeader);
	if (magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
		*isPlusOut = 0;
		return true;
	}
	if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
		*isPlusOut = 1;
		return true;
	}
	return false;
}

bool CheckNtHeaders(const PeImage *image, const IMAGE_NT_HEADERS32 *nt, const char **errorText, uint32_t *errorCode)
{
	if (!nt)
		return fail(errorText, errorCode, "CheckNtHeaders:null", 0);
	if (!peReadable(image, nt, sizeof(DWORD)))
		return fail(errorText, errorCode, "CheckNtHeaders:InvalidHeader", PE_UNREADABLE);
	if (readU32(nt) != IMAGE_NT_SIGNATURE)
		return fail(errorText, errorCode, "CheckNtHeaders:NotPe", 0);
	if (!peReadable(image, &nt->FileHeader, sizeof(IMAGE_FILE_HEADER)))
		return fail(errorText, errorCode, "CheckNtHeaders:FileHeaderBadPtr", PE_UNREADABLE);
	const uint8_t *opt = optionalHeaderOf(nt);
	uint16_t optSize = optionalHeaderSize(nt);
	// The declared size, and at least the magic.
	if (!peReadable(image, opt, optSize) || optSize < sizeof(WORD) || !peReadable(image, opt, sizeof(WORD)))
		return fail(errorText, errorCode, "CheckNtHeaders:OptHeaderBadPtr", PE_UNREADABLE);
	int plus = 0;
	if (!peOptionalHeaderIsPE32Plus(opt, &plus))
		return fail(errorText, errorCode, "CheckNtHeaders:PE32PlusFailed", 0);
	// The fixed part (up to the data directories) is read later.
	size_t fixed =
		plus ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
	if (!peReadable(image, opt, fixed))
		return fail(errorText, errorCode, "CheckNtHeaders:OptHeaderBadPtr", PE_UNREADABLE);
	return true;
}

bool CheckSectionHeaders(const PeImage *image, const IMAGE_NT_HEADERS32 *nt, const char **errorText,
	uint32_t *errorCode)
{
	if (!nt)
		return fail(errorText, errorCode, "CheckSectionHeaders:null", 0);
	const uint8_t *sections = optionalHeaderOf(nt) + optionalHeaderSize(nt);
	uint64_t bytes = (uint64_t)nt->FileHeader.NumberOfSections * sizeof(IMAGE_SECTION_HEADER);
	if (!peReadable(image, sections, bytes))
		return fail(errorText, errorCode, "CheckSectionHeaders:InvalidHeader", PE_UNREADABLE);
	return true;
}

bool peDebugDirectoryLocation(const IMAGE_NT_HEADERS32 *nt, uint32_t *rvaOut, uint32_t *sizeOut)
{
	assert(nt);
	*rvaOut = 0;
	*sizeOut = 0;
	if (!nt)
		return true;
	const uint8_t *opt = optionalHeaderOf(nt);
	int plus = 0;
	if (!peOptionalHeaderIsPE32Plus(opt, &plus))
		return true;
	size_t countAt = plus ? offsetof(IMAGE_OPTIONAL_HEADER64, NumberOfRvaAndSizes)
						  : offsetof(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes);
	size_t dirs =
		plus ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory) : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
	size_t entry = dirs + IMAGE_DIRECTORY_ENTRY_DEBUG * sizeof(IMAGE_DATA_DIRECTORY);
	// Only an entry that the header declares and holds.
	if (readU32(opt + countAt) <= IMAGE_DIRECTORY_ENTRY_DEBUG ||
		optionalHeaderSize(nt) < entry + sizeof(IMAGE_DATA_DIRECTORY))
		return true;
	*rvaOut = readU32(opt + entry);
	*sizeOut = readU32(opt + entry + sizeof(DWORD));
	return (*rvaOut == 0) == (*sizeOut == 0);
}

bool peFileOffsetFromRVA(const IMAGE_NT_HEADERS32 *nt, uint32_t rva, uint32_t *offsetOut)
{
	assert(nt);
	if (!nt)
		return false;
	const uint8_t *sections = optionalHeaderOf(nt) + optionalHeaderSize(nt);
	for (unsigned i = 0; i < nt->FileHeader.NumberOfSections; i++) {
		IMAGE_SECTION_HEADER s;
		memcpy(&s, sections + i * sizeof(IMAGE_SECTION_HEADER), sizeof(s));
		uint64_t extent = s.Misc.VirtualSize ? s.Misc.VirtualSize : s.SizeOfRawData;
		if (rva >= s.VirtualAddress && (uint64_t)rva < (uint64_t)s.VirtualAddress + extent) {
			uint64_t offset = (uint64_t)s.PointerToRawData + (rva - s.VirtualAddress);
			if (offset > 0xFFFFFFFFu)
				return false;
			*offsetOut = (uint32_t)offset;
			return true;
		}
	}
	return false;
}

bool CheckDebugDirectory(const PeImage *image, const IMAGE_DEBUG_DIRECTORY *directory, uint32_t size,
	const char **errorText, uint32_t *errorCode)
{
	if (!directory || !size)
		return fail(errorText, errorCode, "CheckDebugDirectory:null", 0);
	if (!peReadable(image, directory, size))
		return fail(errorText, errorCode, "CheckDebugDirectory:InvalidDir", PE_UNREADABLE);
	if (size < sizeof(IMAGE_DEBUG_DIRECTORY))
		return fail(errorText, errorCode, "CheckDebugDirectory:InvalidSize", size);
	return true;
}

int DumpDebugDirectoryEntry(const PeImage *image, const IMAGE_DEBUG_DIRECTORY *entry, int isFile, PeDebugInfo *info,
	const char **errorText, uint32_t *errorCode)
{
	IMAGE_DEBUG_DIRECTORY e;
	memcpy(&e, entry, sizeof(e));
	if (e.Type != IMAGE_DEBUG_TYPE_CODEVIEW) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:Type", 0);
		return 1;
	}
	uint32_t at = isFile ? e.PointerToRawData : e.AddressOfRawData;
	if (!at) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:DebugInfo", 0);
		return 2;
	}
	if (at > image->size || !peReadable(image, image->base + at, e.SizeOfData)) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:BadReadPtr", PE_UNREADABLE);
		return 3;
	}
	const uint8_t *data = image->base + at;
	if (e.SizeOfData < sizeof(DWORD)) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:SizeOfData", 0);
		return 4;
	}
	if (readU32(data) != PE_CODEVIEW_SIGNATURE) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:Signature", 0);
		return 5;
	}
	if (!peReadable(image, data, 28)) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:BadPdbGuid", PE_UNREADABLE);
		return 6;
	}
	const char *name = (const char *)data + 24;
	size_t room = image->size - (size_t)((const uint8_t *)name - image->base);
	size_t limit = room < sizeof(info->pdbFileName) ? room : sizeof(info->pdbFileName);
	size_t len = strnlen(name, limit);
	if (len == limit && room < sizeof(info->pdbFileName)) {
		fail(errorText, errorCode, "DumpDebugDirectoryEntry:BadPdbFilename", PE_UNREADABLE);
		return 7;
	}
	if (len >= sizeof(info->pdbFileName))
		len = sizeof(info->pdbFileName) - 1;
	info->timeStamp = e.TimeDateStamp;
	memcpy(&info->guid, data + 4, sizeof(GUID));
	info->age = readU32(data + 20);
	memcpy(info->pdbFileName, name, len);
	info->pdbFileName[len] = 0;
	return 0;
}

// A loaded image's readable extent: committed, readable pages from base,
// up to limit bytes.
static size_t loadedReadableSize(const uint8_t *base, size_t limit)
{
	size_t total = 0;
	while (total < limit) {
		MEMORY_BASIC_INFORMATION mbi;
		if (!VirtualQuery(base + total, &mbi, sizeof(mbi)) || mbi.State != MEM_COMMIT ||
			(mbi.Protect & (PAGE_NOACCESS | PAGE_GUARD)) || !mbi.Protect)
			break;
		size_t end = (size_t)((const uint8_t *)mbi.BaseAddress + mbi.RegionSize - base);
		if (end <= total)
			break;
		total = end;
	}
	return total < limit ? total : limit;
}

static void peReadDebugInfo(PeImage *image, PeDebugInfo *info, const char **errorText, uint32_t *errorCode)
{
	if (!CheckDosHeader(image, errorText, errorCode))
		return;
	uint32_t ntOffset = readU32(image->base + offsetof(IMAGE_DOS_HEADER, e_lfanew));
	const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)(image->base + (ntOffset <= image->size ? ntOffset : 0));
	if (ntOffset > image->size) {
		fail(errorText, errorCode, "CheckNtHeaders:InvalidHeader", PE_UNREADABLE);
		return;
	}
	if (!CheckNtHeaders(image, nt, errorText, errorCode))
		return;
	const uint8_t *opt = optionalHeaderOf(nt);
	int plus = 0;
	peOptionalHeaderIsPE32Plus(opt, &plus);
	uint32_t sizeOfImage = readU32(
		opt + (plus ? offsetof(IMAGE_OPTIONAL_HEADER64, SizeOfImage) : offsetof(IMAGE_OPTIONAL_HEADER32, SizeOfImage)));
	if (!image->isFile)
		image->size = loadedReadableSize(image->base, sizeOfImage);
	if (!CheckSectionHeaders(image, nt, errorText, errorCode))
		return;
	if (!info->imageSize)
		info->imageSize = sizeOfImage;
	if (!info->timeStamp)
		info->timeStamp = nt->FileHeader.TimeDateStamp;
	uint32_t rva = 0, size = 0;
	peDebugDirectoryLocation(nt, &rva, &size);
	if (!rva) {
		fail(errorText, errorCode, "GetFileOffsetFromRVA:RVA", 0);
		return;
	}
	if (!size) {
		fail(errorText, errorCode, "GetFileOffsetFromRVA:Size", 0);
		return;
	}
	uint32_t offset = rva;
	if (image->isFile && !peFileOffsetFromRVA(nt, rva, &offset)) {
		fail(errorText, errorCode, "GetFileOffsetFromRVA", rva);
		return;
	}
	if (offset > image->size) {
		fail(errorText, errorCode, "CheckDebugDirectory:InvalidDir", PE_UNREADABLE);
		return;
	}
	const IMAGE_DEBUG_DIRECTORY *directory = (const IMAGE_DEBUG_DIRECTORY *)(image->base + offset);
	if (!CheckDebugDirectory(image, directory, size, errorText, errorCode))
		return;
	int worst = 0;
	const char *worstText = NULL;
	uint32_t worstCode = 0;
	for (uint32_t i = 0; i < size / sizeof(IMAGE_DEBUG_DIRECTORY); i++) {
		const char *text = NULL;
		uint32_t code = 0;
		int level = DumpDebugDirectoryEntry(image, directory + i, image->isFile, info, &text, &code);
		if (!level) {
			*errorText = NULL;
			*errorCode = 0;
			return;
		}
		if (level > worst) {
			worst = level;
			worstText = text;
			worstCode = code;
		}
	}
	*errorText = worstText;
	*errorCode = worstCode;
}

bool peGetDebugInfo(const char *path, const void *loadedBase, PeDebugInfo *info, const char **errorText,
	uint32_t *errorCode)
{
	if (!errorText || !errorCode)
		return false;
	if ((!path && !loadedBase) || !info || *errorText) {
		*errorText = "null param";
		*errorCode = 0;
		return false;
	}
	*errorCode = 0;
	PeImage image = {NULL, 0, 0};
	if (loadedBase) {
		image.base = (const uint8_t *)loadedBase;
		// The headers first; SizeOfImage once they are checked.
		image.size = loadedReadableSize(image.base, 0x1000);
		peReadDebugInfo(&image, info, errorText, errorCode);
		return true;
	}
	HANDLE file =
		CreateFile_UTF8(path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	if (file == INVALID_HANDLE_VALUE) {
		fail(errorText, errorCode, "CreateFile", GetLastError());
		return true;
	}
	LARGE_INTEGER fileSize;
	fileSize.QuadPart = 0;
	GetFileSizeEx(file, &fileSize);
	HANDLE mapping = CreateFileMappingW(file, NULL, PAGE_READONLY, 0, 0, NULL);
	if (!mapping) {
		fail(errorText, errorCode, "CreateFileMapping", GetLastError());
		CloseHandle(file);
		return true;
	}
	// The Ex form: the plain call's import is not bound in programs that
	// reach this module only through the library's hook install.
	const void *view = MapViewOfFileEx(mapping, FILE_MAP_READ, 0, 0, 0, NULL);
	if (!view) {
		fail(errorText, errorCode, "MapViewOfFile", GetLastError());
		CloseHandle(mapping);
		CloseHandle(file);
		return true;
	}
	image.base = (const uint8_t *)view;
	image.size = fileSize.QuadPart > 0x7FFFFFFF ? 0x7FFFFFFF : (size_t)fileSize.QuadPart;
	image.isFile = 1;
	peReadDebugInfo(&image, info, errorText, errorCode);
	UnmapViewOfFile(view);
	CloseHandle(mapping);
	CloseHandle(file);
	return true;
}
