// Our own stand-in of the run-time mesh-reduction and remeshing SDK: the
// object interfaces the wrapper (simplygonInterface, simplygonScene) calls,
// and a small in-process implementation behind them.
//
// What the stand-in does: geometries with per-vertex, per-corner and
// per-triangle fields; reduction by half-edge collapse of the shortest edges
// (border vertices stay, no triangle is flipped) down to a triangle ratio or
// a maximum deviation; remeshing of a scene by vertex clustering on a grid
// of the given resolution into one geometry with a texture atlas; colour and
// normal casters that write flat PNG images per source material; an OBJ
// exporter. What it does not: real surface resampling, reading the source
// textures, hard-edge normal recalculation (the settings are kept only).
//
// Loading: SimplygonInitialize stands for loading the DLL; it fails for an
// empty name or while a test asks it to (simplygonStandInSetLoadFails).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace SimplygonSDK {

typedef float real;
typedef int rid;

enum {
	SG_EVENT_PROGRESS = 0x1000001, // the integer holds the percentage; the observer writes 1 back
	SG_EVENT_PROCESS_STARTED = 0x1000002,
};

enum { SG_ERROR_NOERROR = 0, SG_ERROR_NOLICENSE = -1, SG_ERROR_FILENOTFOUND = -2, SG_ERROR_INVALIDPARAM = -3 };

class IObject {
public:
	IObject() : refs(0) {}
	virtual ~IObject() {}
	virtual const char *GetClass() const { return "IObject"; }
	virtual bool IsA(const char *type) const;
	void AddRef() { refs++; }
	void Release()
	{
		if (--refs <= 0)
			delete this;
	}
	int GetRefCount() const { return refs; }

private:
	int refs;
};

// A counted reference; converts from any derived object.
template <class T> class CountedPointer {
public:
	CountedPointer() : p(nullptr) {}
	CountedPointer(T *o) : p(o)
	{
		if (p)
			p->AddRef();
	}
	CountedPointer(const CountedPointer &o) : CountedPointer(o.p) {}
	template <class U> CountedPointer(const CountedPointer<U> &o) : CountedPointer(o.GetPointer()) {}
	~CountedPointer()
	{
		if (p)
			p->Release();
	}
	CountedPointer &operator=(const CountedPointer &o)
	{
		if (o.p)
			o.p->AddRef();
		if (p)
			p->Release();
		p = o.p;
		return *this;
	}
	T *operator->() const { return p; }
	T *GetPointer() const { return p; }
	bool IsNull() const { return !p; }
	explicit operator bool() const { return p != nullptr; }

private:
	T *p;
};

// Called for each failed call of an SDK object.
class rerrorhandler {
public:
	virtual ~rerrorhandler() {}
	virtual void HandleError(IObject *object, const char *interfaceName, const char *methodName, rid errorType,
		const char *errorText) = 0;
};

// Called by processors and casters while they run.
class robserver {
public:
	virtual ~robserver() {}
	virtual void Execute(IObject *subject, rid eventId, void *eventParameterBlock, unsigned int eventParameterBlockSize) = 0;
};

// A flat array of tuples.
template <class V> class IValueArray : public IObject {
public:
	IValueArray(const char *n, int tuple) : name(n ? n : ""), tupleSize(tuple) {}
	unsigned int GetItemCount() const { return (unsigned int)items.size(); }
	unsigned int GetTupleCount() const { return (unsigned int)(items.size() / (size_t)tupleSize); }
	unsigned int GetTupleSize() const { return (unsigned int)tupleSize; }
	void SetTupleCount(unsigned int n) { items.resize((size_t)n * (size_t)tupleSize); }
	V GetItem(rid i) const { return i >= 0 && (size_t)i < items.size() ? items[(size_t)i] : V(); }
	void SetItem(rid i, V v)
	{
		if (i >= 0 && (size_t)i < items.size())
			items[(size_t)i] = v;
	}
	const char *GetAlternativeName() const { return name.c_str(); }
	std::string name;
	int tupleSize;
	std::vector<V> items;
};

class IRealArray : public IValueArray<real> {
public:
	using IValueArray::IValueArray;
	const char *GetClass() const override { return "IRealArray"; }
};
class IRidArray : public IValueArray<rid> {
public:
	using IValueArray::IValueArray;
	const char *GetClass() const override { return "IRidArray"; }
};
typedef CountedPointer<IRealArray> spRealArray;
typedef CountedPointer<IRidArray> spRidArray;

class IGeometryData;
typedef CountedPointer<IGeometryData> spGeometryData;

