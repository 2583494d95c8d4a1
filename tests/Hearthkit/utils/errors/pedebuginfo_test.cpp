// The PE reader on images built in the test: every error text, the loaded
// form, and a bounded random run over damaged images.
#include "hk_test.h"
#include "hk_pebuilder.h"

#include <windows.h>

#include <random>
#include <string>

#include "pedebuginfo.h"

namespace {

// What one reader call gave back. The text is copied into a string, so "" stands for the null
// pointer that the reader leaves on success.
struct Result {
	bool returned;
	std::string text; // "" on success
	uint32_t code;
	PeDebugInfo info;
};

// GetTempFileNameA with a unique number of 0 creates the file itself, so the path must be deleted
// even if nothing is written to it. The file is gone before the caller looks at info, so the
// record has to stay readable without it.
Result readMemory(const std::vector<uint8_t> &bytes)
{
	// As a file: through a temporary file, the reader maps it.
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	GetTempFileNameA(dir, "pe", 0, path);
	Result r;
	// The reader keeps an imageSize that is already nonzero, so info must be cleared for it to
	// fill in the real size.
	memset(&r.info, 0, sizeof(r.info));
	hkWriteFile(path, bytes);
	const char *text = nullptr;
	// A nonzero start shows whether the reader stores a 0 itself; cases that expect code 0 would
	// fail if it left the variable alone.
	r.code = 0xDEAD;
	// The text pointer must be null on entry, because a text left from an earlier call makes the
	// reader return false.
	r.returned = peGetDebugInfo(path, nullptr, &r.info, &text, &r.code);
	r.text = text ? text : "";
	DeleteFileA(path);
	return r;
}

// Prints the bytes in memory order, not in the usual GUID notation. The first three fields are
// little-endian, so a first field of 0x01020304 comes out as "04030201".
std::string guidText(const GUID &g)
{
	static const char hex[] = "0123456789abcdef";
	const uint8_t *b = (const uint8_t *)&g;
	std::string s;
	for (int i = 0; i < 16; i++) {
		s += hex[b[i] >> 4];
		s += hex[b[i] & 15];
	}
	return s;
}

} // namespace

TEST(PeDebugInfo, ReadsTheCodeViewRecordOfAFile)
{
	HkPeSpec spec;
	spec.pdbName = "C:\\build\\game.pdb";
	Result r = readMemory(hkBuildPe(spec).bytes);
	ASSERT_TRUE(r.returned);
	EXPECT_EQ(r.text, "");
	EXPECT_STREQ(r.info.pdbFileName, "C:\\build\\game.pdb");
	EXPECT_EQ(guidText(r.info.guid), "0403020106050807090a0b0c0d0e0f10");
	EXPECT_EQ(r.info.age, 7u);
	EXPECT_EQ(r.info.timeStamp, 0x5F5E100u); // the entry's
	EXPECT_EQ(r.info.imageSize, (uint32_t)hkBuildPe(spec).bytes.size());
}

TEST(PeDebugInfo, PresetSizeAndTimeStayAndTheSecondEntryCanAnswer)
{
	HkPeSpec spec;
	HkPeDebugEntry other;
	other.type = 4; // misc
	// The misc entry comes first, so the reader must go on past an entry it can't use. The null
	// text checked below means that a later record also clears the first entry's failure.
	spec.debug = {other, HkPeDebugEntry()};
	HkPeImage pe = hkBuildPe(spec);
	// This doesn't go through readMemory, which clears info, because imageSize has to be set
	// before the call.
	char dir[MAX_PATH], path[MAX_PATH];
	GetTempPathA(MAX_PATH, dir);
	GetTempFileNameA(dir, "pe", 0, path);
	ASSERT_TRUE(hkWriteFile(path, pe.bytes));
	PeDebugInfo info;
	memset(&info, 0, sizeof(info));
	info.imageSize = 1234;
	const char *text = nullptr;
	uint32_t code = 0;
	EXPECT_TRUE(peGetDebugInfo(path, nullptr, &info, &text, &code));
	DeleteFileA(path);
	EXPECT_EQ(text, nullptr);
	EXPECT_EQ(info.imageSize, 1234u);
	EXPECT_STREQ(info.pdbFileName, "fixture.pdb");
}

