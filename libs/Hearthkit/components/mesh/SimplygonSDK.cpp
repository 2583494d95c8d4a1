/*
 * Implements the SDK's interfaces in plain C++: indexed geometry with optional streams, a scene
 * tree, materials, and the processors that work on them. Reduction collapses short edges in place;
 * remeshing merges the vertices of a whole scene on a grid, replaces the scene with the result and
 * lays out a texture atlas with one cell per triangle. The casters then paint that atlas from the
 * source materials and write PNG files, so remeshing has to run before casting. Errors go to one
 * process-wide handler, and process-wide switches can make loading fail or change the results.
 */
#include "SimplygonSDK.h"

#include <math.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <queue>
#include <tuple>

#include <zlib.h>

#include "filewrapper.h"
#include "quickprintf.h"

namespace SimplygonSDK {

namespace {

// Not owned. Errors raised while this is null are dropped.
rerrorhandler *gErrorHandler;
// Created by the first successful SimplygonInitialize and shared by later ones;
// SimplygonDeinitialize deletes it.
ISimplygonSDK *gRoot;
// These switches keep their value until they are set again; SimplygonDeinitialize does not reset
// them.
bool gLoadFails;
bool gEmptyResults;
bool gRemeshUnderGroup;
// Counts successful initialisations over the life of the process, including those that reuse the
// root.
int gLoadCount;
// One record for each reduction that had geometry, in run order, kept until
// simplygonStandInClearReductions.
std::vector<SimplygonStandInReduction> gReductions;

void raiseError(IObject *object, const char *interfaceName, const char *methodName, rid type, const char *text)
{
	if (gErrorHandler)
		gErrorHandler->HandleError(object, interfaceName, methodName, type, text);
}

} // namespace

// Knows the object's own class name and IObject but no class in between, which is why ISceneMesh
// adds ISceneNode in its own override. The name must not be null.
bool IObject::IsA(const char *type) const { return !strcmp(type, "IObject") || !strcmp(type, GetClass()); }

// ---- Geometry -----------------------------------------------------------------------------

IGeometryData::IGeometryData() : vertexCount(0), triangleCount(0)
{
	coords = new IRealArray("Coords", 3);
	vertexIds = new IRidArray("VertexIds", 3);
}

// Sizes are in tuples, not items: 12 triangles give a corner stream 36 tuples, which is 108 items
// for normals with three components.
void IGeometryData::sizeArray(IRealArray *a, FieldKind kind) const
{
	a->SetTupleCount(kind == PER_VERTEX ? vertexCount : kind == PER_CORNER ? triangleCount * 3 : triangleCount);
}

void IGeometryData::sizeArray(IRidArray *a, FieldKind kind) const
{
	a->SetTupleCount(kind == PER_VERTEX ? vertexCount : kind == PER_CORNER ? triangleCount * 3 : triangleCount);
}

// The list holds counted pointers to the geometry's own arrays, so writing through it changes the
// geometry. Resizing, reduction and compaction find the streams through this list; a stream
// missing from it would fall out of step with the triangles.
void IGeometryData::CollectRealFields(FieldKind kind, std::vector<spRealArray> *out) const
{
	if (kind == PER_VERTEX) {
		out->push_back(coords);
		if (boneWeights)
			out->push_back(boneWeights);
		for (auto &f : userVertexFields)
			out->push_back(f);
	} else if (kind == PER_CORNER) {
		for (const spRealArray *a : {&normals, &colors})
			if (*a)
				out->push_back(*a);
		for (int l = 0; l < 8; l++)
			for (const spRealArray *a : {&bitangents[l], &tangents[l], &texCoords[l]})
				if (*a)
					out->push_back(*a);
		for (auto &f : userCornerFields)
			out->push_back(f);
	}
}

// vertexIds counts as per triangle although it holds an id for each corner, because its tuple size
// is 3.
void IGeometryData::CollectRidFields(FieldKind kind, std::vector<spRidArray> *out) const
{
	if (kind == PER_VERTEX && boneIds)
		out->push_back(boneIds);
	if (kind == PER_TRIANGLE) {
		out->push_back(vertexIds);
		if (materialIds)
			out->push_back(materialIds);
	}
}

// Resizes each per-vertex stream together. compactGeometry relies on a smaller count keeping the
// items at the front.
void IGeometryData::SetVertexCount(unsigned int n)
{
	vertexCount = n;
	std::vector<spRealArray> reals;
	std::vector<spRidArray> rids;
	CollectRealFields(PER_VERTEX, &reals);
	CollectRidFields(PER_VERTEX, &rids);
	for (auto &a : reals)
		sizeArray(a.GetPointer(), PER_VERTEX);
	for (auto &a : rids)
		sizeArray(a.GetPointer(), PER_VERTEX);
}

// Corner and triangle streams are resized together, so both stay in step with the count.
void IGeometryData::SetTriangleCount(unsigned int n)
{
	triangleCount = n;
	std::vector<spRealArray> reals;
	std::vector<spRidArray> rids;
	CollectRealFields(PER_CORNER, &reals);
	CollectRidFields(PER_TRIANGLE, &rids);
	for (auto &a : reals)
		sizeArray(a.GetPointer(), PER_CORNER);
	for (auto &a : rids)
		sizeArray(a.GetPointer(), PER_TRIANGLE);
}

// Returns an empty pointer for an unknown or null name.
static spRealArray findField(const std::vector<spRealArray> &fields, const char *name)
{
	for (auto &f : fields)
		if (name && f->name == name)
			return f;
	return spRealArray();
}

// A name already in use leaves the existing field as it is, even when the tuple size asked for is
// different.
void IGeometryData::AddUserVertexField(const char *name, int tupleSize)
{
	if (findField(userVertexFields, name))
		return;
	spRealArray a = new IRealArray(name, tupleSize);
	sizeArray(a.GetPointer(), PER_VERTEX);
	userVertexFields.push_back(a);
}

spRealArray IGeometryData::GetUserVertexField(const char *name) const { return findField(userVertexFields, name); }

void IGeometryData::AddUserCornerField(const char *name, int tupleSize)
{
	if (findField(userCornerFields, name))
		return;
	spRealArray a = new IRealArray(name, tupleSize);
	sizeArray(a.GetPointer(), PER_CORNER);
	userCornerFields.push_back(a);
}

spRealArray IGeometryData::GetUserCornerField(const char *name) const { return findField(userCornerFields, name); }

// An existing stream is kept with its data. A new one is sized by the present triangle count and
// follows later changes through SetTriangleCount.
static void addCornerField(IGeometryData *g, spRealArray *slot, const char *name, int tuple)
{
	if (*slot)
		return;
	*slot = new IRealArray(name, tuple);
	(*slot)->SetTupleCount(g->GetTriangleCount() * 3);
}

void IGeometryData::AddNormals() { addCornerField(this, &normals, "Normals", 3); }

// Levels 0 to 7 are valid. Both halves of the tangent space are created together.
void IGeometryData::AddTangents(rid level)
{
	if (level < 0 || level >= 8)
		return raiseError(this, "IGeometryData", "AddTangents", SG_ERROR_INVALIDPARAM, "level out of range");
	addCornerField(this, &bitangents[level], "Bitangents", 3);
	addCornerField(this, &tangents[level], "Tangents", 3);
}

// A level out of range gives an empty pointer here and raises no error, unlike AddTangents.
spRealArray IGeometryData::GetBitangents(rid level) const
{
	return level >= 0 && level < 8 ? bitangents[level] : spRealArray();
}

spRealArray IGeometryData::GetTangents(rid level) const { return level >= 0 && level < 8 ? tangents[level] : spRealArray(); }

void IGeometryData::AddTexCoords(rid level)
{
	if (level < 0 || level >= 8)
		return raiseError(this, "IGeometryData", "AddTexCoords", SG_ERROR_INVALIDPARAM, "level out of range");
	addCornerField(this, &texCoords[level], "TexCoords", 2);
}

spRealArray IGeometryData::GetTexCoords(rid level) const
{
	return level >= 0 && level < 8 ? texCoords[level] : spRealArray();
}

void IGeometryData::AddColors() { addCornerField(this, &colors, "Colors", 4); }

void IGeometryData::AddMaterialIds()
{
	if (materialIds)
		return;
	materialIds = new IRidArray("MaterialIds", 1);
	materialIds->SetTupleCount(triangleCount);
}

// Weights and ids are created as a pair with the same tuple size, so item i of one belongs to item
// i of the other. A second call changes nothing, whatever its perVertex.
void IGeometryData::AddBoneWeights(int perVertex)
{
	if (boneWeights)
		return;
	boneWeights = new IRealArray("BoneWeights", perVertex);
	boneIds = new IRidArray("BoneIds", perVertex);
	boneWeights->SetTupleCount(vertexCount);
	boneIds->SetTupleCount(vertexCount);
}

// Makes a separate array, so later changes to one do not show in the other. Without data the copy
// keeps its size and is filled with zeros; an absent array stays absent.
template <class A> static CountedPointer<A> copyArray(const CountedPointer<A> &a, bool data)
{
	if (!a)
		return CountedPointer<A>();
	CountedPointer<A> c = new A(a->name.c_str(), a->tupleSize);
	c->items = a->items;
	if (!data)
		std::fill(c->items.begin(), c->items.end(), 0);
	return c;
}

// Without copyData the copy has the same counts and streams but zeros throughout, vertex ids
// included, so its triangles all refer to vertex 0 until they are filled in.
spGeometryData IGeometryData::NewCopy(bool copyData) const
{
	spGeometryData c = new IGeometryData();
	c->vertexCount = vertexCount;
	c->triangleCount = triangleCount;
	c->coords = copyArray(coords, copyData);
	c->vertexIds = copyArray(vertexIds, copyData);
	c->normals = copyArray(normals, copyData);
	c->colors = copyArray(colors, copyData);
	for (int l = 0; l < 8; l++) {
		c->bitangents[l] = copyArray(bitangents[l], copyData);
		c->tangents[l] = copyArray(tangents[l], copyData);
		c->texCoords[l] = copyArray(texCoords[l], copyData);
	}
	c->materialIds = copyArray(materialIds, copyData);
	c->boneWeights = copyArray(boneWeights, copyData);
	c->boneIds = copyArray(boneIds, copyData);
	for (auto &f : userVertexFields)
		c->userVertexFields.push_back(copyArray(f, copyData));
	for (auto &f : userCornerFields)
		c->userCornerFields.push_back(copyArray(f, copyData));
	return c;
}

// ---- Scenes and materials -------------------------------------------------------------------

IMatrix4x4::IMatrix4x4()
{
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			e[i][j] = i == j ? 1.0f : 0.0f;
}

ISceneNode::ISceneNode() : parent(nullptr) { transform = new IMatrix4x4(); }

// Children may outlive the node through other counted pointers, so their parent link is cleared
// before the node goes.
ISceneNode::~ISceneNode() { RemoveChildren(); }

spSceneNode ISceneNode::GetChild(rid index) const
{
	return index >= 0 && (size_t)index < children.size() ? children[(size_t)index] : spSceneNode();
}

// A node has at most one parent. To move it, its old parent must first drop it through
// RemoveChildren, which drops the siblings as well.
void ISceneNode::AddChild(ISceneNode *child)
{
	if (!child || child->parent) {
		raiseError(this, "ISceneNode", "AddChild", SG_ERROR_INVALIDPARAM, "the node is null or has a parent already");
		return;
	}
	child->parent = this;
	children.push_back(child);
}

void ISceneNode::RemoveChildren()
{
	for (auto &c : children)
		c->parent = nullptr;
	children.clear();
}

bool ISceneMesh::IsA(const char *type) const { return !strcmp(type, "ISceneNode") || IObject::IsA(type); }

// Tests the class by name before the static cast; null for a null node or a node of another class.
ISceneMesh *ISceneMesh::SafeCast(ISceneNode *node)
{
	return node && node->IsA("ISceneMesh") ? static_cast<ISceneMesh *>(node) : nullptr;
}

IScene::IScene() { root = new ISceneNode(); }

// The root node itself stays, so pointers to it remain good.
void IScene::Clear() { root->RemoveChildren(); }

// With add set, a missing channel is created with an empty texture name, white, and hasColor
// false, which marks the colour as not chosen.
IMaterial::Channel *IMaterial::channel(const char *name, bool add)
{
	for (auto &c : channels)
		if (c.name == name)
			return &c;
	if (!add)
		return nullptr;
	channels.push_back(Channel{name, "", {1, 1, 1, 1}, false});
	return &channels.back();
}

const IMaterial::Channel *IMaterial::channel(const char *name) const
{
	for (auto &c : channels)
		if (c.name == name)
			return &c;
	return nullptr;
}

// A null file stores an empty name and still creates the channel.
void IMaterial::SetTexture(const char *ch, const char *file)
{
	if (!ch)
		return raiseError(this, "IMaterial", "SetTexture", SG_ERROR_INVALIDPARAM, "no channel");
	channel(ch, true)->texture = file ? file : "";
}

// Null means the channel does not exist; an empty string means it exists without a texture, as
// after SetColor alone.
const char *IMaterial::GetTexture(const char *ch) const
{
	const Channel *c = ch ? channel(ch) : nullptr;
	return c ? c->texture.c_str() : nullptr;
}

void IMaterial::SetColor(const char *ch, real r, real g, real b, real a)
{
	if (!ch)
		return raiseError(this, "IMaterial", "SetColor", SG_ERROR_INVALIDPARAM, "no channel");
	Channel *c = channel(ch, true);
	c->color[0] = r, c->color[1] = g, c->color[2] = b, c->color[3] = a;
	c->hasColor = true;
}

// A channel that is missing, or that has a texture but no colour, reads as opaque white.
void IMaterial::GetColor(const char *ch, real out[4]) const
{
	const Channel *c = ch ? channel(ch) : nullptr;
	for (int i = 0; i < 4; i++)
		out[i] = c && c->hasColor ? c->color[i] : 1.0f;
}

// The id is the position in the table, counted from 0, and is what a triangle's material id refers
// to. Adding the same material twice gives two ids.
rid IMaterialTable::AddMaterial(IMaterial *material)
{
	if (!material) {
		raiseError(this, "IMaterialTable", "AddMaterial", SG_ERROR_INVALIDPARAM, "no material");
		return -1;
	}
	materials.push_back(material);
	return (rid)materials.size() - 1;
}

spMaterial IMaterialTable::GetMaterial(rid id) const
{
	return id >= 0 && (size_t)id < materials.size() ? materials[(size_t)id] : spMaterial();
}

// ---- Processing -----------------------------------------------------------------------------

void IProcessingObject::AddObserver(robserver *observer, rid eventId)
{
	// An observer is registered for one event at a time, so one that wants both progress and start
	// is added twice.
	if (observer)
		observers.push_back({observer, eventId});
}

void IProcessingObject::reportProgress(int percent)
{
	for (auto &w : observers)
		if (w.eventId == SG_EVENT_PROGRESS) {
			// A fresh copy for each observer: one that writes through the pointer does not alter
			// what the next one sees. The pointer is good only during the call.
			int value = percent;
			w.observer->Execute(this, SG_EVENT_PROGRESS, &value, sizeof(value));
		}
}

void IProcessingObject::reportStarted()
{
	for (auto &w : observers)
		if (w.eventId == SG_EVENT_PROCESS_STARTED)
			w.observer->Execute(this, SG_EVENT_PROCESS_STARTED, nullptr, 0);
}

void IProcessingObject::reportError(const char *interfaceName, const char *methodName, rid type, const char *text)
{
	raiseError(this, interfaceName, methodName, type, text);
}

IReductionProcessor::IReductionProcessor()
{
	reduction = new IReductionSettings();
	normalCalc = new INormalCalculationSettings();
}

namespace {

// Geometry maths is done in double precision, while the streams hold real values.
struct Vec {
	double x, y, z;
};
Vec sub(Vec a, Vec b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec cross(Vec a, Vec b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double dot(Vec a, Vec b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The caller must have checked that v is a valid vertex, since nothing is tested here.
Vec coordOf(const IRealArray *c, int v) { return {c->GetItem(3 * v), c->GetItem(3 * v + 1), c->GetItem(3 * v + 2)}; }

// Keeps the triangles and vertices flagged alive, in order; per-corner and
// per-triangle fields follow their triangles, per-vertex ones their vertices.
void compactGeometry(IGeometryData *g, const std::vector<char> &triAlive)
{
	std::vector<spRealArray> corner;
	std::vector<spRidArray> perTri;
	g->CollectRealFields(IGeometryData::PER_CORNER, &corner);
	g->CollectRidFields(IGeometryData::PER_TRIANGLE, &perTri);
	// kept never exceeds t, so the copy towards the front overwrites only data that has been read
	// already.
	unsigned int kept = 0;
	for (unsigned int t = 0; t < g->GetTriangleCount(); t++) {
		if (!triAlive[t])
			continue;
		for (auto &a : corner)
			for (int k = 0; k < 3 * a->tupleSize; k++)
				a->items[(size_t)kept * 3 * a->tupleSize + k] = a->items[(size_t)t * 3 * a->tupleSize + k];
		for (auto &a : perTri)
			for (int k = 0; k < a->tupleSize; k++)
				a->items[(size_t)kept * a->tupleSize + k] = a->items[(size_t)t * a->tupleSize + k];
		kept++;
	}
	// The count shrinks before the vertex pass, so the id array holds just the surviving triangles
	// and vertices used by dropped ones are not marked.
	g->SetTriangleCount(kept);
	std::vector<int> remap(g->GetVertexCount(), -1);
	IRidArray *ids = g->GetVertexIds().GetPointer();
	// Marks each used vertex with 0; the loop below turns the marks into new numbers. If the kept
	// triangles use vertices 0, 2 and 4 of five, remap ends as 0, -1, 1, -1, 2.
	for (auto &id : ids->items)
		if (id >= 0 && (unsigned int)id < remap.size())
			remap[(size_t)id] = 0;
	int next = 0;
	std::vector<spRealArray> vreal;
	std::vector<spRidArray> vrid;
	g->CollectRealFields(IGeometryData::PER_VERTEX, &vreal);
	g->CollectRidFields(IGeometryData::PER_VERTEX, &vrid);
	for (unsigned int v = 0; v < remap.size(); v++) {
		if (remap[v] < 0)
			continue;
		for (auto &a : vreal)
			for (int k = 0; k < a->tupleSize; k++)
				a->items[(size_t)next * a->tupleSize + k] = a->items[(size_t)v * a->tupleSize + k];
		for (auto &a : vrid)
			for (int k = 0; k < a->tupleSize; k++)
				a->items[(size_t)next * a->tupleSize + k] = a->items[(size_t)v * a->tupleSize + k];
		remap[v] = next++;
	}
	// Ids are rewritten to the new numbering; an id outside the old range becomes 0.
	for (auto &id : ids->items)
		id = id >= 0 && (unsigned int)id < remap.size() ? remap[(size_t)id] : 0;
	// Comes last because the loop above still reads vertices up to the old count.
	g->SetVertexCount((unsigned int)next);
}

// std::priority_queue hands out the greatest element, so the comparison is turned round to make
// the shortest edge the greatest.
struct Edge {
	double length;
	int a, b;
	bool operator<(const Edge &o) const { return length > o.length; } // shortest first
};

} // namespace

namespace {

// The collapse keeps the surface manifold: the vertices both ends share are
// exactly the far corners of the triangles along the edge.
bool linkHolds(const IRidArray *ids, const std::vector<std::vector<int>> &vertTris, const std::vector<char> &triAlive,
	int keep, int gone)
{
	// nk and ng gather the neighbours of keep and gone; far gathers the third corners of the live
	// triangles that contain both.
	std::vector<int> nk, ng, far;
	auto collect = [&](int v, std::vector<int> *out) {
		for (int t : vertTris[(size_t)v]) {
			if (!triAlive[(size_t)t])
				continue;
			bool both = false;
			int c[3];
			for (int k = 0; k < 3; k++) {
				c[k] = ids->GetItem(3 * t + k);
				// Tests for the other end of the edge, whichever of the two v is.
				both |= c[k] == (v == keep ? gone : keep);
			}
			for (int k = 0; k < 3; k++) {
				if (c[k] == v)
					continue;
				out->push_back(c[k]);
				if (both && c[k] != keep && c[k] != gone)
					far.push_back(c[k]);
			}
		}
		// Sorted and without repeats, as std::set_intersection needs and as the final comparison
		// with far assumes.
		std::sort(out->begin(), out->end());
		out->erase(std::unique(out->begin(), out->end()), out->end());
	};
	collect(keep, &nk);
	collect(gone, &ng);
	// Both passes see the triangles along the edge, so each far corner has been entered more than
	// once.
	std::sort(far.begin(), far.end());
	far.erase(std::unique(far.begin(), far.end()), far.end());
	std::vector<int> shared;
	std::set_intersection(nk.begin(), nk.end(), ng.begin(), ng.end(), std::back_inserter(shared));
	// An inner edge between two triangles has two far corners. If its ends also share a third
	// neighbour, shared has three entries, the sets differ and the collapse is refused, as it
	// would pinch the surface there.
	return shared == far;
}

} // namespace

// Changes the given geometry in place by collapsing edges, shortest first, until the triangle
// target is met or the next edge is longer than maxDeviation. A vertex stays where it was or
// disappears; none is moved to a new place.
void IReductionProcessor::RunProcessing()
{
	resultDeviation = 0;
	if (!geometry) {
		reportError("IReductionProcessor", "RunProcessing", SG_ERROR_INVALIDPARAM, "no geometry");
		return;
	}
	reportStarted();
	IGeometryData *g = geometry.GetPointer();
	const unsigned int tris = g->GetTriangleCount(), verts = g->GetVertexCount();
	// A ratio of -1 in the record means that none was set. trianglesAfter starts at 0 and is
	// filled in after compaction.
	SimplygonStandInReduction record = {reduction->triangleRatioSet ? reduction->triangleRatio : -1.0f,
		reduction->maxDeviation, normalCalc->hardEdgeAngle, normalCalc->replaceNormals, tris, 0};
	// Empties the geometry and still reports full progress, so the caller sees a completed run
	// without triangles.
	if (gEmptyResults) {
		g->SetTriangleCount(0);
		g->SetVertexCount(0);
		gReductions.push_back(record);
		reportProgress(100);
		return;
	}
	IRidArray *ids = g->GetVertexIds().GetPointer();
	const IRealArray *coords = g->GetCoords().GetPointer();
	std::vector<spRealArray> cornerFields;
	g->CollectRealFields(IGeometryData::PER_CORNER, &cornerFields);
	std::vector<std::vector<int>> vertTris(verts);
	std::map<std::pair<int, int>, int> edgeUse;
	std::vector<char> triAlive(tris, 1);
	// The three corners are checked before any is entered, so a triangle with a bad id leaves
	// nothing in vertTris or edgeUse. It is marked dead and compaction drops it.
	for (unsigned int t = 0; t < tris; t++) {
		for (int k = 0; k < 3; k++) {
			int a = ids->GetItem(3 * t + k), b = ids->GetItem(3 * t + (k + 1) % 3);
			if (a < 0 || (unsigned)a >= verts || b < 0 || (unsigned)b >= verts) {
				triAlive[t] = 0;
				break;
			}
		}
		if (!triAlive[t])
			continue;
		for (int k = 0; k < 3; k++) {
			int a = ids->GetItem(3 * t + k), b = ids->GetItem(3 * t + (k + 1) % 3);
			vertTris[(size_t)a].push_back((int)t);
			// The smaller index comes first, so two neighbours that run along the edge in opposite
			// directions count the same entry.
			edgeUse[{std::min(a, b), std::max(a, b)}]++;
		}
	}
	// The normals are not scaled to unit length; the flip test allows for that by multiplying both
	// lengths in.
	std::vector<Vec> firstNormal(tris, Vec{0, 0, 0});
	for (unsigned int t = 0; t < tris; t++)
		if (triAlive[t]) {
			Vec p0 = coordOf(coords, ids->GetItem(3 * t)), p1 = coordOf(coords, ids->GetItem(3 * t + 1)),
				p2 = coordOf(coords, ids->GetItem(3 * t + 2));
			firstNormal[t] = cross(sub(p1, p0), sub(p2, p0));
		}
	std::vector<char> border(verts, 0), vertAlive(verts, 1);
	// An edge used by one triangle lies on the rim of the surface, and both its ends count as
	// border vertices.
	for (auto &e : edgeUse)
		if (e.second == 1)
			border[(size_t)e.first.first] = border[(size_t)e.first.second] = 1;
	std::priority_queue<Edge> queue;
	for (auto &e : edgeUse)
		queue.push({sqrt(dot(sub(coordOf(coords, e.first.first), coordOf(coords, e.first.second)),
					   sub(coordOf(coords, e.first.first), coordOf(coords, e.first.second)))),
			e.first.first, e.first.second});
	// Counts the valid triangles, so bad ones already work towards the target.
	unsigned int live = 0;
	for (char a : triAlive)
		live += a;
	// The ratio applies to all incoming triangles: 0.25 of 1000 stops at 250 or fewer. Without a
	// ratio the target is 0, and the deviation limit or a lack of possible collapses ends the
	// loop.
	const double target = reduction->triangleRatioSet ? (double)reduction->triangleRatio * tris : 0.0;
	int lastShown = -1;
	while (!queue.empty() && live > target) {
		Edge e = queue.top();
		queue.pop();
		// The queue is ordered by length, so every edge left in it is at least as long and the
		// loop can end.
		if (e.length > reduction->maxDeviation)
			break;
		// Entries of removed vertices are not taken out of the queue but skipped when they come
		// up. Since vertices do not move, an entry whose ends are both alive still has the right
		// length.
		if (!vertAlive[(size_t)e.a] || !vertAlive[(size_t)e.b])
			continue;
		// b goes into a: the border vertex stays; two border vertices only
		// along a border edge would move the border, so they stay apart.
		int keep = e.a, gone = e.b;
		if (border[(size_t)gone] && !border[(size_t)keep])
			std::swap(keep, gone);
		// After the swap, gone can be a border vertex only when both ends are.
		if (border[(size_t)gone])
			continue;
		// This pass only tests. Nothing is changed until every triangle around gone has been
		// examined, so a refused collapse leaves the mesh as it was. adjacent also catches queued
		// edges that no live triangle uses any more.
		bool adjacent = false, flips = false;
		int sourceCorner = -1; // a corner of keep along the edge: the moved corners take its attributes
		const Vec pk = coordOf(coords, keep);
		for (int t : vertTris[(size_t)gone]) {
			if (!triAlive[(size_t)t])
				continue;
			int c[3];
			for (int k = 0; k < 3; k++)
				c[k] = ids->GetItem(3 * t + k);
			// A triangle with both ends vanishes in the collapse, so it needs no flip test.
			if (c[0] == keep || c[1] == keep || c[2] == keep) {
				adjacent = true;
				for (int k = 0; k < 3; k++)
					if (c[k] == keep)
						sourceCorner = 3 * t + k;
				continue;
			}
			Vec p[3], q[3];
			for (int k = 0; k < 3; k++) {
				p[k] = coordOf(coords, c[k]);
				q[k] = c[k] == gone ? pk : p[k];
			}
			Vec before = cross(sub(p[1], p[0]), sub(p[2], p[0])), after = cross(sub(q[1], q[0]), sub(q[2], q[0]));
			// A face that turns by more than about 78 degrees, from its last
			// or its first shape, counts as flipped (no drift over collapses).
			const Vec &first = firstNormal[(size_t)t];
			// 0.2 is the cosine of about 78 degrees. Because the comparison includes equality, a
			// face with zero area before or after the move gives 0 <= 0 and refuses the collapse
			// too.
			if (dot(before, after) <= 0.2 * sqrt(dot(before, before) * dot(after, after)) ||
				dot(first, after) <= 0.2 * sqrt(dot(first, first) * dot(after, after)))
				flips = true;
		}
		// The link test is the dearest of the three and is reached only when the others have
		// passed.
		if (!adjacent || flips || !linkHolds(ids, vertTris, triAlive, keep, gone))
			continue;
		for (int t : vertTris[(size_t)gone]) {
			if (!triAlive[(size_t)t])
				continue;
			bool degenerate = false;
			for (int k = 0; k < 3; k++) {
				int c = ids->GetItem(3 * t + k);
				if (c == keep)
					degenerate = true;
			}
			// The triangle is only flagged. Its corner data stays in place until compaction, so
			// sourceCorner can still be read for the triangles that follow.
			if (degenerate) {
				triAlive[(size_t)t] = 0;
				live--;
				continue;
			}
			for (int k = 0; k < 3; k++)
				if (ids->GetItem(3 * t + k) == gone) {
					// The id and the corner attributes change together: the corner now sits at
					// keep and takes the normal, texture coordinates and other fields found there.
					ids->SetItem(3 * t + k, keep);
					for (auto &a : cornerFields)
						for (int j = 0; j < a->tupleSize; j++)
							a->items[(size_t)(3 * t + k) * a->tupleSize + j] =
								a->items[(size_t)sourceCorner * a->tupleSize + j];
				}
			// keep takes over the surviving triangles. The list of gone may stay as it is, since
			// vertAlive stops it from being used again.
			vertTris[(size_t)keep].push_back(t);
			// The moved triangles now have edges from keep to their other corners, which may not
			// have been queued before; repeats are harmless because each entry is checked again
			// when it comes up.
			for (int k = 0; k < 3; k++) {
				int other = ids->GetItem(3 * t + k);
				if (other != keep)
					queue.push({sqrt(dot(sub(coordOf(coords, other), pk), sub(coordOf(coords, other), pk))), keep, other});
			}
		}
		vertAlive[(size_t)gone] = 0;
		// The reported deviation is the length of the longest edge collapsed, not a measured
		// distance between the two surfaces.
		resultDeviation = std::max(resultDeviation, (real)e.length);
		// With 1000 triangles and 850 left this gives 1.5, cut to 1, so 10 percent. Equal values
		// in a row are reported once.
		int percent = tris ? (int)(10.0 * (tris - live) / tris) * 10 : 100; // in steps of ten
		if (percent != lastShown)
			reportProgress(lastShown = percent);
	}
	compactGeometry(g, triAlive);
	record.trianglesAfter = g->GetTriangleCount();
	gReductions.push_back(record);
	reportProgress(100);
}

IRemeshingProcessor::IRemeshingProcessor()
{
	remeshing = new IRemeshingSettings();
	mapping = new IMappingImageSettings();
}

namespace {

// out must be a different matrix from a and b, since it is written while they are still being
// read.
void multiplyTransform(const real a[4][4], const real b[4][4], real out[4][4])
{
	// Row vectors: a point p goes to p * a; children are placed by parent.
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++) {
			real s = 0;
			for (int k = 0; k < 4; k++)
				s += a[i][k] * b[k][j];
			out[i][j] = s;
		}
}

// Holds a counted pointer to the geometry and its own copy of the world transform.
struct Gathered {
	spGeometryData geometry;
	real transform[4][4];
};

// Walks the tree depth first. Each node's transform is applied before its parent's, so a node
// moved by 1 along x under a parent moved by 5 ends up at 6.
void gatherMeshes(ISceneNode *node, const real parent[4][4], std::vector<Gathered> *out)
{
	real world[4][4];
	multiplyTransform(node->GetRelativeTransform()->e, parent, world);
	ISceneMesh *mesh = ISceneMesh::SafeCast(node);
	if (mesh && mesh->GetGeometry()) {
		Gathered g;
		g.geometry = mesh->GetGeometry();
		memcpy(g.transform, world, sizeof(world));
		out->push_back(g);
	}
	for (unsigned int i = 0; i < node->GetChildCount(); i++)
		gatherMeshes(node->GetChild((rid)i).GetPointer(), world, out);
}

} // namespace

// Merges all meshes below the root into one and puts it in their place. The walk starts at the
// root's children with the identity, so the root's own transform is not applied.
void IRemeshingProcessor::RunProcessing()
{
	// Cleared first, so a run that fails leaves no mapping image from an earlier one.
	image = spMappingImage();
	if (!root) {
		reportError("IRemeshingProcessor", "RunProcessing", SG_ERROR_INVALIDPARAM, "no scene root");
		return;
	}
	reportStarted();
	std::vector<Gathered> meshes;
	real identity[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
	for (unsigned int i = 0; i < root->GetChildCount(); i++)
		gatherMeshes(root->GetChild((rid)i).GetPointer(), identity, &meshes);
	// World positions and source material of every source triangle.
	std::vector<Vec> points;
	// corners holds three indices into points for each valid triangle, and materials one entry for
	// the same triangle.
	std::vector<int> corners, materials;
	Vec lo = {1e300, 1e300, 1e300}, hi = {-1e300, -1e300, -1e300};
	for (auto &m : meshes) {
		IGeometryData *g = m.geometry.GetPointer();
		// Each mesh numbers its vertices from 0; base shifts its ids to where its points begin in
		// the common list.
		int base = (int)points.size();
		for (unsigned int v = 0; v < g->GetVertexCount(); v++) {
			Vec p = coordOf(g->GetCoords().GetPointer(), (int)v);
			Vec w = {p.x * m.transform[0][0] + p.y * m.transform[1][0] + p.z * m.transform[2][0] + m.transform[3][0],
				p.x * m.transform[0][1] + p.y * m.transform[1][1] + p.z * m.transform[2][1] + m.transform[3][1],
				p.x * m.transform[0][2] + p.y * m.transform[1][2] + p.z * m.transform[2][2] + m.transform[3][2]};
			points.push_back(w);
			lo = {std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z)};
			hi = {std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z)};
		}
		for (unsigned int t = 0; t < g->GetTriangleCount(); t++) {
			bool valid = true;
			for (int k = 0; k < 3; k++) {
				int id = g->GetVertexIds()->GetItem((rid)(3 * t + k));
				valid = valid && id >= 0 && (unsigned)id < g->GetVertexCount();
			}
			// A triangle with an id outside its own mesh is left out of both lists, which keeps
			// them in step.
			if (!valid)
				continue;
			for (int k = 0; k < 3; k++)
				corners.push_back(base + g->GetVertexIds()->GetItem((rid)(3 * t + k)));
			materials.push_back(g->GetMaterialIds() ? g->GetMaterialIds()->GetItem((rid)t) : 0);
		}
	}
	reportProgress(30);
	// Vertex clustering: one vertex per occupied cell of a grid with
	// `resolution` cells along the largest extent.
	unsigned int resolution = std::max(1u, remeshing->onScreenSize);
	// The lower limit keeps the cell size above zero when all points coincide, and when there are
	// no points and hi still lies below lo.
	double extent = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z, 1e-9});
	// An extent of 200 at a resolution of 50 gives cells of 4; a mergeDistance of 6 would widen
	// them to 6.
	double cell = std::max(extent / resolution, (double)remeshing->mergeDistance);
	std::map<std::tuple<long, long, long>, int> cellVertex;
	std::vector<Vec> sums;
	std::vector<int> counts, pointVertex(points.size());
	// The first point in a cell creates an output vertex, and later points in that cell join it.
	// Meshes are not kept apart, so touching models grow together.
	for (size_t i = 0; i < points.size(); i++) {
		auto key = std::make_tuple((long)floor((points[i].x - lo.x) / cell), (long)floor((points[i].y - lo.y) / cell),
			(long)floor((points[i].z - lo.z) / cell));
		auto it = cellVertex.find(key);
		if (it == cellVertex.end()) {
			it = cellVertex.emplace(key, (int)sums.size()).first;
			sums.push_back({0, 0, 0});
			counts.push_back(0);
		}
		pointVertex[i] = it->second;
		sums[(size_t)it->second] = {sums[(size_t)it->second].x + points[i].x, sums[(size_t)it->second].y + points[i].y,
			sums[(size_t)it->second].z + points[i].z};
		counts[(size_t)it->second]++;
	}
	std::vector<int> outCorners, outMaterials;
	for (size_t t = 0; t < materials.size(); t++) {
		int a = pointVertex[(size_t)corners[3 * t]], b = pointVertex[(size_t)corners[3 * t + 1]],
			c = pointVertex[(size_t)corners[3 * t + 2]];
		// A triangle with two corners in one cell has shrunk to a line or a point and is dropped.
		// This is where the triangle count falls.
		if (a == b || b == c || a == c)
			continue;
		outCorners.insert(outCorners.end(), {a, b, c});
		outMaterials.push_back(materials[t]);
	}
	reportProgress(60);
	spGeometryData result = new IGeometryData();
	result->SetVertexCount((unsigned int)sums.size());
	// Each vertex goes to the average of the points in its cell. A cell exists only because a
	// point fell into it, so the count is at least 1.
	for (size_t v = 0; v < sums.size(); v++) {
		result->GetCoords()->SetItem((rid)(3 * v), (real)(sums[v].x / counts[v]));
		result->GetCoords()->SetItem((rid)(3 * v + 1), (real)(sums[v].y / counts[v]));
		result->GetCoords()->SetItem((rid)(3 * v + 2), (real)(sums[v].z / counts[v]));
	}
	const unsigned int triCount = (unsigned int)outMaterials.size();
	result->SetTriangleCount(triCount);
	result->AddNormals();
	result->AddTexCoords(0);
	spMappingImage map = new IMappingImage();
	map->width = mapping->width;
	map->height = mapping->height;
	// Finds the smallest square grid with a cell for every triangle: 10 triangles need a side of
	// 4, as 3 by 3 holds only 9. Without triangles the side is 1.
	unsigned int side = 1;
	while (side * side < triCount)
		side++;
	map->cellsPerSide = side;
	for (unsigned int t = 0; t < triCount; t++) {
		Vec p[3];
		for (int k = 0; k < 3; k++) {
			result->GetVertexIds()->SetItem((rid)(3 * t + k), outCorners[3 * t + k]);
			p[k] = coordOf(result->GetCoords().GetPointer(), outCorners[3 * t + k]);
		}
		// The three corners get the same face normal, so the result is flat shaded. A face without
		// area keeps a zero normal instead of being divided by zero.
		Vec n = cross(sub(p[1], p[0]), sub(p[2], p[0]));
		double len = sqrt(dot(n, n));
		if (len > 0)
			n = {n.x / len, n.y / len, n.z / len};
		// Each triangle takes the lower-left half of its atlas cell, inset.
		double u0 = (double)(t % side) / side, v0 = (double)(t / side) / side, s = 1.0 / side;
		// Triangle 5 in a grid of side 4 has its cell at column 1, row 1, so u0 and v0 are 0.25
		// and its coordinates run from 0.275 to 0.45.
		const double uv[3][2] = {{u0 + 0.1 * s, v0 + 0.1 * s}, {u0 + 0.8 * s, v0 + 0.1 * s}, {u0 + 0.1 * s, v0 + 0.8 * s}};
		for (int k = 0; k < 3; k++) {
			result->GetNormals()->SetItem((rid)(9 * t + 3 * k), (real)n.x);
			result->GetNormals()->SetItem((rid)(9 * t + 3 * k + 1), (real)n.y);
			result->GetNormals()->SetItem((rid)(9 * t + 3 * k + 2), (real)n.z);
			result->GetTexCoords(0)->SetItem((rid)(6 * t + 2 * k), (real)uv[k][0]);
			result->GetTexCoords(0)->SetItem((rid)(6 * t + 2 * k + 1), (real)uv[k][1]);
		}
		// Entry t belongs to atlas cell t; the casters look up a cell's colour by this order.
		map->triangleMaterial.push_back(outMaterials[t]);
	}
	// The source meshes leave the scene once everything needed has been copied from them. Without
	// output triangles the root stays empty.
	root->RemoveChildren();
	if (triCount) {
		spSceneMesh out = new ISceneMesh();
		out->SetName("RemeshedGeometry");
		out->SetGeometry(result.GetPointer());
		// Puts the result one level deeper, so a reader that looks only at the root's direct
		// children does not find it.
		if (gRemeshUnderGroup) {
			spSceneNode group = new ISceneNode();
			group->AddChild(out.GetPointer());
			root->AddChild(group.GetPointer());
		} else {
			root->AddChild(out.GetPointer());
		}
	}
	if (mapping->generate)
		image = map;
	reportProgress(100);
}

