// Test support for mesh reduction: a closed sphere, the closed-and-manifold
// check of a mesh's live triangles, and the live triangle count.
#pragma once

#include <math.h>
#include <string.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "GenericMesh.h"

namespace hk_shapes {

// A closed, welded sphere of rings x segments around the y axis, facing
// out; with normals the unit position, with tex1s (longitude, latitude).
// With seam, the meridian at longitude 0 is doubled: its second copy has
// u = 1 and closes the last column of triangles (a texture seam).
inline void makeSphere(GMesh *m, int segments, int rings, float r, int extraBits = 0, bool seam = false)
{
	gmeshSetUsageBits(m, USE_POSITIONS | extraBits);
	int cols = segments + (seam ? 1 : 0);
	int nv = 2 + cols * (rings - 1);
	gmeshSetVertCount(m, nv);
	auto put = [&](int v, float phi, float th) {
		setVec3(m->positions[v], r * sinf(phi) * cosf(th), r * cosf(phi), r * sinf(phi) * sinf(th));
		if (m->normals)
			scaleVec3(m->positions[v], 1.0f / r, m->normals[v]);
		if (m->tex1s) {
			m->tex1s[v][0] = th / 6.2831853f;
			m->tex1s[v][1] = phi / 3.14159265f;
		}
	};
	put(0, 0.0f, 0.0f);
	put(1, 3.14159265f, 0.0f);
	for (int i = 1; i < rings; i++)
		for (int j = 0; j < cols; j++)
			put(2 + (i - 1) * cols + j, 3.14159265f * (float)i / (float)rings, 6.2831853f * (float)j / (float)segments);
	auto ring = [&](int i, int j) { return 2 + (i - 1) * cols + (seam ? j : j % segments); };
	std::vector<GTriangle> tris;
	for (int j = 0; j < segments; j++) {
		tris.push_back(GTriangle{{0, ring(1, j + 1), ring(1, j)}, 0});
		tris.push_back(GTriangle{{1, ring(rings - 1, j), ring(rings - 1, j + 1)}, 0});
		for (int i = 1; i + 1 < rings; i++) {
			tris.push_back(GTriangle{{ring(i, j), ring(i, j + 1), ring(i + 1, j)}, 0});
			tris.push_back(GTriangle{{ring(i, j + 1), ring(i + 1, j + 1), ring(i + 1, j)}, 0});
		}
	}
	gmeshSetTriCount(m, (int)tris.size());
	memcpy(m->tris, tris.data(), tris.size() * sizeof(GTriangle));
}

// Every edge of the live triangles used once in each direction, with
// corners within 5e-4 merged (closed, consistently oriented, manifold
// along edges). The first offending edge goes to *why.
inline bool closedAndManifold(const GMesh *m, std::string *why)
{
	std::vector<int> rep(m->vert_count);
	for (int v = 0; v < m->vert_count; v++) {
		rep[v] = v;
		for (int w = 0; w < v; w++)
			if (distanceSquaredVec3(m->positions[v], m->positions[w]) <= 5e-4f * 5e-4f) {
				rep[v] = w;
				break;
			}
	}
	std::map<std::pair<int, int>, int> directed;
	for (int t = 0; t < m->tri_count; t++) {
		const int *i = m->tris[t].idx;
		if (i[0] < 0)
			continue;
		for (int k = 0; k < 3; k++)
			directed[{rep[i[k]], rep[i[(k + 1) % 3]]}]++;
	}
	for (auto &e : directed) {
		auto back = directed.find({e.first.second, e.first.first});
		if (e.second != 1 || back == directed.end() || back->second != 1) {
			*why = "edge " + std::to_string(e.first.first) + "-" + std::to_string(e.first.second);
			return false;
		}
	}
	return true;
}

inline int liveMeshTris(const GMesh *m)
{
	int n = 0;
	for (int t = 0; t < m->tri_count; t++)
		n += m->tris[t].idx[0] >= 0;
	return n;
}

} // namespace hk_shapes