// A triangle geometry. Per-vertex fields have one tuple per vertex,
// per-corner fields one per triangle corner (3t + k), per-triangle fields
// one per triangle; setting a count resizes every field of that kind.
class IGeometryData : public IObject {
public:
	IGeometryData();
	const char *GetClass() const override { return "IGeometryData"; }
	void SetVertexCount(unsigned int n);
	unsigned int GetVertexCount() const { return vertexCount; }
	void SetTriangleCount(unsigned int n);
	unsigned int GetTriangleCount() const { return triangleCount; }

	spRealArray GetCoords() const { return coords; }
	spRidArray GetVertexIds() const { return vertexIds; }

	void AddUserVertexField(const char *name, int tupleSize);
	spRealArray GetUserVertexField(const char *name) const;
	void AddUserCornerField(const char *name, int tupleSize);
	spRealArray GetUserCornerField(const char *name) const;

	void AddNormals();
	spRealArray GetNormals() const { return normals; }
	void AddTangents(rid level);
	spRealArray GetBitangents(rid level) const;
	spRealArray GetTangents(rid level) const;
	void AddTexCoords(rid level);
	spRealArray GetTexCoords(rid level) const;
	void AddColors();
	spRealArray GetColors() const { return colors; }
	void AddMaterialIds();
	spRidArray GetMaterialIds() const { return materialIds; }
	void AddBoneWeights(int perVertex);
	spRealArray GetBoneWeights() const { return boneWeights; }
	spRidArray GetBoneIds() const { return boneIds; }

	// A copy of every field (copyData false: the fields without their values).
	spGeometryData NewCopy(bool copyData) const;

	// Every real field of a kind, for operations that treat all alike.
	enum FieldKind { PER_VERTEX, PER_CORNER, PER_TRIANGLE };
	void CollectRealFields(FieldKind kind, std::vector<spRealArray> *out) const;
	void CollectRidFields(FieldKind kind, std::vector<spRidArray> *out) const;

	unsigned int vertexCount, triangleCount;
	spRealArray coords;
	spRidArray vertexIds;
	spRealArray normals, colors;
	spRealArray bitangents[8], tangents[8], texCoords[8];
	spRidArray materialIds;
	spRealArray boneWeights;
	spRidArray boneIds;
	std::vector<spRealArray> userVertexFields, userCornerFields;

private:
	void sizeArray(IRealArray *a, FieldKind kind) const;
	void sizeArray(IRidArray *a, FieldKind kind) const;
};

class IMatrix4x4 : public IObject {
public:
	IMatrix4x4();
	const char *GetClass() const override { return "IMatrix4x4"; }
	void SetElement(unsigned int row, unsigned int column, real value)
	{
		if (row < 4 && column < 4)
			e[row][column] = value;
	}
	real GetElement(unsigned int row, unsigned int column) const { return row < 4 && column < 4 ? e[row][column] : 0; }
	real e[4][4];
};
typedef CountedPointer<IMatrix4x4> spMatrix4x4;

class ISceneNode;
typedef CountedPointer<ISceneNode> spSceneNode;

class ISceneNode : public IObject {
public:
	ISceneNode();
	~ISceneNode() override;
	const char *GetClass() const override { return "ISceneNode"; }
	unsigned int GetChildCount() const { return (unsigned int)children.size(); }
	spSceneNode GetChild(rid index) const;
	void AddChild(ISceneNode *child);
	void RemoveChildren();
	ISceneNode *GetParent() const { return parent; }
	void SetName(const char *n) { name = n ? n : ""; }
	const char *GetName() const { return name.c_str(); }
	spMatrix4x4 GetRelativeTransform() const { return transform; }

	std::string name;
	spMatrix4x4 transform;
	std::vector<spSceneNode> children;
	ISceneNode *parent;
};

class ISceneMesh : public ISceneNode {
public:
	const char *GetClass() const override { return "ISceneMesh"; }
	bool IsA(const char *type) const override;
	void SetGeometry(IGeometryData *g) { geometry = g; }
	spGeometryData GetGeometry() const { return geometry; }
	// Null unless the node is a scene mesh.
	static ISceneMesh *SafeCast(ISceneNode *node);

	spGeometryData geometry;
};
typedef CountedPointer<ISceneMesh> spSceneMesh;

class IScene : public IObject {
public:
	IScene();
	const char *GetClass() const override { return "IScene"; }
	spSceneNode GetRootNode() const { return root; }
	void Clear();
	spSceneNode root;
};
typedef CountedPointer<IScene> spScene;

