/*
 * Puts plain functions around the Simplygon SDK: it loads the library on first need, copies mesh
 * streams into and out of an SDK geometry object and runs a reduction on it. Vertex and triangle
 * counts have to be set before the streams, because the copies are sized by the geometry's current
 * counts. Setters record the vertex streams in the handle's usage bits, and the matching getters
 * assert on those bits. The loaded SDK, the callbacks and the log are shared by all meshes through
 * one static struct. SDK errors and progress go to the log, which keeps its recent text in a ring.
 */
#include "simplygonInterface.h"

#include <string.h>

#include <algorithm>
#include <streambuf>

#include "GenericMesh.h"
#include "faststring.h"
#include "memtrack.h"
#include "quickprintf.h"
#include "superassert.h"
#include "timing.h"

using namespace SimplygonSDK;

// simplygonVerifyNoObjects asserts that this is back at zero.
int numSimplygonObjects;

namespace {

// The log ring: the last 4095 characters written; the last slot stays 0.
class SimplygonLogger : public std::streambuf {
public:
	SimplygonLogger() : pos(0), console(false) { memset(ring, 0, sizeof(ring)); }
	~SimplygonLogger() override {}
	char ring[4096];
	int pos;
	bool console;

protected:
	// No put area is set up, so the stream hands over characters one at a time through here. pos
	// wraps at 4095 and never reaches the last slot.
	int_type overflow(int_type c) override
	{
		if (c == traits_type::eof())
			return traits_type::not_eof(c);
		ring[pos] = (char)c;
		pos = (pos + 1) % 4095;
		if (console) {
			char text[2] = {(char)c, 0};
			printf_timed("%s", text);
		}
		return c;
	}
};

class SimplygonProgressIndicator : public robserver {
public:
	// The last percentage reported, used to drop repeats. Starting at 100 means a first event of
	// 100 is not reported.
	int lastShown = 100;
	void Execute(IObject *subject, rid eventId, void *parameter, unsigned int size) override
	{
		simplygonProgressExecute(subject, eventId, parameter, size);
	}
};

class SimplygonErrorHandler : public rerrorhandler {
public:
	void HandleError(IObject *, const char *interfaceName, const char *methodName, rid, const char *errorText) override
	{
		simplygonLogStream() << "Simplygon error in " << interfaceName << "::" << methodName << " : " << errorText
							 << std::endl;
	}
};

struct {
	ISimplygonSDK *root;
	bool loaded;
	bool loadFailed;
	// Only the pointer is kept, so the string passed to simplygonSetDllName must stay alive until
	// the library has been loaded.
	const char *dllName;
	SimplygonPathCallback pathCallback;
	SimplygonPrintCallback loadStart, loadEnd, loadUpdate;
	SimplygonLogger *logger;
	std::ostream *stream;
} s;

// Holds the text returned by simplygonLogGetRecent; the next call overwrites it.
char sRecent[4096];
SimplygonProgressIndicator sProgress;
SimplygonErrorHandler sErrorHandler;

// Builds the name of a numbered user field: "positions" and 1 give "positions1", one of the names
// usageBitsFromGeometryData looks for.
std::string streamNumber(const char *prefix, int index)
{
	char text[32];
	quick_sprintf(text, sizeof(text), "%s%d", prefix, index);
	return text;
}

// count is in floats, not vectors, and is cut to the size of the SDK array. A missing array or
// source copies nothing.
void copyIn(const spRealArray &a, const float *src, size_t count)
{
	if (!a || !src)
		return;
	count = std::min(count, (size_t)a->GetItemCount());
	for (size_t i = 0; i < count; i++)
		a->SetItem((rid)i, src[i]);
}

void copyOut(const spRealArray &a, float *dst, size_t count)
{
	if (!a || !dst)
		return;
	count = std::min(count, (size_t)a->GetItemCount());
	for (size_t i = 0; i < count; i++)
		dst[i] = a->GetItem((rid)i);
}

// Gives null for a null handle as well as for one without geometry, so callers need a single test
// to turn into a no-op.
IGeometryData *geo(const SimplygonMesh *mesh) { return mesh ? mesh->geometryData.GetPointer() : nullptr; }

} // namespace

