// The library's side of the packet interop check (packet_interop.py):
//   packetinterop write FILE   writes the case bodies, plain then verify
//   packetinterop read FILE    reads the speaker's bodies and checks every
//                              value; prints each mismatch, exit code 1
// A file is a row of records: a verify byte, a 32-bit length, the body.
#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "memtrack.h"
#include "packet.h"
#include "quickprintf.h"

// Writes a fixed table of typed values as packet bodies, or reads such bodies back and compares
// each value with the same table. Both directions walk the table in one order, first every case
// with verify mode off, then every case with it on, so a record is recognised by its position in
// the file. put and check are mirror images: a new kind needs a branch in both. Mismatches are
// counted in gFailures and reading goes on, so one run lists them all.
extern "C" void hearthkitDoAutoRuns(void);

namespace {

enum Kind { BITS, BOOL, BITS64, PACKED, F32, F64, BYTES, STRING, PACKET, RAW };

// The kind decides which members count; a table row leaves the others at zero or null.
struct Op {
	Kind kind;
	int n;            // bit count, or byte count for RAW
	uint64_t value;   // integers
	double f;         // floats
	const char *text; // strings, bytes (n bytes), raw
};

const char kUtf8[] = "h\xC3\xA9llo";
std::string gBig; // 300 bytes 0, 1, 2 ...

// The same table stands in packet_interop.py.
std::vector<std::vector<Op>> cases()
{
	// The text is rebuilt on each call. It has to exist before put or check runs, because a null
	// text in a BYTES row stands for this buffer. Byte 256 is 0 again, so zeros occur inside the
	// run.
	gBig.clear();
	for (int i = 0; i < 300; i++)
		gBig += (char)(i & 255);
	// The packed values sit on both sides of powers of two: 63 and 64, 16383 and 16384, 4194303
	// and 4194304. The last case mixes kinds and ends with a string, which is read correctly only
	// if everything before it consumed the right number of bytes.
	return {
		{{BITS, 1, 1}, {BITS, 7, 100}, {BITS, 8, 255}, {BITS, 0, 0}, {BITS, 13, 4097}, {BITS, 16, 0xBEEF},
			{BITS, 26, 0x3FFFFFF}, {BITS, 32, 0xDEADBEEF}, {BOOL, 1, 1}, {BOOL, 1, 0}, {BITS64, 1, 1},
			{BITS64, 33, 0x1FFFFFFFFull}, {BITS64, 64, 0x0123456789ABCDEFull}, {BITS, 8, 9}},
		{{PACKED, 0, 0}, {PACKED, 0, 5}, {PACKED, 0, 63}, {PACKED, 0, 64}, {PACKED, 0, 300}, {PACKED, 0, 16383},
			{PACKED, 0, 16384}, {PACKED, 0, 100000}, {PACKED, 0, 4194303}, {PACKED, 0, 4194304},
			{PACKED, 0, 0xFFFFFFFFull}},
		{{F32, 0, 0, 2.5}, {F32, 0, 0, -1e30}, {F32, 0, 0, 3.4e38}, {F32, 0, 0, 0.0}, {F64, 0, 0, 2.25},
			{F64, 0, 0, -1e30}, {F64, 0, 0, 1e300}, {BITS, 8, 1}},
		{{BYTES, 0, 0, 0, ""}, {BYTES, 3, 0, 0, "abc"}, {BYTES, 300, 0, 0, nullptr}, {STRING, 0, 0, 0, ""},
			{STRING, 0, 0, 0, "hi"}, {STRING, 0, 0, 0, kUtf8}, {PACKET, 0, 0xBEEF}, {RAW, 3, 0, 0, "xyz"},
			{STRING, 0, 0, 0, "end"}},
	};
}

const char *bytesOf(const Op &op)
{
	return op.text ? op.text : gBig.data();
}

void put(Packet *pak, const Op &op)
{
	switch (op.kind) {
	case BITS: pktPutBits(pak, op.n, (uint32_t)op.value); break;
	case BOOL: pktPutBool(pak, (int)op.value); break;
	case BITS64: pktPutBits64(pak, op.n, op.value); break;
	case PACKED: pktPutBitsPacked(pak, (uint32_t)op.value); break;
	case F32: pktPutF32(pak, (float)op.f); break;
	case F64: pktPutF64(pak, op.f); break;
	case BYTES: pktPutBytes(pak, op.n, bytesOf(op)); break;
	case STRING: pktPutString(pak, op.text); break;
	case PACKET: {
		Packet *inner = pktCreateTemp(NULL); // plain, as embedded packets are read
		pktPutBits(inner, 16, (uint32_t)op.value);
		pktPutPacket(pak, inner);
		pktFree(&inner);
		break;
	}
	// The bytes go in without any description of their length; the reader takes the count from the
	// table.
	case RAW: pktPutBytesRaw(pak, op.text, op.n); break;
	}
}

int gFailures;

void fail(int c, int verify, size_t i, const char *what)
{
	char line[200];
	quick_sprintf(line, sizeof(line), "case %d verify %d field %d: %s\n", c, verify, (int)i, what);
	DWORD w;
	WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)strlen(line), &w, NULL);
	gFailures++;
}