// ---- Casting and export ---------------------------------------------------------------------

namespace {

// Highest byte first, as PNG stores its integers.
void putU32(std::vector<unsigned char> *out, uint32_t v)
{
	for (int s = 24; s >= 0; s -= 8)
		out->push_back((unsigned char)(v >> s));
}

// The length field counts the data alone, while the checksum covers the type and the data but not
// the length; start marks where the checksum begins.
void pngChunk(std::vector<unsigned char> *out, const char *type, const std::vector<unsigned char> &data)
{
	putU32(out, (uint32_t)data.size());
	size_t start = out->size();
	out->insert(out->end(), type, type + 4);
	out->insert(out->end(), data.begin(), data.end());
	putU32(out, (uint32_t)crc32(0, out->data() + start, (uInt)(out->size() - start)));
}

bool writeFile(const std::string &path, const std::vector<unsigned char> &bytes)
{
	FileWrapper *f = x_fopen(path.c_str(), "wb");
	if (!f)
		return false;
	bool ok = x_fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	// The file is closed even after a short write, and a failed close counts as a failure because
	// buffered bytes may be lost there.
	return x_fclose(f) == 0 && ok;
}

} // namespace

// Paints each atlas cell in a single colour that the concrete caster supplies through texelColor,
// then packs the rows into a PNG. The source textures are not read.
void IImageCaster::RunProcessing()
{
	if (!image || !materials) {
		reportError(GetClass(), "RunProcessing", SG_ERROR_INVALIDPARAM, "no mapping image or source materials");
		return;
	}
	reportStarted();
	const unsigned int w = std::max(1u, image->width), h = std::max(1u, image->height);
	// Four or more channels give RGBA, one gives grey, and any other number gives RGB.
	const unsigned int ch = channels >= 4 ? 4 : channels == 1 ? 1 : 3;
	std::vector<unsigned char> raw;
	// Each row is one filter byte followed by w times ch colour bytes.
	raw.reserve((size_t)(w * ch + 1) * h);
	std::vector<std::vector<unsigned char>> cellColor;
	for (size_t t = 0; t < image->triangleMaterial.size(); t++) {
		// Each colour is worked out once per triangle, not per pixel. Values are clamped to 0 to 1
		// and rounded, so 0.5 becomes 128.
		real c[4];
		texelColor(image->triangleMaterial[t], c);
		std::vector<unsigned char> px;
		for (unsigned int i = 0; i < ch; i++)
			px.push_back((unsigned char)(std::min(1.0f, std::max(0.0f, c[i])) * 255.0f + 0.5f));
		cellColor.push_back(px);
	}
	real background[4];
	// Material -1 stands for no material and gives the colour of the cells after the last
	// triangle.
	texelColor(-1, background);
	std::vector<unsigned char> bg;
	for (unsigned int i = 0; i < ch; i++)
		bg.push_back((unsigned char)(std::min(1.0f, std::max(0.0f, background[i])) * 255.0f + 0.5f));
	const unsigned int side = std::max(1u, image->cellsPerSide);
	for (unsigned int y = 0; y < h; y++) {
		// Filter type 0: the row's bytes are stored unchanged.
		raw.push_back(0);
		// Texture coordinates run bottom to top; rows are written top first.
		unsigned int cy = (unsigned int)((double)(h - 1 - y) / h * side);
		for (unsigned int x = 0; x < w; x++) {
			// Must match the cell order that remeshing used for the texture coordinates. At 256 by
			// 256 with side 4, pixel x 100, y 40 is in column 1 and row 3, so it belongs to cell
			// 13.
			size_t cellIndex = (size_t)cy * side + (unsigned int)((double)x / w * side);
			const std::vector<unsigned char> &px = cellIndex < cellColor.size() ? cellColor[cellIndex] : bg;
			raw.insert(raw.end(), px.begin(), px.end());
		}
	}
	reportProgress(50);
	std::vector<unsigned char> ihdr;
	putU32(&ihdr, w);
	putU32(&ihdr, h);
	// Eight bits per channel, then the PNG colour type: 6 for RGBA, 0 for grey, 2 for RGB. The
	// zeros select the standard compression and filtering and no interlacing.
	ihdr.insert(ihdr.end(), {8, (unsigned char)(ch == 4 ? 6 : ch == 1 ? 0 : 2), 0, 0, 0});
	// compressBound gives the worst case; compress2 replaces it with the real size, to which the
	// buffer is then cut.
	uLongf packedSize = compressBound((uLong)raw.size());
	std::vector<unsigned char> packed(packedSize);
	compress2(packed.data(), &packedSize, raw.data(), (uLong)raw.size(), 6);
	packed.resize(packedSize);
	std::vector<unsigned char> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
	pngChunk(&png, "IHDR", ihdr);
	pngChunk(&png, "IDAT", packed);
	pngChunk(&png, "IEND", {});
	// On failure an error is raised and the progress stays at 50, so an observer does not see the
	// cast complete.
	if (!writeFile(path, png)) {
		char text[400];
		quick_sprintf(text, sizeof(text), "cannot write %s", path.c_str());
		reportError(GetClass(), "RunProcessing", SG_ERROR_FILENOTFOUND, text);
		return;
	}
	reportProgress(100);
}

