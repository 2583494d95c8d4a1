// The two stored forms of a GMesh: GMeshParsed, a struct of value arrays the
// struct parser reads and writes as text, binary files or packets, and the
// binary data form, a little-endian byte stream in a SimpleBuf. Both
// conversions create records the caller owns.
//
// Binary data form: size (u32: 4 and nothing more for no mesh), usagebits,
// vert_count, tri_count, varcolor_size (u32 each), the triangles (three
// u32 indices and a u16 tex_id each), then every present stream whole in
// stream order (floats, u16 bone indices, colour and varcolour bytes), and
// with USE_USERDATA the attached struct's table name and its struct text,
// each NUL-terminated.
#pragma once

#include <stdint.h>

#include "autorun.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct GMesh GMesh;
typedef struct SimpleBuf SimpleBuf;

// Every array holds the components of each vertex in turn (3 per position,
// normal, binormal, tangent; 2 per texture coordinate; 4 per bone weight,
// bone index and colour) or, for tris, three indices and the tex_id per
// triangle. An empty array is a missing stream.
typedef struct GMeshParsed {
	float *positions;
	float *positions2;
	float *normals;
	float *normals2;
	float *binormals;
	float *tangents;
	float *tex1s;
	float *tex2s;
	float *boneweights;
	int *bonemats;
	int *colors;
	int *tris;
} GMeshParsed;
AUTO_STRUCT;

// Null for a null mesh. varcolors and the attached struct are left out.
GMeshParsed *gmeshToParsed(const GMesh *mesh);
// The record plus 4 bytes per array element; 0 for null.
int gmeshParsedGetSize(const GMeshParsed *parsed);
// A heap mesh (gmeshDestroy), or null for null. Arrays that disagree on the
// vertex count are an assertion; the mesh then takes the smallest.
GMesh *gmeshFromParsed_dbg(const GMeshParsed *parsed, const char *file, int line);
#define gmeshFromParsed(parsed) gmeshFromParsed_dbg((parsed), __FILE__, __LINE__)

// The size field of the binary form (4 for null). It counts 16 bytes per
// triangle and the varcolour bytes twice; readers only compare it with 4.
uint32_t gmeshGetBinDataSize(const GMesh *mesh);
void gmeshWriteBinData(const GMesh *mesh, SimpleBuf *buf);
// A heap mesh with capacities equal to its counts, or null for the empty
// form and for data that ends before what its header announces.
GMesh *gmeshFromBinData_dbg(SimpleBuf *buf, const char *file, int line);
#define gmeshFromBinData(buf) gmeshFromBinData_dbg((buf), __FILE__, __LINE__)

#ifdef __cplusplus
}
#endif