// ---- Lifetime ---------------------------------------------------------------------------------

void simplygonSetDllName(const char *fileName) { s.dllName = fileName; }

void simplygonSetCallbacks(SimplygonPathCallback pathCallback, SimplygonPrintCallback loadStart,
	SimplygonPrintCallback loadEnd, SimplygonPrintCallback loadUpdate)
{
	s.pathCallback = pathCallback;
	s.loadStart = loadStart;
	s.loadEnd = loadEnd;
	s.loadUpdate = loadUpdate;
}

void simplygonCallLoadStart(const char *text)
{
	// The text goes in as an argument, so a percent sign in it is not read as a format.
	if (s.loadStart)
		s.loadStart("%s", text);
}

void simplygonCallLoadEnd(const char *text)
{
	if (s.loadEnd)
		s.loadEnd("%s", text);
}

// Unlike the two calls above, the text is itself the format and must take exactly one integer.
void simplygonCallLoadUpdate(const char *fmt, unsigned int value)
{
	if (s.loadUpdate)
		s.loadUpdate(fmt, value);
}

bool simplygonIsAvailable(void)
{
	// A failed load is remembered, so later queries return false without trying again.
	if (!s.root && !s.loadFailed) {
		// The path callback gets its chance to call simplygonSetDllName. If there is still no
		// name, nothing is marked as failed and a later query can try again.
		if (!s.dllName && s.pathCallback)
			s.pathCallback();
		if (!s.dllName)
			return false;
		simplygonCallLoadStart("Loading the Simplygon SDK...");
		ISimplygonSDK *root = nullptr;
		int result = SimplygonInitialize(s.dllName, &root);
		if (result != SG_ERROR_NOERROR || !root) {
			s.loadFailed = true;
			simplygonCallLoadEnd("failed");
			return false;
		}
		s.root = root;
		s.loaded = true;
		root->SetErrorHandler(&sErrorHandler);
		simplygonCallLoadEnd("done");
	}
	return s.root != nullptr;
}

ISimplygonSDK *simplygonSdk(void) { return simplygonIsAvailable() ? s.root : nullptr; }

robserver *simplygonProgressIndicator(void) { return &sProgress; }

// loadFailed stays clear after a successful load, so the next query after a shutdown loads the
// library again. Existing mesh handles are not touched.
void simplygonShutdown(void)
{
	if (!s.root || !s.loaded)
		return;
	SimplygonDeinitialize();
	s.root = nullptr;
	s.loaded = false;
}

const char *simplygonGetVersion(void)
{
	// Asking for the version can itself trigger the load; the result is an empty string when the
	// SDK is unavailable.
	ISimplygonSDK *sdk = simplygonSdk();
	return sdk ? sdk->GetVersion() : "";
}

void simplygonVerifyNoObjects(void) { assert(numSimplygonObjects == 0); }

// ---- Log --------------------------------------------------------------------------------------

std::ostream &simplygonLogStream(void)
{
	// Logger and stream are created together on first use, so a non-null stream means the logger
	// exists too.
	if (!s.stream) {
		s.logger = new SimplygonLogger();
		s.stream = new std::ostream(s.logger);
	}
	return *s.stream;
}

void simplygonLogSetOutputToConsole(int flag)
{
	// Called for its side effect: it creates the logger that the next line writes to.
	simplygonLogStream();
	// Only the low byte of the flag counts, so 256 switches the console off.
	s.logger->console = (flag & 0xff) != 0;
}

const char *simplygonLogGetRecent(void)
{
	int n = 0;
	// Reading starts at pos, the oldest character, and skips zero slots, which covers both a
	// part-filled ring and the fixed last slot. After 4100 characters pos is 5: slots 5 to 4094
	// come first, then 0 to 4. Without a logger the result is empty.
	if (s.logger)
		for (int i = 0; i < 4096; i++) {
			char c = s.logger->ring[(s.logger->pos + i) % 4096];
			if (c && n < 4095)
				sRecent[n++] = c;
		}
	sRecent[n] = 0;
	return sRecent;
}

void simplygonLogDumpRecent(void) { printf_timed("%s\n", simplygonLogGetRecent()); }