// An id without a material, such as the background's -1, gives black with zero alpha.
void IColorCaster::texelColor(rid material, real out[4]) const
{
	spMaterial m = materials ? materials->GetMaterial(material) : spMaterial();
	if (!m) {
		out[0] = out[1] = out[2] = 0;
		out[3] = 0;
		return;
	}
	m->GetColor(colorType.c_str(), out);
}

// The same for every material: (0.5, 0.5, 1) is the usual encoding of a normal pointing straight
// out of the surface, (0, 0, 1).
void INormalCaster::texelColor(rid, real out[4]) const
{
	out[0] = 0.5f, out[1] = 0.5f, out[2] = 1.0f, out[3] = 1.0f;
}

// Writes the geometry as Wavefront OBJ text: positions once per vertex, texture coordinates once
// per corner. Normals and materials are left out.
bool IWavefrontExporter::RunExport()
{
	if (!geometry) {
		raiseError(this, "IWavefrontExporter", "RunExport", SG_ERROR_INVALIDPARAM, "no geometry");
		return false;
	}
	std::string text = "# exported geometry\n";
	char line[200];
	IGeometryData *g = geometry.GetPointer();
	for (unsigned int v = 0; v < g->GetVertexCount(); v++) {
		Vec p = coordOf(g->GetCoords().GetPointer(), (int)v);
		quick_sprintf(line, sizeof(line), "v %f %f %f\n", p.x, p.y, p.z);
		text += line;
	}
	spRealArray uv = g->GetTexCoords(0);
	if (uv)
		for (unsigned int i = 0; i < g->GetTriangleCount() * 3; i++) {
			quick_sprintf(line, sizeof(line), "vt %f %f\n", uv->GetItem((rid)(2 * i)), uv->GetItem((rid)(2 * i + 1)));
			text += line;
		}
	for (unsigned int t = 0; t < g->GetTriangleCount(); t++) {
		// OBJ counts from 1, so each id is raised by one. Texture coordinates were written corner
		// by corner, so triangle 2 uses entries 7, 8 and 9.
		int a = g->GetVertexIds()->GetItem((rid)(3 * t)) + 1, b = g->GetVertexIds()->GetItem((rid)(3 * t + 1)) + 1,
			c = g->GetVertexIds()->GetItem((rid)(3 * t + 2)) + 1;
		if (uv)
			quick_sprintf(line, sizeof(line), "f %d/%u %d/%u %d/%u\n", a, 3 * t + 1, b, 3 * t + 2, c, 3 * t + 3);
		else
			quick_sprintf(line, sizeof(line), "f %d %d %d\n", a, b, c);
		text += line;
	}
	if (!writeFile(path, std::vector<unsigned char>(text.begin(), text.end()))) {
		char message[400];
		quick_sprintf(message, sizeof(message), "cannot write %s", path.c_str());
		raiseError(this, "IWavefrontExporter", "RunExport", SG_ERROR_FILENOTFOUND, message);
		return false;
	}
	return true;
}

