// Test helper: small PE32 images built from the PE/COFF layout, for the
// PE reader and the resource calls (version blocks, message tables): a
// winelib module cannot read another winelib binary's resources, and no PE
// tool chain is needed.
//
//   HkPeSpec spec;                        // one CodeView entry by default
//   spec.pdbName = "game.pdb";
//   HkPeImage pe = hkBuildPe(spec);       // pe.bytes, offsets of the parts
//   hkWriteFile(path, pe.bytes);
//
// File offsets equal RVAs (file and section alignment 0x200), so the image
// reads the same as a file and as a mapped image.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <windows.h>

struct HkPeDebugEntry {
	uint32_t type = 2;        // IMAGE_DEBUG_TYPE_CODEVIEW
	uint32_t signature = 0x53445352u; // "RSDS"
	uint32_t timeStamp = 0x5F5E100u;
	bool noData = false;      // PointerToRawData and AddressOfRawData 0
};

struct HkPeSpec {
	uint32_t timeStamp = 0x12345678u;
	std::vector<HkPeDebugEntry> debug = {HkPeDebugEntry()};
	std::string pdbName = "fixture.pdb";
	GUID guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
	uint32_t age = 7;
	bool versionResource = false;
	uint16_t version[4] = {1, 2, 3, 4};
	// Another resource instead of the version block: its type (e.g. 11, a
	// message table), name 1, the given language and bytes.
	uint16_t resourceType = 0;
	uint16_t resourceLanguage = 0x409;
	std::vector<uint8_t> resourceData;
};

struct HkPeImage {
	std::vector<uint8_t> bytes;
	uint32_t ntOffset = 0x40;
	uint32_t sectionsOffset = 0;
	uint32_t debugDirOffset = 0; // file offset = RVA of the debug directory
	uint32_t codeViewOffset = 0; // first entry's CodeView record
};

inline void hkPut16(std::vector<uint8_t> &b, size_t at, uint16_t v) { memcpy(&b[at], &v, 2); }
inline void hkPut32(std::vector<uint8_t> &b, size_t at, uint32_t v) { memcpy(&b[at], &v, 4); }

// A VS_VERSIONINFO block holding only the fixed file information.
inline std::vector<uint8_t> hkVersionBlock(const uint16_t v[4])
{
	static const char key[] = "VS_VERSION_INFO";
	std::vector<uint8_t> b(6 + 2 * sizeof(key), 0);
	for (size_t i = 0; i < sizeof(key); i++)
		b[6 + 2 * i] = (uint8_t)key[i];
	while (b.size() % 4)
		b.push_back(0);
	size_t ffi = b.size();
	b.resize(ffi + sizeof(VS_FIXEDFILEINFO), 0);
	hkPut32(b, ffi + 0, 0xFEEF04BDu);
	hkPut32(b, ffi + 4, 0x00010000u);
	hkPut32(b, ffi + 8, ((uint32_t)v[0] << 16) | v[1]);
	hkPut32(b, ffi + 12, ((uint32_t)v[2] << 16) | v[3]);
	hkPut32(b, ffi + 16, ((uint32_t)v[0] << 16) | v[1]);
	hkPut32(b, ffi + 20, ((uint32_t)v[2] << 16) | v[3]);
	hkPut32(b, ffi + 40, 0x00040004u); // VOS_NT_WINDOWS32
	hkPut32(b, ffi + 44, 1);           // VFT_APP
	hkPut16(b, 0, (uint16_t)b.size());
	hkPut16(b, 2, (uint16_t)sizeof(VS_FIXEDFILEINFO));
	hkPut16(b, 4, 0);
	return b;
}