// ---- Callbacks --------------------------------------------------------------------------------

void simplygonProgressExecute(IObject *, int eventId, void *parameter, unsigned int)
{
	if (eventId == SG_EVENT_PROGRESS) {
		int *value = (int *)parameter;
		if (!value)
			return;
		// The same integer brings the percentage in and carries 1 back out, so it must be read
		// before it is overwritten.
		int percent = *value;
		*value = 1;
		if (percent != sProgress.lastShown) {
			sProgress.lastShown = percent;
			simplygonLogStream() << "Simplygon progress: " << percent << "%" << std::endl;
			simplygonCallLoadUpdate(" %5d%%...", (unsigned int)percent);
		}
	} else if (eventId == SG_EVENT_PROCESS_STARTED) {
		simplygonCallLoadUpdate(" %5d%%...", 0);
		simplygonLogStream() << "Simplygon procress started" << std::endl;
	}
}

// Puts back the starting value, so that progress reported by an earlier run does not hide an equal
// first value in the next.
void simplygonProgressResetForTest(void) { sProgress.lastShown = 100; }

// Lets simplygonIsAvailable try the load again after a failure.
void simplygonForgetFailedLoadForTest(void) { s.loadFailed = false; }

// ---- Mesh handle ------------------------------------------------------------------------------

SimplygonMesh *simplygonCreateMesh(const char *name)
{
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk)
		return nullptr;
	SimplygonMesh *mesh = new SimplygonMesh();
	// A new handle starts with no streams recorded; the setters add their bits as data arrives.
	mesh->usageBits = 0;
	mesh->geometryData = sdk->CreateGeometryData();
	// The handle owns its copy of the name, and simplygonDestroyMesh frees it.
	mesh->name = name ? strdup_dbg(name, __FILE__, __LINE__) : nullptr;
	return mesh;
}

SimplygonMesh *simplygonWrapGeometry(const spGeometryData &geometry)
{
	SimplygonMesh *mesh = new SimplygonMesh();
	mesh->geometryData = geometry;
	// The geometry was filled elsewhere, so the bits are worked out from the fields it already
	// has.
	mesh->usageBits = usageBitsFromGeometryData(geometry);
	mesh->name = nullptr;
	return mesh;
}

void simplygonDestroyMesh(SimplygonMesh *mesh)
{
	if (!mesh)
		return;
	if (mesh->name)
		hkFree(mesh->name);
	delete mesh;
}

const char *simplygonGetMeshName(const SimplygonMesh *mesh) { return mesh ? mesh->name : nullptr; }

unsigned int simplygon_getMeshUsageBits(const SimplygonMesh *mesh) { return mesh ? mesh->usageBits : 0; }

// Set this before positions or bone weights, whose copies are sized by the vertex count.
void simplygonSetVertexCount(SimplygonMesh *mesh, unsigned int count)
{
	if (geo(mesh))
		geo(mesh)->SetVertexCount(count);
}

unsigned int simplygonGetVertexCount(const SimplygonMesh *mesh) { return geo(mesh) ? geo(mesh)->GetVertexCount() : 0; }

// Set this before normals, tangents, texture coordinates, colors and triangles, which are sized by
// the triangle count.
void simplygonSetTriangleCount(SimplygonMesh *mesh, unsigned int count)
{
	if (geo(mesh))
		geo(mesh)->SetTriangleCount(count);
}

unsigned int simplygonGetTriangleCount(const SimplygonMesh *mesh)
{
	return geo(mesh) ? geo(mesh)->GetTriangleCount() : 0;
}

void simplygonSetPositions(SimplygonMesh *mesh, const Vec3 *positions, int index)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	spRealArray field;
	if (index == 0) {
		field = g->GetCoords();
		mesh->usageBits |= USE_POSITIONS;
	} else {
		// Positions beyond the first set have no built-in array and go into a user field of three
		// floats per vertex. It must be added before it can be fetched.
		std::string name = streamNumber("positions", index);
		g->AddUserVertexField(name.c_str(), 3);
		field = g->GetUserVertexField(name.c_str());
		mesh->usageBits |= USE_POSITIONS2;
	}
	copyIn(field, (const float *)positions, (size_t)g->GetVertexCount() * 3);
}