// ---- Root -------------------------------------------------------------------------------------

spGeometryData ISimplygonSDK::CreateGeometryData() { return new IGeometryData(); }
// The root keeps no list of what it creates: the returned counted pointer holds the object, which
// can therefore outlive the root.
CountedPointer<IReductionProcessor> ISimplygonSDK::CreateReductionProcessor() { return new IReductionProcessor(); }
CountedPointer<IRemeshingProcessor> ISimplygonSDK::CreateRemeshingProcessor() { return new IRemeshingProcessor(); }
spScene ISimplygonSDK::CreateScene() { return new IScene(); }
spSceneNode ISimplygonSDK::CreateSceneNode() { return new ISceneNode(); }
spSceneMesh ISimplygonSDK::CreateSceneMesh() { return new ISceneMesh(); }
CountedPointer<IColorCaster> ISimplygonSDK::CreateColorCaster() { return new IColorCaster(); }
CountedPointer<INormalCaster> ISimplygonSDK::CreateNormalCaster() { return new INormalCaster(); }
spMaterial ISimplygonSDK::CreateMaterial() { return new IMaterial(); }
spMaterialTable ISimplygonSDK::CreateMaterialTable() { return new IMaterialTable(); }
CountedPointer<IWavefrontExporter> ISimplygonSDK::CreateWavefrontExporter() { return new IWavefrontExporter(); }
const char *ISimplygonSDK::GetVersion() const { return "Hearthkit stand-in 1.0"; }
// Replaces the handler for the whole process; null turns error reports off. The caller keeps
// ownership and must keep the handler alive while it is set.
void ISimplygonSDK::SetErrorHandler(rerrorhandler *handler) { gErrorHandler = handler; }

} // namespace SimplygonSDK