inline HkPeImage hkBuildPe(const HkPeSpec &spec)
{
	HkPeImage pe;
	const uint32_t align = 0x200;
	const bool hasResource = spec.versionResource || (spec.resourceType && !spec.resourceData.empty());
	int sections = 1 + (hasResource ? 1 : 0);
	pe.sectionsOffset = pe.ntOffset + 4 + 20 + 224;
	uint32_t rdata = align; // headers take the first block
	pe.debugDirOffset = rdata;
	uint32_t cv = rdata + (uint32_t)spec.debug.size() * 28;
	pe.codeViewOffset = cv;
	uint32_t cvSize = 24 + (uint32_t)spec.pdbName.size() + 1;
	uint32_t rdataSize = (uint32_t)spec.debug.size() * 28 + (uint32_t)spec.debug.size() * cvSize;
	uint32_t rdataRaw = (rdataSize + align - 1) / align * align;
	if (!rdataRaw)
		rdataRaw = align;
	uint32_t rsrc = rdata + rdataRaw;
	std::vector<uint8_t> res;
	if (hasResource) {
		// Root (the type) -> name 1 -> the language -> data entry.
		std::vector<uint8_t> ver = spec.versionResource ? hkVersionBlock(spec.version) : spec.resourceData;
		res.assign(16 + 8 + 16 + 8 + 16 + 8 + 16, 0);
		hkPut16(res, 14, 1);
		hkPut32(res, 16, spec.versionResource ? 16 : spec.resourceType);
		hkPut32(res, 20, 0x80000000u | 24);
		hkPut16(res, 24 + 14, 1);
		hkPut32(res, 24 + 16, 1);
		hkPut32(res, 24 + 20, 0x80000000u | 48);
		hkPut16(res, 48 + 14, 1);
		hkPut32(res, 48 + 16, spec.versionResource ? 0x409 : spec.resourceLanguage);
		hkPut32(res, 48 + 20, 72);
		hkPut32(res, 72, rsrc + 88);
		hkPut32(res, 76, (uint32_t)ver.size());
		res.resize(88, 0);
		res.insert(res.end(), ver.begin(), ver.end());
	}
	uint32_t rsrcRaw = (uint32_t)((res.size() + align - 1) / align * align);
	uint32_t total = rsrc + rsrcRaw;
	pe.bytes.assign(total, 0);
	std::vector<uint8_t> &b = pe.bytes;
	hkPut16(b, 0, 0x5A4D);
	hkPut32(b, 60, pe.ntOffset);
	uint32_t nt = pe.ntOffset;
	hkPut32(b, nt, 0x00004550);
	hkPut16(b, nt + 4, 0x14C);
	hkPut16(b, nt + 6, (uint16_t)sections);
	hkPut32(b, nt + 8, spec.timeStamp);
	hkPut16(b, nt + 20, 224);
	hkPut16(b, nt + 22, 0x102);
	uint32_t opt = nt + 24;
	hkPut16(b, opt, 0x10B);
	hkPut32(b, opt + 28, 0x400000);  // ImageBase
	hkPut32(b, opt + 32, align);     // SectionAlignment
	hkPut32(b, opt + 36, align);     // FileAlignment
	hkPut16(b, opt + 40, 4);         // OS version
	hkPut16(b, opt + 48, 4);         // subsystem version
	hkPut32(b, opt + 56, total);     // SizeOfImage
	hkPut32(b, opt + 60, align);     // SizeOfHeaders
	hkPut16(b, opt + 68, 3);         // console
	hkPut32(b, opt + 72, 0x100000);
	hkPut32(b, opt + 76, 0x1000);
	hkPut32(b, opt + 80, 0x100000);
	hkPut32(b, opt + 84, 0x1000);
	hkPut32(b, opt + 92, 16);        // NumberOfRvaAndSizes
	if (hasResource) {
		hkPut32(b, opt + 96 + 2 * 8, rsrc);
		hkPut32(b, opt + 96 + 2 * 8 + 4, (uint32_t)res.size());
	}
	if (!spec.debug.empty()) {
		hkPut32(b, opt + 96 + 6 * 8, pe.debugDirOffset);
		hkPut32(b, opt + 96 + 6 * 8 + 4, (uint32_t)spec.debug.size() * 28);
	}
	auto section = [&](int i, const char *name, uint32_t at, uint32_t size, uint32_t raw, uint32_t flags) {
		uint32_t s = pe.sectionsOffset + 40 * i;
		memcpy(&b[s], name, strlen(name));
		hkPut32(b, s + 8, size ? size : raw);
		hkPut32(b, s + 12, at);
		hkPut32(b, s + 16, raw);
		hkPut32(b, s + 20, at);
		hkPut32(b, s + 36, flags);
	};
	section(0, ".rdata", rdata, rdataSize, rdataRaw, 0x40000040u);
	if (hasResource) {
		section(1, ".rsrc", rsrc, (uint32_t)res.size(), rsrcRaw, 0x40000040u);
		memcpy(&b[rsrc], res.data(), res.size());
	}
	for (size_t i = 0; i < spec.debug.size(); i++) {
		const HkPeDebugEntry &e = spec.debug[i];
		uint32_t d = pe.debugDirOffset + 28 * (uint32_t)i;
		uint32_t data = cv + cvSize * (uint32_t)i;
		hkPut32(b, d + 4, e.timeStamp);
		hkPut32(b, d + 12, e.type);
		hkPut32(b, d + 16, cvSize);
		hkPut32(b, d + 20, e.noData ? 0 : data);
		hkPut32(b, d + 24, e.noData ? 0 : data);
		hkPut32(b, data, e.signature);
		memcpy(&b[data + 4], &spec.guid, 16);
		hkPut32(b, data + 20, spec.age);
		memcpy(&b[data + 24], spec.pdbName.c_str(), spec.pdbName.size() + 1);
	}
	return pe;
}

// Writes bytes to path through Win32; true on success.
inline bool hkWriteFile(const char *path, const std::vector<uint8_t> &bytes)
{
	HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
	if (h == INVALID_HANDLE_VALUE)
		return false;
	DWORD written = 0;
	BOOL ok = bytes.empty() || WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, NULL);
	CloseHandle(h);
	return ok && written == bytes.size();
}
