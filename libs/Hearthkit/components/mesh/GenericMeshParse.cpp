/*
 * Converts meshes to and from two stored forms, a struct of value arrays and a byte stream. One
 * table of float streams drives both directions of both forms, so its row order is also the stream
 * order in the bytes. Bone indices travel with the bone weights, while colours, varcolours and the
 * attached struct are handled beside the table. Both readers settle the counts first, then size a
 * zeroed heap mesh, then copy into it.
 */
#include "GenericMeshParse.h"

#include <stddef.h>
#include <string.h>

#include "GenericMesh.h"
#include "GenericMeshParse_h_ast.h"
#include "earray.h"
#include "estring.h"
#include "memtrack.h"
#include "serialize.h"
#include "stringcache.h"
#include "structmemory.h"
#include "superassert.h"
#include "textparser.h"
#include "textparserread.h"
#include "textparserwrite.h"

namespace {

// The float streams in stream order with their parsed arrays.
struct FloatStream {
	// The usage bit that says a mesh has this stream.
	int bit;
	// Offset of the pointer member itself, not of any vertex data, so the accessors below read a
	// pointer at that place.
	size_t meshOffset;
	size_t parsedOffset;
	// Floats per vertex; array lengths and vertex counts are converted into each other with it.
	int components;
};

// The binary writer and reader both walk these rows in order, so moving a row changes the byte
// layout and makes stored data unreadable. Bone indices have no row because they are 16-bit
// integers; the loops deal with them at the bone weight row.
const FloatStream kFloatStreams[] = {
	{USE_POSITIONS, offsetof(GMesh, positions), offsetof(GMeshParsed, positions), 3},
	{USE_POSITIONS2, offsetof(GMesh, positions2), offsetof(GMeshParsed, positions2), 3},
	{USE_NORMALS, offsetof(GMesh, normals), offsetof(GMeshParsed, normals), 3},
	{USE_NORMALS2, offsetof(GMesh, normals2), offsetof(GMeshParsed, normals2), 3},
	{USE_BINORMALS, offsetof(GMesh, binormals), offsetof(GMeshParsed, binormals), 3},
	{USE_TANGENTS, offsetof(GMesh, tangents), offsetof(GMeshParsed, tangents), 3},
	{USE_TEX1S, offsetof(GMesh, tex1s), offsetof(GMeshParsed, tex1s), 2},
	{USE_TEX2S, offsetof(GMesh, tex2s), offsetof(GMeshParsed, tex2s), 2},
	{USE_BONEWEIGHTS, offsetof(GMesh, boneweights), offsetof(GMeshParsed, boneweights), 4},
};

// Gives null when the mesh has no array for the stream.
float *meshFloats(const GMesh *mesh, const FloatStream &s) { return *(float *const *)((const char *)mesh + s.meshOffset); }

float **parsedFloats(GMeshParsed *parsed, const FloatStream &s) { return (float **)((char *)parsed + s.parsedOffset); }

float *const *parsedFloats(const GMeshParsed *parsed, const FloatStream &s)
{
	return (float *const *)((const char *)parsed + s.parsedOffset);
}

void writeU32LE(uint32_t value, SimpleBuf *buf) { SimpleBufWriteU32(value, buf); }
void writeU16LE(uint16_t value, SimpleBuf *buf) { SimpleBufWriteU16(value, buf); }

// Succeeds only if all four bytes were there, which is how a truncated header is noticed.
bool readU32LE(uint32_t *value, SimpleBuf *buf) { return SimpleBufReadU32(value, buf) == 4; }
bool readU16LE(uint16_t *value, SimpleBuf *buf) { return SimpleBufReadU16(value, buf) == 2; }

// Four ints to a colour, each masked to a byte, the first in the lowest.
void colorFromInts(const int *values, uint8_t out[4])
{
	// Values outside a byte wrap instead of clamping: 300 becomes 44 and -1 becomes 255.
	for (int k = 0; k < 4; k++)
		out[k] = (uint8_t)(values[k] & 0xFF);
}

} // namespace