using namespace SimplygonSDK;

// The DLL name is only tested for being non-empty. On failure *root is null, so a pointer from an
// earlier call is not left in it.
int SimplygonInitialize(const char *dllName, ISimplygonSDK **root)
{
	*root = nullptr;
	if (!dllName || !dllName[0] || gLoadFails)
		return SG_ERROR_FILENOTFOUND;
	if (!gRoot)
		gRoot = new ISimplygonSDK();
	gLoadCount++;
	*root = gRoot;
	return SG_ERROR_NOERROR;
}

// One call undoes any number of initialisations, and the root pointers handed out before are then
// invalid. The error handler is forgotten too and must be set again after the next start.
void SimplygonDeinitialize(void)
{
	delete gRoot;
	gRoot = nullptr;
	gErrorHandler = nullptr;
}

void simplygonStandInSetLoadFails(bool fail) { gLoadFails = fail; }
void simplygonStandInSetEmptyResults(bool empty) { gEmptyResults = empty; }
void simplygonStandInSetRemeshUnderGroup(bool group) { gRemeshUnderGroup = group; }
// Returns the live list, not a copy: it grows with later reductions and empties when it is
// cleared.
const std::vector<SimplygonStandInReduction> &simplygonStandInReductions(void) { return gReductions; }
void simplygonStandInClearReductions(void) { gReductions.clear(); }
int simplygonStandInLoadCount(void) { return gLoadCount; }