class IMaterial : public IObject {
public:
	const char *GetClass() const override { return "IMaterial"; }
	void SetTexture(const char *channel, const char *file);
	const char *GetTexture(const char *channel) const;
	void SetColor(const char *channel, real r, real g, real b, real a);
	// The colour of a channel, (1, 1, 1, 1) when none was set.
	void GetColor(const char *channel, real out[4]) const;
	void SetShininess(real v) { shininess = v; }
	real GetShininess() const { return shininess; }
	void SetUseTangentSpaceNormals(bool v) { tangentSpaceNormals = v; }
	bool GetUseTangentSpaceNormals() const { return tangentSpaceNormals; }

	struct Channel {
		std::string name, texture;
		real color[4];
		bool hasColor;
	};
	std::vector<Channel> channels;
	real shininess = 0;
	bool tangentSpaceNormals = false;

private:
	Channel *channel(const char *name, bool add);
	const Channel *channel(const char *name) const;
};
typedef CountedPointer<IMaterial> spMaterial;

class IMaterialTable : public IObject {
public:
	const char *GetClass() const override { return "IMaterialTable"; }
	// The new material's id: the number of materials before it.
	rid AddMaterial(IMaterial *material);
	spMaterial GetMaterial(rid id) const;
	unsigned int GetMaterialsCount() const { return (unsigned int)materials.size(); }
	std::vector<spMaterial> materials;
};
typedef CountedPointer<IMaterialTable> spMaterialTable;

// Base of processors and casters: observers and the error road.
class IProcessingObject : public IObject {
public:
	void AddObserver(robserver *observer, rid eventId);
	virtual void RunProcessing() = 0;

protected:
	void reportProgress(int percent);
	void reportStarted();
	void reportError(const char *interfaceName, const char *methodName, rid type, const char *text);

private:
	struct Watch {
		robserver *observer;
		rid eventId;
	};
	std::vector<Watch> observers;
};

class IReductionSettings : public IObject {
public:
	const char *GetClass() const override { return "IReductionSettings"; }
	void SetMaxDeviation(real v) { maxDeviation = v; }
	real GetMaxDeviation() const { return maxDeviation; }
	void SetTriangleRatio(real v)
	{
		triangleRatio = v;
		triangleRatioSet = true;
	}
	real GetTriangleRatio() const { return triangleRatio; }
	real maxDeviation = 3.4e38f;
	real triangleRatio = 0;
	bool triangleRatioSet = false;
};
class INormalCalculationSettings : public IObject {
public:
	const char *GetClass() const override { return "INormalCalculationSettings"; }
	void SetHardEdgeAngle(real degrees) { hardEdgeAngle = degrees; }
	real GetHardEdgeAngle() const { return hardEdgeAngle; }
	void SetReplaceNormals(bool v) { replaceNormals = v; }
	bool GetReplaceNormals() const { return replaceNormals; }
	real hardEdgeAngle = 80.0f;
	bool replaceNormals = false;
};

class IReductionProcessor : public IProcessingObject {
public:
	IReductionProcessor();
	const char *GetClass() const override { return "IReductionProcessor"; }
	void SetGeometry(IGeometryData *g) { geometry = g; }
	spGeometryData GetGeometry() const { return geometry; }
	CountedPointer<IReductionSettings> GetReductionSettings() const { return reduction; }
	CountedPointer<INormalCalculationSettings> GetNormalCalculationSettings() const { return normalCalc; }
	// Rewrites the geometry in place.
	void RunProcessing() override;
	real GetResultDeviation() const { return resultDeviation; }

	spGeometryData geometry;
	CountedPointer<IReductionSettings> reduction;
	CountedPointer<INormalCalculationSettings> normalCalc;
	real resultDeviation = 0;
};

// Which source triangle every texel area of a remeshed geometry stands for.
class IMappingImage : public IObject {
public:
	const char *GetClass() const override { return "IMappingImage"; }
	unsigned int width = 0, height = 0;
	unsigned int cellsPerSide = 1;    // the atlas: one cell per result triangle
	std::vector<rid> triangleMaterial; // per result triangle: the source material id
};
typedef CountedPointer<IMappingImage> spMappingImage;

class IRemeshingSettings : public IObject {
public:
	const char *GetClass() const override { return "IRemeshingSettings"; }
	void SetOnScreenSize(unsigned int v) { onScreenSize = v; }
	unsigned int GetOnScreenSize() const { return onScreenSize; }
	void SetMergeDistance(real v) { mergeDistance = v; }
	real GetMergeDistance() const { return mergeDistance; }
	unsigned int onScreenSize = 100;
	real mergeDistance = 0;
};
class IMappingImageSettings : public IObject {
public:
	const char *GetClass() const override { return "IMappingImageSettings"; }
	void SetGenerateMappingImage(bool v) { generate = v; }
	void SetWidth(unsigned int v) { width = v; }
	void SetHeight(unsigned int v) { height = v; }
	bool generate = false;
	unsigned int width = 512, height = 512;
};