// The result is built by pushing single values, so a stream that is absent leaves its array empty,
// which gmeshFromParsed_dbg takes as a missing stream.
GMeshParsed *gmeshToParsed(const GMesh *mesh)
{
	if (!mesh)
		return NULL;
	GMeshParsed *parsed = (GMeshParsed *)StructAlloc(parse_GMeshParsed, NULL);
	for (int v = 0; v < mesh->vert_count; v++) {
		for (const FloatStream &s : kFloatStreams) {
			const float *from = meshFloats(mesh, s);
			// Both the bit and the array are required, so a bit without data is treated as no
			// stream.
			if (!(mesh->usagebits & s.bit) || !from)
				continue;
			for (int k = 0; k < s.components; k++)
				ea32Push(parsedFloats(parsed, s), from[v * s.components + k]);
			// Bone indices are stored only along with weights; if they are absent the array stays
			// empty and reading back gives zeros.
			if (s.bit == USE_BONEWEIGHTS && mesh->bonemats)
				for (int k = 0; k < 4; k++)
					ea32Push(&parsed->bonemats, (int)mesh->bonemats[v][k]);
		}
		if ((mesh->usagebits & USE_COLORS) && mesh->colors)
			for (int k = 0; k < 4; k++)
				ea32Push(&parsed->colors, (int)mesh->colors[v][k]);
	}
	// Four ints per triangle, three indices and the tex_id, which is why the reader divides the
	// array size by 4.
	for (int t = 0; t < mesh->tri_count; t++) {
		for (int k = 0; k < 3; k++)
			ea32Push(&parsed->tris, mesh->tris[t].idx[k]);
		ea32Push(&parsed->tris, (int)mesh->tris[t].tex_id);
	}
	return parsed;
}

int gmeshParsedGetSize(const GMeshParsed *parsed)
{
	if (!parsed)
		return 0;
	int elements = ea32Size(&parsed->bonemats) + ea32Size(&parsed->colors) + ea32Size(&parsed->tris);
	for (const FloatStream &s : kFloatStreams)
		elements += ea32Size(parsedFloats(parsed, s));
	// Floats and ints both take 4 bytes. Three vertices with positions only and one triangle make
	// 9 + 4 = 13 elements, so 52 bytes on top of the record.
	return (int)sizeof(GMeshParsed) + 4 * elements;
}

GMesh *gmeshFromParsed_dbg(const GMeshParsed *parsed, const char *file, int line)
{
	if (!parsed)
		return NULL;
	GMesh *mesh = (GMesh *)memTrackCalloc(1, sizeof(GMesh), MEMTRACK_BLOCK_ORDINARY, file, line);
	mesh->alloc_file = file;
	mesh->alloc_line = line;
	int vert_count = 0, bits = 0;
	// Collects the vertex count and the usage bits from one array at a time. An empty array
	// changes neither. With 4 positions and 3 texture coordinates the assertion fires, and if
	// execution goes on the mesh gets 3 vertices.
	auto takeCount = [&](int test_vert_count, int bit) {
		if (!test_vert_count)
			return;
		// clang-format off
		assert(!vert_count || !test_vert_count || vert_count == test_vert_count);
		// clang-format on
		if (!vert_count || test_vert_count < vert_count)
			vert_count = test_vert_count; // never read past the shortest array
		bits |= bit;
	};
	// The division drops an incomplete last vertex: 10 position floats count as 3 vertices.
	for (const FloatStream &s : kFloatStreams)
		takeCount(ea32Size(parsedFloats(parsed, s)) / s.components, s.bit);
	takeCount(ea32Size(&parsed->colors) / 4, USE_COLORS);
	int tri_count = ea32Size(&parsed->tris) / 4;
	gmeshSetVertCount_dbg(mesh, vert_count, file, line);
	gmeshSetTriCount_dbg(mesh, tri_count, file, line);
	gmeshSetUsageBits_dbg(mesh, bits, file, line);
	for (const FloatStream &s : kFloatStreams) {
		float *to = meshFloats(mesh, s);
		if (to && vert_count)
			memcpy(to, *parsedFloats(parsed, s), (size_t)vert_count * s.components * sizeof(float));
	}
	// Bone indices took no part in the vertex count, so their array may be shorter than the mesh;
	// vertices past its end get index 0.
	if (mesh->bonemats) {
		int given = ea32Size(&parsed->bonemats) / 4;
		for (int v = 0; v < vert_count; v++)
			for (int k = 0; k < 4; k++)
				mesh->bonemats[v][k] = v < given ? (uint16_t)parsed->bonemats[v * 4 + k] : 0;
	}
	if (mesh->colors)
		for (int v = 0; v < vert_count; v++)
			colorFromInts(parsed->colors + v * 4, mesh->colors[v]);
	for (int t = 0; t < tri_count; t++) {
		const int *from = parsed->tris + t * 4;
		for (int k = 0; k < 3; k++)
			mesh->tris[t].idx[k] = from[k];
		// Only the low 16 bits survive, so 65537 would come back as 1.
		mesh->tris[t].tex_id = (uint16_t)from[3];
	}
	return mesh;
}