TEST(PeDebugInfo, NullParametersAndAnEarlierText)
{
	PeDebugInfo info;
	const char *text = nullptr;
	uint32_t code = 5;
	// With neither a path nor a module there is nothing to read. False means that the call was
	// refused for its parameters; a failure met while reading returns true and is told by the
	// text.
	EXPECT_FALSE(peGetDebugInfo(nullptr, nullptr, &info, &text, &code));
	EXPECT_STREQ(text, "null param");
	EXPECT_EQ(code, 0u);
	EXPECT_FALSE(peGetDebugInfo("x.exe", nullptr, &info, &text, &code)); // text already set
	text = nullptr;
	EXPECT_FALSE(peGetDebugInfo("x.exe", nullptr, nullptr, &text, &code));
	EXPECT_STREQ(text, "null param");
	text = nullptr;
	// The parameters are usable here, so the result is true although the file can't be opened, and
	// code holds a nonzero error.
	EXPECT_TRUE(peGetDebugInfo("C:\\no\\such\\file.exe", nullptr, &info, &text, &code));
	EXPECT_STREQ(text, "CreateFile");
	EXPECT_NE(code, 0u);
}

// Each damage and the text it gives.
TEST(PeDebugInfo, EachErrorText)
{
	// A case either changes the spec before the image is built or patches the finished bytes, and
	// the unused hook is null. The code is 64 bits wide so that -1 can't be mistaken for a 32-bit
	// code.
	struct Case {
		const char *name;
		void (*damage)(HkPeSpec &spec);
		void (*patch)(HkPeImage &pe);
		const char *text;
		int64_t code; // -1: any nonzero
	};
	// Offsets count from the PE signature: 4 bytes of signature and 20 of file header put the
	// optional header at 24. In a PE32 image its directories start 96 bytes further, and the debug
	// directory is number 6 at 8 bytes each, hence 24 + 96 + 48, with its size 4 bytes later. In a
	// debug entry, 16 is the data size.
	static const Case cases[] = {
		{"not MZ", nullptr, [](HkPeImage &pe) { pe.bytes[0] = 'X'; }, "CheckDosHeader:NotPeExe", 0},
		{"shorter than a DOS header", nullptr, [](HkPeImage &pe) { pe.bytes.resize(40); },
			"CheckDosHeader:Invalid header", -1},
		{"new header beyond the file", nullptr, [](HkPeImage &pe) { hkPut32(pe.bytes, 60, 0x7FFFFFF0u); },
			"CheckNtHeaders:InvalidHeader", -1},
		{"not PE", nullptr, [](HkPeImage &pe) { pe.bytes[pe.ntOffset] = 'Q'; }, "CheckNtHeaders:NotPe", 0},
		{"file header cut", nullptr, [](HkPeImage &pe) { pe.bytes.resize(pe.ntOffset + 10); },
			"CheckNtHeaders:FileHeaderBadPtr", -1},
		{"optional header cut", nullptr, [](HkPeImage &pe) { pe.bytes.resize(pe.ntOffset + 100); },
			"CheckNtHeaders:OptHeaderBadPtr", -1},
		{"bad magic", nullptr, [](HkPeImage &pe) { hkPut16(pe.bytes, pe.ntOffset + 24, 0x107); },
			"CheckNtHeaders:PE32PlusFailed", 0},
		{"huge section count", nullptr, [](HkPeImage &pe) { hkPut16(pe.bytes, pe.ntOffset + 6, 0xFFFF); },
			"CheckSectionHeaders:InvalidHeader", -1},
		{"no debug directory", [](HkPeSpec &s) { s.debug.clear(); }, nullptr, "GetFileOffsetFromRVA:RVA", 0},
		{"debug size 0", nullptr, [](HkPeImage &pe) { hkPut32(pe.bytes, pe.ntOffset + 24 + 96 + 48 + 4, 0); },
			"GetFileOffsetFromRVA:Size", 0},
		{"RVA in no section", nullptr, [](HkPeImage &pe) { hkPut32(pe.bytes, pe.ntOffset + 24 + 96 + 48, 0x900000); },
			"GetFileOffsetFromRVA", 0x900000},
		{"directory beyond the file", nullptr,
			[](HkPeImage &pe) { hkPut32(pe.bytes, pe.ntOffset + 24 + 96 + 48 + 4, 0x10000); },
			"CheckDebugDirectory:InvalidDir", -1},
		{"directory too small", nullptr, [](HkPeImage &pe) { hkPut32(pe.bytes, pe.ntOffset + 24 + 96 + 48 + 4, 20); },
			"CheckDebugDirectory:InvalidSize", 20},
		{"only another type", [](HkPeSpec &s) { s.debug[0].type = 4; }, nullptr, "DumpDebugDirectoryEntry:Type", 0},
		{"no data", [](HkPeSpec &s) { s.debug[0].noData = true; }, nullptr, "DumpDebugDirectoryEntry:DebugInfo", 0},
		{"data beyond the file", nullptr, [](HkPeImage &pe) { hkPut32(pe.bytes, pe.debugDirOffset + 16, 0x100000); },
			"DumpDebugDirectoryEntry:BadReadPtr", -1},
		{"data of 3 bytes", nullptr, [](HkPeImage &pe) { hkPut32(pe.bytes, pe.debugDirOffset + 16, 3); },
			"DumpDebugDirectoryEntry:SizeOfData", 0},
		{"not RSDS", [](HkPeSpec &s) { s.debug[0].signature = 0x3031424E; }, nullptr,
			"DumpDebugDirectoryEntry:Signature", 0},
		{"record cut before its GUID ends", nullptr,
			[](HkPeImage &pe) {
				// A size of 4 covers just the signature, so the size check passes. The cut then
				// leaves 6 of the GUID's 16 bytes, and SizeOfImage is lowered to agree with the
				// shorter file.
				hkPut32(pe.bytes, pe.debugDirOffset + 16, 4);
				pe.bytes.resize(pe.codeViewOffset + 10);
				hkPut32(pe.bytes, pe.ntOffset + 24 + 56, (uint32_t)pe.bytes.size());
			},
			"DumpDebugDirectoryEntry:BadPdbGuid", -1},
		{"name runs off the end", nullptr,
			[](HkPeImage &pe) {
				// 24 bytes are signature, GUID and age (4 + 16 + 4), so the name starts right
				// after them. The cut leaves 6 bytes of name, all 'a', and the file ends before
				// any terminator.
				hkPut32(pe.bytes, pe.debugDirOffset + 16, 24);
				pe.bytes.resize(pe.codeViewOffset + 30);
				memset(&pe.bytes[pe.codeViewOffset + 24], 'a', 6);
			},
			"DumpDebugDirectoryEntry:BadPdbFilename", -1},
	};
	for (const Case &c : cases) {
		// A fresh spec for each case keeps one damage from leaking into the next.
		HkPeSpec spec;
		if (c.damage)
			c.damage(spec);
		HkPeImage pe = hkBuildPe(spec);
		if (c.patch)
			c.patch(pe);
		Result r = readMemory(pe.bytes);
		EXPECT_TRUE(r.returned) << c.name;
		EXPECT_EQ(r.text, c.text) << c.name;
		if (c.code < 0) {
			EXPECT_NE(r.code, 0u) << c.name;
		} else {
			EXPECT_EQ(r.code, (uint32_t)c.code) << c.name;
		}
	}
}