class IRemeshingProcessor : public IProcessingObject {
public:
	IRemeshingProcessor();
	const char *GetClass() const override { return "IRemeshingProcessor"; }
	void SetSceneRoot(ISceneNode *node) { root = node; }
	CountedPointer<IRemeshingSettings> GetRemeshingSettings() const { return remeshing; }
	CountedPointer<IMappingImageSettings> GetMappingImageSettings() const { return mapping; }
	// Replaces the root's children by one scene mesh of the merged,
	// clustered geometry of every scene mesh below the root.
	void RunProcessing() override;
	spMappingImage GetMappingImage() const { return image; }

	spSceneNode root;
	CountedPointer<IRemeshingSettings> remeshing;
	CountedPointer<IMappingImageSettings> mapping;
	spMappingImage image;
};

// Writes an image of the mapping image's size: every atlas cell takes the
// colour (channel colour) of its source material, or a flat normal.
class IImageCaster : public IProcessingObject {
public:
	void SetSourceMaterials(IMaterialTable *t) { materials = t; }
	void SetMappingImage(IMappingImage *m) { image = m; }
	void SetOutputChannels(unsigned int v) { channels = v; }
	void SetOutputChannelBitDepth(unsigned int v) { bitDepth = v; }
	void SetDilation(unsigned int v) { dilation = v; }
	void SetOutputFilePath(const char *p) { path = p ? p : ""; }
	const char *GetOutputFilePath() const { return path.c_str(); }
	void RunProcessing() override;

	spMaterialTable materials;
	spMappingImage image;
	unsigned int channels = 4, bitDepth = 8, dilation = 0;
	std::string path;

protected:
	virtual void texelColor(rid material, real out[4]) const = 0;
};

class IColorCaster : public IImageCaster {
public:
	const char *GetClass() const override { return "IColorCaster"; }
	void SetColorType(const char *t) { colorType = t ? t : ""; }
	const char *GetColorType() const { return colorType.c_str(); }
	std::string colorType;

protected:
	void texelColor(rid material, real out[4]) const override;
};

class INormalCaster : public IImageCaster {
public:
	const char *GetClass() const override { return "INormalCaster"; }
	void SetFlipBackfacingNormals(bool v) { flipBackfacing = v; }
	void SetGenerateTangentSpaceNormals(bool v) { tangentSpace = v; }
	bool flipBackfacing = true, tangentSpace = false;

protected:
	void texelColor(rid material, real out[4]) const override;
};

class IWavefrontExporter : public IObject {
public:
	const char *GetClass() const override { return "IWavefrontExporter"; }
	void SetExportFilePath(const char *p) { path = p ? p : ""; }
	void SetSingleGeometry(IGeometryData *g) { geometry = g; }
	bool RunExport();
	std::string path;
	spGeometryData geometry;
};

// The root object of a loaded SDK.
class ISimplygonSDK {
public:
	virtual ~ISimplygonSDK() {}
	spGeometryData CreateGeometryData();
	CountedPointer<IReductionProcessor> CreateReductionProcessor();
	CountedPointer<IRemeshingProcessor> CreateRemeshingProcessor();
	spScene CreateScene();
	spSceneNode CreateSceneNode();
	spSceneMesh CreateSceneMesh();
	CountedPointer<IColorCaster> CreateColorCaster();
	CountedPointer<INormalCaster> CreateNormalCaster();
	spMaterial CreateMaterial();
	spMaterialTable CreateMaterialTable();
	CountedPointer<IWavefrontExporter> CreateWavefrontExporter();
	const char *GetVersion() const;
	void SetErrorHandler(rerrorhandler *handler);
};

} // namespace SimplygonSDK

// The loading step: SG_ERROR_NOERROR and the root, or an error code.
int SimplygonInitialize(const char *dllName, SimplygonSDK::ISimplygonSDK **root);
void SimplygonDeinitialize(void);

// Test controls of the stand-in: make loads fail; make every reduction
// produce an empty geometry; the triangle ratios of the reductions run
// since the last clear (-1 where no ratio was set), with their settings.
void simplygonStandInSetLoadFails(bool fail);
void simplygonStandInSetEmptyResults(bool empty);
// Remeshing puts its result under a plain group node instead of the root.
void simplygonStandInSetRemeshUnderGroup(bool group);
struct SimplygonStandInReduction {
	float ratio, maxDeviation, hardEdgeAngle;
	bool replaceNormals;
	unsigned int trianglesBefore, trianglesAfter;
};
const std::vector<SimplygonStandInReduction> &simplygonStandInReductions(void);
void simplygonStandInClearReductions(void);
int simplygonStandInLoadCount(void);