void simplygonGetPositions(const SimplygonMesh *mesh, Vec3 *positions, int index)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	if (index == 0) {
		assert(mesh->usageBits & USE_POSITIONS);
		copyOut(g->GetCoords(), (float *)positions, (size_t)g->GetVertexCount() * 3);
	} else {
		assert(mesh->usageBits & USE_POSITIONS2);
		copyOut(g->GetUserVertexField(streamNumber("positions", index).c_str()), (float *)positions,
			(size_t)g->GetVertexCount() * 3);
	}
}

void simplygonSetNormals(SimplygonMesh *mesh, const Vec3 *normals, int index)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	spRealArray field;
	if (index == 0) {
		g->AddNormals();
		field = g->GetNormals();
		mesh->usageBits |= USE_NORMALS;
	} else {
		std::string name = streamNumber("normals", index);
		g->AddUserCornerField(name.c_str(), 3);
		field = g->GetUserCornerField(name.c_str());
		mesh->usageBits |= USE_NORMALS2;
	}
	// Normals belong to triangle corners, not vertices: three corners of three floats make 9 per
	// triangle, so 2 triangles need 18 floats.
	copyIn(field, (const float *)normals, (size_t)g->GetTriangleCount() * 9);
}

void simplygonGetNormals(const SimplygonMesh *mesh, Vec3 *normals, int index)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	if (index == 0) {
		assert(mesh->usageBits & USE_NORMALS);
		copyOut(g->GetNormals(), (float *)normals, (size_t)g->GetTriangleCount() * 9);
	} else {
		assert(mesh->usageBits & USE_NORMALS2);
		copyOut(g->GetUserCornerField(streamNumber("normals", index).c_str()), (float *)normals,
			(size_t)g->GetTriangleCount() * 9);
	}
}

void simplygonSetTangents(SimplygonMesh *mesh, const Vec3 *tangents, const Vec3 *binormals)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	g->AddTangents(0);
	// Both bits are set even when one of the arrays is null, and simplygonGetTangents requires
	// both.
	mesh->usageBits |= USE_BINORMALS | USE_TANGENTS;
	spRealArray bitangentField = g->GetBitangents(0), tangentField = g->GetTangents(0);
	size_t count = std::min((size_t)g->GetTriangleCount() * 9, (size_t)bitangentField->GetItemCount());
	// Binormals are stored with their sign flipped, and simplygonGetTangents flips them back.
	// Change both together, or a round trip will invert them.
	for (size_t i = 0; binormals && i < count; i++)
		bitangentField->SetItem((rid)i, -((const float *)binormals)[i]);
	copyIn(tangentField, (const float *)tangents, (size_t)g->GetTriangleCount() * 9);
}

void simplygonGetTangents(const SimplygonMesh *mesh, Vec3 *tangents, Vec3 *binormals)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	assert((mesh->usageBits & (USE_BINORMALS | USE_TANGENTS)) == (USE_BINORMALS | USE_TANGENTS));
	spRealArray bitangentField = g->GetBitangents(0);
	if (bitangentField && binormals) {
		size_t count = std::min((size_t)g->GetTriangleCount() * 9, (size_t)bitangentField->GetItemCount());
		for (size_t i = 0; i < count; i++)
			((float *)binormals)[i] = -bitangentField->GetItem((rid)i);
	}
	copyOut(g->GetTangents(0), (float *)tangents, (size_t)g->GetTriangleCount() * 9);
}

void simplygonSetTexCoords(SimplygonMesh *mesh, const Vec2 *texCoords, int level)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	g->AddTexCoords(level);
	// Levels above 1 are stored too, but have no usage bit and so no check when read back.
	if (level == 0)
		mesh->usageBits |= USE_TEX1S;
	else if (level == 1)
		mesh->usageBits |= USE_TEX2S;
	spRealArray field = g->GetTexCoords(level);
	if (!field)
		return;
	int itemCount = (int)field->GetItemCount();
	unsigned int triangleCount = g->GetTriangleCount();
	// Two floats for each of three corners: 10 triangles must give 60 items.
	assert((unsigned int)itemCount == triangleCount * 3 * 2);
	copyIn(field, (const float *)texCoords, (size_t)triangleCount * 6);
}