// Fields carry their meaning by position, so a read that consumes the wrong amount can make the
// fields after it differ too. The first line reported for a case is the one to look at.
void check(Packet *pak, const std::vector<Op> &ops, int c, int verify)
{
	for (size_t i = 0; i < ops.size(); i++) {
		const Op &op = ops[i];
		bool ok = true;
		switch (op.kind) {
		case BITS: ok = pktGetBits(pak, op.n) == (uint32_t)op.value; break;
		case BOOL: ok = pktGetBool(pak) == (int)op.value; break;
		case BITS64: ok = pktGetBits64(pak, op.n) == op.value; break;
		case PACKED: ok = pktGetBitsPacked(pak) == (uint32_t)op.value; break;
		// The expected value is narrowed to float as it was when written, so exact equality holds
		// even for 3.4e38, which a float cannot hold exactly.
		case F32: ok = pktGetF32(pak) == (float)op.f; break;
		case F64: ok = pktGetF64(pak) == op.f; break;
		case BYTES: {
			const void *b = pktGetBytesTemp(pak, op.n);
			ok = b && !memcmp(b, bytesOf(op), (size_t)op.n);
			break;
		}
		case STRING: ok = !strcmp(pktGetStringTemp(pak), op.text); break;
		case PACKET: {
			Packet *inner = pktGetPacketTemp(pak);
			// The embedded packet must hold the 16-bit value and nothing more, and must have been
			// read without error.
			ok = pktGetBits(inner, 16) == (uint32_t)op.value && pktEnd(inner) && !inner->error_occurred;
			pktFree(&inner);
			break;
		}
		case RAW: {
			int left = 0;
			const uint8_t *at = pktGetRemainingData(pak, &left);
			// What remains includes the fields that follow, so the test is for at least n bytes,
			// not exactly n.
			ok = left >= op.n && !memcmp(at, op.text, (size_t)op.n);
			// Looking at the remaining data is followed by moving the position by hand, so that
			// the next field starts behind the raw bytes.
			pak->idx += op.n;
			break;
		}
		}
		if (!ok)
			fail(c, verify, i, "value differs");
	}
	// These two checks use the field number just past the last one, which marks them as being
	// about the whole body.
	if (pak->error_occurred)
		fail(c, verify, ops.size(), "read error");
	if (!pktEnd(pak))
		fail(c, verify, ops.size(), "bytes left over");
}

std::wstring wide(const char *s)
{
	std::wstring w;
	// Each byte becomes the character of the same value; the unsigned cast keeps bytes from 0x80
	// up from being sign-extended.
	while (*s)
		w += (wchar_t)(unsigned char)*s++;
	return w;
}

} // namespace

int main(int argc, char **argv)
{
	hearthkitDoAutoRuns();
	if (argc != 3)
		return 2;
	std::vector<std::vector<Op>> all = cases();
	bool writing = !strcmp(argv[1], "write");
	HANDLE f = CreateFileW(wide(argv[2]).c_str(), writing ? GENERIC_WRITE : GENERIC_READ, 0, NULL,
		writing ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
	if (f == INVALID_HANDLE_VALUE)
		return 3;
	DWORD n;
	for (int verify = 0; verify < 2; verify++) {
		for (size_t c = 0; c < all.size(); c++) {
			if (writing) {
				Packet *pak = pktCreateTemp(NULL);
				// The mode is set before the first field is written, because it governs how the
				// fields are encoded.
				pak->has_verify_data = verify;
				for (const Op &op : all[c])
					put(pak, op);
				uint8_t v = (uint8_t)verify;
				uint32_t len = (uint32_t)pak->size;
				WriteFile(f, &v, 1, &n, NULL);
				// The length is written straight from memory, so it is little-endian on Windows.
				WriteFile(f, &len, 4, &n, NULL);
				WriteFile(f, pak->data, len, &n, NULL);
				pktFree(&pak);
				continue;
			}
			uint8_t v = 0;
			uint32_t len = 0;
			// ReadFile succeeds with a count of 0 at the end of a file, so the count is checked as
			// well as the result.
			if (!ReadFile(f, &v, 1, &n, NULL) || n != 1 || !ReadFile(f, &len, 4, &n, NULL) || n != 4) {
				fail((int)c, verify, 0, "record missing");
				continue;
			}
			// The extra byte keeps the buffer from being empty, so data() points at real storage
			// even for a length of 0.
			std::vector<uint8_t> body(len + 1);
			ReadFile(f, body.data(), len, &n, NULL);
			Packet *pak = pktCreateWithData(body.data(), (int)len);
			// The mode comes from the record itself and must be set before check reads the first
			// field.
			pak->has_verify_data = v;
			check(pak, all[c], (int)c, verify);
			pktFree(&pak);
		}
	}
	CloseHandle(f);
	return gFailures ? 1 : 0;
}