uint32_t gmeshGetBinDataSize(const GMesh *mesh)
{
	if (!mesh)
		return 4;
	// The 20 are the five u32 header fields. The two texts of an attached struct are not counted,
	// so the value cannot be used to skip over a stored mesh.
	uint32_t size = 20 + 16 * (uint32_t)mesh->tri_count + (uint32_t)mesh->vert_count * (uint32_t)gmeshGetVertexSize(mesh);
	if (mesh->usagebits & USE_VARCOLORS)
		size += (uint32_t)mesh->vert_count * (uint32_t)mesh->varcolor_size;
	return size;
}

void gmeshWriteBinData(const GMesh *mesh, SimpleBuf *buf)
{
	// For a null mesh this is the value 4 and the whole output; the reader returns null on it.
	writeU32LE(gmeshGetBinDataSize(mesh), buf);
	if (!mesh)
		return;
	writeU32LE((uint32_t)mesh->usagebits, buf);
	writeU32LE((uint32_t)mesh->vert_count, buf);
	writeU32LE((uint32_t)mesh->tri_count, buf);
	writeU32LE((uint32_t)mesh->varcolor_size, buf);
	// Written field by field, 14 bytes per triangle, so that no struct padding gets into the
	// stream.
	for (int t = 0; t < mesh->tri_count; t++) {
		SimpleBufWriteU32Array((const uint32_t *)mesh->tris[t].idx, 3, buf);
		writeU16LE(mesh->tris[t].tex_id, buf);
	}
	int n = mesh->vert_count;
	for (const FloatStream &s : kFloatStreams) {
		if (!(mesh->usagebits & s.bit))
			continue;
		SimpleBufWriteF32Array(meshFloats(mesh, s), n * s.components, buf);
		// The indices follow directly after the weights and before any later stream; the reader
		// expects them there.
		if (s.bit == USE_BONEWEIGHTS)
			SimpleBufWriteU16Array((const uint16_t *)mesh->bonemats, n * 4, buf);
	}
	if (mesh->usagebits & USE_COLORS)
		SimpleBufWrite(mesh->colors, n * 4, buf);
	if (mesh->usagebits & USE_VARCOLORS)
		SimpleBufWrite(mesh->varcolors, n * mesh->varcolor_size, buf);
	if (mesh->usagebits & USE_USERDATA) {
		ParseTable *pti = mesh->userdata ? ParserFindTableByName(mesh->userdata_type) : NULL;
		// A copy keeps the bit without the struct: two empty texts then.
		SimpleBufWriteString(pti ? mesh->userdata_type : "", buf);
		char *text = NULL;
		estrStackCreate(&text, 1010);
		// Without a table the text stays empty, but it is still written, as the reader takes two
		// strings whenever the bit is set.
		if (pti)
			ParserWriteText(&text, pti, mesh->userdata, 0, 0, 0, 0, 0, NULL);
		SimpleBufWriteString(text, buf);
		estrDestroy(&text);
	}
}