void simplygonGetTexCoords(const SimplygonMesh *mesh, Vec2 *texCoords, int level)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	if (level == 0)
		assert(mesh->usageBits & USE_TEX1S);
	else if (level == 1)
		assert(mesh->usageBits & USE_TEX2S);
	spRealArray field = g->GetTexCoords(level);
	if (!field)
		return;
	int itemCount = (int)field->GetItemCount();
	unsigned int triangleCount = g->GetTriangleCount();
	assert((unsigned int)itemCount == triangleCount * 3 * 2);
	copyOut(field, (float *)texCoords, (size_t)triangleCount * 6);
}

void simplygonSetColors(SimplygonMesh *mesh, const float *colors)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	g->AddColors();
	mesh->usageBits |= USE_COLORS;
	spRealArray field = g->GetColors();
	int itemCount = (int)field->GetItemCount();
	unsigned int triangleCount = g->GetTriangleCount();
	// Four floats per corner, so 12 for a triangle.
	assert((unsigned int)itemCount == triangleCount * 3 * 4);
	copyIn(field, colors, (size_t)triangleCount * 12);
}

void simplygonGetColors(const SimplygonMesh *mesh, float *colors)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	assert(mesh->usageBits & USE_COLORS);
	spRealArray field = g->GetColors();
	if (!field)
		return;
	int itemCount = (int)field->GetItemCount();
	unsigned int triangleCount = g->GetTriangleCount();
	assert((unsigned int)itemCount == triangleCount * 3 * 4);
	copyOut(field, colors, (size_t)triangleCount * 12);
}

void simplygonSetTriangles(SimplygonMesh *mesh, const int *vertexIds, const int *materialIds)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	g->AddMaterialIds();
	spRidArray ids = g->GetVertexIds(), mats = g->GetMaterialIds();
	// The SDK arrays set the length here, so the caller's arrays must hold at least as many
	// entries: one vertex id per corner and one material id per triangle. A null array leaves that
	// part as it was.
	for (unsigned int i = 0; vertexIds && i < ids->GetItemCount(); i++)
		ids->SetItem((rid)i, vertexIds[i]);
	for (unsigned int i = 0; materialIds && i < mats->GetItemCount(); i++)
		mats->SetItem((rid)i, materialIds[i]);
}

void simplygonGetTriangles(const SimplygonMesh *mesh, int *vertexIds, int *materialIds)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	spRidArray ids = g->GetVertexIds(), mats = g->GetMaterialIds();
	for (unsigned int i = 0; vertexIds && i < ids->GetItemCount(); i++)
		vertexIds[i] = ids->GetItem((rid)i);
	// Geometry without material ids reports material 0 for its triangles.
	for (unsigned int t = 0; materialIds && t < g->GetTriangleCount(); t++)
		materialIds[t] = mats ? mats->GetItem((rid)t) : 0;
}

void simplygonSetBoneWeights(SimplygonMesh *mesh, const uint16_t (*boneIds)[4], const Vec4 *weights)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	// The layout is fixed at four influences per vertex, matching the four-wide arrays on the
	// caller's side.
	g->AddBoneWeights(4);
	mesh->usageBits |= USE_BONEWEIGHTS;
	spRealArray weightField = g->GetBoneWeights();
	spRidArray idField = g->GetBoneIds();
	unsigned int numVerts = g->GetVertexCount();
	unsigned int itemCount = weightField->GetItemCount();
	assert(numVerts * 4 == itemCount);
	copyIn(weightField, (const float *)weights, (size_t)numVerts * 4);
	// The flat SDK index splits into vertex and slot: item 6 is vertex 1, slot 2.
	for (unsigned int i = 0; boneIds && i < std::min(numVerts * 4, idField->GetItemCount()); i++)
		idField->SetItem((rid)i, boneIds[i / 4][i % 4]);
}