TEST(PeDebugInfo, TheHighestErrorLevelOfAllEntriesIsReported)
{
	HkPeSpec spec;
	HkPeDebugEntry misc, bad;
	misc.type = 4;
	bad.signature = 0x3031424E;
	// The entry that gets further, to the signature check, stands first. If the last failure
	// simply won, the text would be "DumpDebugDirectoryEntry:Type" from the misc entry.
	spec.debug = {bad, misc};
	Result r = readMemory(hkBuildPe(spec).bytes);
	EXPECT_EQ(r.text, "DumpDebugDirectoryEntry:Signature");
}

TEST(PeDebugInfo, LoadedImageOfThisProgram)
{
	// The winelib module has PE headers in memory; whatever its debug
	// directory holds, the reader answers with a text or a record.
	PeDebugInfo info;
	memset(&info, 0, sizeof(info));
	const char *text = nullptr;
	uint32_t code = 0;
	EXPECT_TRUE(peGetDebugInfo(nullptr, GetModuleHandleA(nullptr), &info, &text, &code));
	EXPECT_GT(info.imageSize, 0u);
	// A built image copied into memory reads as a loaded one.
	HkPeImage pe = hkBuildPe(HkPeSpec());
	// A plain copy can pass for a loaded image because the builder places data at equal file
	// offsets and RVAs.
	void *mem = VirtualAlloc(nullptr, pe.bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
	ASSERT_NE(mem, nullptr);
	memcpy(mem, pe.bytes.data(), pe.bytes.size());
	memset(&info, 0, sizeof(info));
	text = nullptr;
	EXPECT_TRUE(peGetDebugInfo(nullptr, mem, &info, &text, &code));
	EXPECT_EQ(text, nullptr) << text;
	EXPECT_STREQ(info.pdbFileName, "fixture.pdb");
	// SizeOfImage beyond the committed pages is cut to them.
	hkPut32(pe.bytes, pe.ntOffset + 24 + 56, 0x40000000u);
	// 0x3FFF0000 is below the declared size of 0x40000000 but far beyond the allocated pages, so a
	// check against the header's size alone would let the read fault.
	hkPut32(pe.bytes, pe.debugDirOffset + 20, 0x3FFF0000u); // AddressOfRawData
	memcpy(mem, pe.bytes.data(), pe.bytes.size());
	text = nullptr;
	EXPECT_TRUE(peGetDebugInfo(nullptr, mem, &info, &text, &code));
	EXPECT_STREQ(text, "DumpDebugDirectoryEntry:BadReadPtr");
	VirtualFree(mem, 0, MEM_RELEASE);
}

TEST(PeDebugInfo, SectionLookupAndHeaderForms)
{
	HkPeImage pe = hkBuildPe(HkPeSpec());
	// This points into pe.bytes, so the directory count patched below is seen through it. Resizing
	// the vector would leave it dangling.
	const IMAGE_NT_HEADERS32 *nt = (const IMAGE_NT_HEADERS32 *)&pe.bytes[pe.ntOffset];
	uint32_t offset = 0;
	EXPECT_TRUE(peFileOffsetFromRVA(nt, 0x210, &offset));
	EXPECT_EQ(offset, 0x210u);
	EXPECT_FALSE(peFileOffsetFromRVA(nt, 0x10, &offset)); // the headers are in no section
	// Neither valid answer is -1, so the checks show that the function wrote the flag.
	int plus = -1;
	uint16_t magic = 0x20B;
	EXPECT_TRUE(peOptionalHeaderIsPE32Plus(&magic, &plus));
	EXPECT_EQ(plus, 1);
	magic = 0x10B;
	EXPECT_TRUE(peOptionalHeaderIsPE32Plus(&magic, &plus));
	EXPECT_EQ(plus, 0);
	magic = 0x10C;
	EXPECT_FALSE(peOptionalHeaderIsPE32Plus(&magic, &plus));
	uint32_t rva = 0, size = 0;
	EXPECT_TRUE(peDebugDirectoryLocation(nt, &rva, &size));
	EXPECT_EQ(rva, pe.debugDirOffset);
	// One debug entry is 28 bytes.
	EXPECT_EQ(size, 28u);
	// A header that declares fewer than 7 directories has none.
	hkPut32(pe.bytes, pe.ntOffset + 24 + 92, 6);
	// Having no directory isn't a failure: the result stays true and the address 0 tells it.
	EXPECT_TRUE(peDebugDirectoryLocation(nt, &rva, &size));
	EXPECT_EQ(rva, 0u);
}

// Damaged images in a fixed-seed random run: an error text or a record,
// never a fault.
TEST(PeDebugInfo, RandomDamageGivesTextsNeverFaults)
{
	std::mt19937 rng(20261227);
	HkPeSpec spec;
	HkPeDebugEntry misc;
	misc.type = 4;
	spec.debug = {misc, HkPeDebugEntry()};
	spec.versionResource = true;
	const HkPeImage base = hkBuildPe(spec);
	// Offsets of fields that the reader may rely on for positions, sizes and counts. Four bytes
	// are written at each, so a 16-bit field such as the section count at 6 also takes its
	// neighbour along.
	const uint32_t hot[] = {60, base.ntOffset + 6, base.ntOffset + 20, base.ntOffset + 24, base.ntOffset + 24 + 56,
		base.ntOffset + 24 + 92, base.ntOffset + 24 + 96 + 48, base.ntOffset + 24 + 96 + 52, base.sectionsOffset + 8,
		base.sectionsOffset + 12, base.sectionsOffset + 16, base.sectionsOffset + 20, base.debugDirOffset + 16,
		base.debugDirOffset + 20, base.debugDirOffset + 24, base.debugDirOffset + 28 + 16,
		base.debugDirOffset + 28 + 24};
	// Values at the edges: 27 and 28 lie on either side of one debug entry's size, 0x7FFFFFFF and
	// 0x80000000 at the sign change, and 0xFFFFFFF0 wraps round when a small size is added.
	const uint32_t values[] = {0, 1, 3, 27, 28, 0x7F, 0x200, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFF0u, 0xFFFFFFFFu};
	int ok = 0, texts = 0;
	for (int round = 0; round < 400; round++) {
		HkPeImage pe = base;
		// One to four edits pile up on the same copy, so damages also meet in combination.
		int edits = 1 + (int)(rng() % 4);
		for (int e = 0; e < edits; e++) {
			switch (rng() % 4) {
			case 0: // a header field out of range
				hkPut32(pe.bytes, hot[rng() % (sizeof(hot) / 4)], values[rng() % (sizeof(values) / 4)]);
				break;
			case 1: // random bytes
				pe.bytes[rng() % pe.bytes.size()] = (uint8_t)rng();
				break;
			case 2: // cut
				pe.bytes.resize(rng() % pe.bytes.size());
				// Growing back to 64 bytes, the size of a DOS header, fills with zeros: a cut to
				// 10 keeps 10 bytes and adds 54. It also keeps the size from being 0, which a
				// later edit divides by.
				if (pe.bytes.size() < 64)
					pe.bytes.resize(64);
				break;
			default: // huge counts
				// Up to 65535 sections of 40 bytes each claim a table of about 2.6 MB, far more
				// than the image holds.
				hkPut16(pe.bytes, pe.ntOffset + 6, (uint16_t)rng());
				break;
			}
		}
		// As a file, and as a loaded image over committed memory.
		Result r = readMemory(pe.bytes);
		ASSERT_TRUE(r.returned);
		(r.text.empty() ? ok : texts)++;
		void *mem = VirtualAlloc(nullptr, pe.bytes.size(), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
		ASSERT_NE(mem, nullptr);
		memcpy(mem, pe.bytes.data(), pe.bytes.size());
		PeDebugInfo info;
		memset(&info, 0, sizeof(info));
		const char *text = nullptr;
		uint32_t code = 0;
		// Just the return value is checked, since the zeros that fill up the last page can make
		// this form end differently from the file.
		EXPECT_TRUE(peGetDebugInfo(nullptr, mem, &info, &text, &code));
		VirtualFree(mem, 0, MEM_RELEASE);
	}
	// These guard the run itself: over 100 of the 400 files must be damaged enough to give a text,
	// and at least one must still yield a record. The in-memory reads aren't counted.
	EXPECT_GT(texts, 100);
	EXPECT_GT(ok, 0);
}