// Reads in exactly the order gmeshWriteBinData writes. The header is checked against the bytes
// left before the mesh is allocated, so the early returns have nothing to free.
GMesh *gmeshFromBinData_dbg(SimpleBuf *buf, const char *file, int line)
{
	uint32_t size = 0, usagebits = 0, verts = 0, tris = 0, varSize = 0;
	if (!readU32LE(&size, buf) || size <= 4)
		return NULL;
	if (!readU32LE(&usagebits, buf) || !readU32LE(&verts, buf) || !readU32LE(&tris, buf) ||
		!readU32LE(&varSize, buf))
		return NULL;
	// Nothing is allocated for counts the data cannot hold.
	GMesh probe = {};
	// A mesh with nothing but usage bits, used to ask for the vertex size without allocating. The
	// varcolour bit is masked out because those bytes are added separately below from the header's
	// own size.
	probe.usagebits = (int)(usagebits & ~(uint32_t)USE_VARCOLORS);
	// A triangle takes three u32 and one u16, 14 bytes. The sum is 64-bit so that large counts
	// cannot wrap round to a small need: one triangle and three vertices of 12 bytes need 14 + 36
	// = 50.
	uint64_t needed = 14ull * tris + (uint64_t)verts * (uint32_t)gmeshGetVertexSize(&probe);
	if (usagebits & USE_VARCOLORS)
		needed += (uint64_t)verts * varSize;
	int left = buf->length - buf->cursor;
	// The limits keep the counts positive when cast to int. As the need must also fit in the bytes
	// left, an int, the varcolour length n * varcolor_size computed later cannot overflow either.
	if (verts > 0x7FFFFFF || tris > 0x7FFFFFF || varSize > 0x7FFFFFF || left < 0 || needed > (uint64_t)left)
		return NULL;

	GMesh *mesh = (GMesh *)memTrackCalloc(1, sizeof(GMesh), MEMTRACK_BLOCK_ORDINARY, file, line);
	mesh->alloc_file = file;
	mesh->alloc_line = line;
	int n = (int)verts;
	mesh->vert_max = mesh->vert_count = n;
	gmeshReserveTris_dbg(mesh, (int)tris, file, line);
	gmeshSetUsageBits_dbg(mesh, (int)usagebits, file, line);
	mesh->tri_count = (int)tris;
	gmeshSetVarColorSize_dbg(mesh, (int)varSize, file, line);
	for (int t = 0; t < mesh->tri_count; t++) {
		SimpleBufReadU32Array((uint32_t *)mesh->tris[t].idx, 3, buf);
		readU16LE(&mesh->tris[t].tex_id, buf);
	}
	for (const FloatStream &s : kFloatStreams) {
		if (!(mesh->usagebits & s.bit))
			continue;
		SimpleBufReadF32Array(meshFloats(mesh, s), n * s.components, buf);
		if (s.bit == USE_BONEWEIGHTS)
			SimpleBufReadU16Array((uint16_t *)mesh->bonemats, n * 4, buf);
	}
	if (mesh->usagebits & USE_COLORS)
		SimpleBufRead(mesh->colors, n * 4, buf);
	if (mesh->usagebits & USE_VARCOLORS)
		SimpleBufRead(mesh->varcolors, n * mesh->varcolor_size, buf);
	if (mesh->usagebits & USE_USERDATA) {
		char *typeName = NULL, *text = NULL;
		SimpleBufReadString(&typeName, buf);
		SimpleBufReadString(&text, buf);
		// An empty name is what the writer leaves for a mesh without an attached struct; an
		// unknown name ends the same way, with the bit cleared.
		ParseTable *pti = typeName && typeName[0] ? ParserFindTableByName(typeName) : NULL;
		if (pti && text) {
			// The mesh keeps the string cache's copy of the name, not the one just read.
			mesh->userdata_type = allocAddString(typeName);
			mesh->userdata = StructCreate(pti);
			ParserReadText(text, pti, mesh->userdata, 0x200100, NULL, "gmeshFromBinData_dbg", __LINE__);
		} else {
			mesh->usagebits &= ~USE_USERDATA; // no struct to attach
		}
	}
	return mesh;
}