void simplygonGetBoneWeights(const SimplygonMesh *mesh, uint16_t (*boneIds)[4], Vec4 *weights)
{
	IGeometryData *g = geo(mesh);
	if (!g)
		return;
	assert(mesh->usageBits & USE_BONEWEIGHTS);
	spRealArray weightField = g->GetBoneWeights();
	spRidArray idField = g->GetBoneIds();
	if (!weightField || !idField)
		return;
	unsigned int numVerts = g->GetVertexCount();
	unsigned int itemCount = weightField->GetItemCount();
	assert(numVerts * 4 == itemCount);
	copyOut(weightField, (float *)weights, (size_t)numVerts * 4);
	// SDK ids are wider than the caller's and are narrowed to 16 bits.
	for (unsigned int i = 0; boneIds && i < std::min(numVerts * 4, idField->GetItemCount()); i++)
		boneIds[i / 4][i % 4] = (uint16_t)idField->GetItem((rid)i);
}

unsigned int usageBitsFromGeometryData(const spGeometryData &geometry)
{
	// Positions are assumed even for null geometry. The other bits follow from whether a field
	// exists, not from what it contains.
	unsigned int bits = USE_POSITIONS;
	if (!geometry)
		return bits;
	if (geometry->GetUserVertexField("positions1"))
		bits |= USE_POSITIONS2;
	if (geometry->GetNormals())
		bits |= USE_NORMALS;
	if (geometry->GetUserCornerField("normals1"))
		bits |= USE_NORMALS2;
	if (geometry->GetTexCoords(0))
		bits |= USE_TEX1S;
	if (geometry->GetTexCoords(1))
		bits |= USE_TEX2S;
	if (geometry->GetColors())
		bits |= USE_COLORS;
	if (geometry->GetBoneWeights())
		bits |= USE_BONEWEIGHTS;
	if (geometry->GetBitangents(0))
		bits |= USE_BINORMALS;
	if (geometry->GetTangents(0))
		bits |= USE_TANGENTS;
	return bits;
}

void simplygonPrintUsageBits(unsigned int bits)
{
	// A name's place in the list is its bit number, so the order must match the USE_ flags. A
	// value of 5 prints USE_POSITIONS and USE_NORMALS.
	static const char *const names[] = {"USE_POSITIONS", "USE_POSITIONS2", "USE_NORMALS", "USE_NORMALS2",
		"USE_BINORMALS", "USE_TANGENTS", "USE_TEX1S", "USE_TEX2S", "USE_BONEWEIGHTS", "USE_COLORS", "USE_VARCOLORS"};
	for (int i = 0; i < 11; i++)
		if (bits & (1u << i))
			printf_timed("%s\n", names[i]);
}

// Works on the handle's own geometry and returns the deviation reached, or 0 when there is no
// geometry or no SDK. Read the vertex and triangle counts again afterwards before sizing buffers
// for the getters.
float simplygonReduceMesh(SimplygonMesh *mesh, float maxDeviation, float target)
{
	if (!geo(mesh))
		return 0;
	assert(mesh->geometryData->GetTriangleCount());
	ISimplygonSDK *sdk = simplygonSdk();
	if (!sdk)
		return 0;
	CountedPointer<IReductionProcessor> processor = sdk->CreateReductionProcessor();
	processor->SetGeometry(mesh->geometryData.GetPointer());
	processor->GetReductionSettings()->SetMaxDeviation(maxDeviation);
	unsigned int triangles = mesh->geometryData->GetTriangleCount();
	// target is a triangle count, while the SDK takes a ratio: 500 out of 2000 becomes 0.25. A
	// target of 0 leaves the ratio setting alone, and the triangle test avoids dividing by zero.
	if (target != 0 && triangles)
		processor->GetReductionSettings()->SetTriangleRatio(target / (float)triangles);
	// Normals are recalculated for the reduced surface, with edges sharper than 45 degrees kept
	// hard, so those set earlier are replaced.
	processor->GetNormalCalculationSettings()->SetHardEdgeAngle(45.0f);
	processor->GetNormalCalculationSettings()->SetReplaceNormals(true);
	// The observer has to be attached before processing starts. It is a static object and so
	// outlives the processor, which is released on return.
	processor->AddObserver(&sProgress, SG_EVENT_PROGRESS);
	processor->RunProcessing();
	return processor->GetResultDeviation();
}
