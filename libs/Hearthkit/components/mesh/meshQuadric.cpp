#include "meshQuadric.h"

#include <math.h>
#include <string.h>

#include <utility>

#include "GenericMesh.h"
#include "memorybudget.h"
#include "vecmath.h"

namespace {

// Every product of a matrix with a vector takes column i of the stored
// matrix against v: t[i] = Σj M[j][i]·v[j]. For the symmetric A and its
// inverse this is M·v; the summing order is fixed so results repeat bit
// for bit.
template <int D> inline void mulMatVec(const float *m, const float *v, float *t)
{
	for (int i = 0; i < D; i++) {
		float s = 0.0f;
		for (int j = 0; j < D; j++)
			s += m[j * D + i] * v[j];
		t[i] = s;
	}
}

template <int D> inline float dot(const float *a, const float *b)
{
	float s = 0.0f;
	for (int i = 0; i < D; i++)
		s += a[i] * b[i];
	return s;
}

// The frame vectors of a triangle's plane are scaled to unit length by the
// rule of their dimension.
template <int D> inline void normalizeFrame(float *v)
{
	if constexpr (D == 3) {
		normalizeVec3Len(v);
	} else if constexpr (D == 4) {
		normalizeVec4(v);
	} else {
		float len = sqrtf(dot<D>(v, v));
		if (len > 0.0f) {
			float k = 1.0f / len;
			for (int i = 0; i < D; i++)
				v[i] *= k;
		}
	}
}

// Gauss-Jordan on columns with partial pivoting: W a working copy of A, M
// from the identity to A⁻¹. Fails on a pivot or determinant of magnitude
// 1e-8 or less.
template <int D> int invertGeneric(const float *a, float *m)
{
	float w[D * D];
	memcpy(w, a, sizeof(w));
	for (int i = 0; i < D * D; i++)
		m[i] = 0.0f;
	for (int i = 0; i < D; i++)
		m[i * D + i] = 1.0f;
	const float limit = 1e-8f;
	double det = 1.0;
	for (int j = 0; j < D; j++) {
		// Of equal magnitudes the leftmost column wins.
		float best = -1.0f;
		int p = j;
		for (int k = j; k < D; k++) {
			float mag = fabsf(w[j * D + k]);
			if (mag > best) {
				best = mag;
				p = k;
			}
		}
		if (best <= limit)
			return 0;
		if (p != j) {
			for (int k = j; k < D; k++) {
				float t = w[k * D + j];
				w[k * D + j] = w[k * D + p];
				w[k * D + p] = t;
			}
			for (int k = 0; k < D; k++) {
				float t = m[k * D + j];
				m[k * D + j] = m[k * D + p];
				m[k * D + p] = t;
			}
			det = -det;
		}
		double x = w[j * D + j];
		det *= x;
		double r = 1.0 / x;
		for (int k = j + 1; k < D; k++)
			w[k * D + j] = (float)(w[k * D + j] * r);
		for (int k = 0; k < D; k++)
			m[k * D + j] = (float)(m[k * D + j] * r);
		for (int c = j + 1; c < D; c++) {
			float f = w[j * D + c];
			for (int k = j + 1; k < D; k++)
				w[k * D + c] -= w[k * D + j] * f;
			for (int k = 0; k < D; k++)
				m[k * D + c] -= m[k * D + j] * f;
		}
	}
	if (fabs(det) < (double)limit)
		return 0;
	for (int j = D - 1; j >= 1; j--) {
		for (int c = 0; c < j; c++) {
			float f = w[j * D + c];
			for (int k = 0; k < D; k++)
				m[k * D + c] -= m[k * D + j] * f;
		}
	}
	return 1;
}

template <int D> inline int invertMatrix(const float *a, float *m)
{
	if constexpr (D == 3)
		return invertMat3((const Vec3 *)a, (Vec3 *)m);
	else if constexpr (D == 4)
		return invertMat44((const Vec4 *)a, (Vec4 *)m);
	else
		return invertGeneric<D>(a, m);
}

template <int D> struct QuadricOpsOf {
	static constexpr int kQuadricFloats = D * D + D + 1;

	static void vecSub(const IVec *v, const IVec *w, IVec *out)
	{
		for (int i = 0; i < D; i++)
			out[i] = v[i] - w[i];
	}

	static void vecMul(const IVec *v, const IVec *w, IVec *out)
	{
		for (int i = 0; i < D; i++)
			out[i] = v[i] * w[i];
	}

	static float evaluate(const IQuadric *q, const IVec *v)
	{
		float t[D];
		mulMatVec<D>(q, v, t);
		float s = dot<D>(v, t);
		float bv = dot<D>(q + D * D, v);
		float c = q[D * D + D];
		float r = 2.0f * bv + s;
		r = r + c;
		return fabsf(r);
	}

	static void add(const IQuadric *q1, const IQuadric *q2, IQuadric *out)
	{
		for (int i = 0; i < kQuadricFloats; i++)
			out[i] = q1[i] + q2[i];
	}

	static int solve(const IQuadric *q, IVec *out)
	{
		float m[D * D];
		if (!invertMatrix<D>(q, m))
			return 0;
		float t[D];
		mulMatVec<D>(m, q + D * D, t);
		for (int i = 0; i < D; i++)
			out[i] = -t[i];
		return 1;
	}

	static void fromTriangle(IQuadric *out, const IVec *p0, const IVec *p1, const IVec *p2)
	{
		float e1[D], e2[D];
		for (int i = 0; i < D; i++)
			e1[i] = p1[i] - p0[i];
		normalizeFrame<D>(e1);
		for (int i = 0; i < D; i++)
			e2[i] = p2[i] - p0[i];
		float ew = dot<D>(e1, e2);
		for (int i = 0; i < D; i++)
			e2[i] = e2[i] - ew * e1[i];
		normalizeFrame<D>(e2);

		float *a = out, *b = out + D * D;
		for (int i = 0; i < D; i++) {
			for (int j = 0; j < D; j++) {
				float x = (i == j) ? 1.0f : 0.0f;
				x -= e1[i] * e1[j];
				x -= e2[i] * e2[j];
				a[i * D + j] = x;
			}
		}
		float pe1 = dot<D>(p0, e1), pe2 = dot<D>(p0, e2);
		for (int i = 0; i < D; i++)
			b[i] = pe1 * e1[i] + pe2 * e2[i] - p0[i];
		out[D * D + D] = dot<D>(p0, p0) - pe1 * pe1 - pe2 * pe2;
	}

	static void accumulate(const IQuadric *src, IQuadric *dst)
	{
		for (int i = 0; i < kQuadricFloats; i++)
			dst[i] += src[i];
	}

	static constexpr IQuadricOps ops = {D, 4 * D, 4 * kQuadricFloats, &vecSub, &vecMul, &evaluate, &add, &solve,
		&fromTriangle, &accumulate};
};

template <int... Ds> struct OpsTable {
	static constexpr const IQuadricOps *table[] = {&QuadricOpsOf<Ds + IQUADRIC_MIN_DIM>::ops...};
};

template <int... Is> constexpr auto makeTable(std::integer_sequence<int, Is...>) { return OpsTable<Is...>{}; }

using Table = decltype(makeTable(std::make_integer_sequence<int, IQUADRIC_MAX_DIM - IQUADRIC_MIN_DIM + 1>{}));

} // namespace

const IQuadricOps *quadricOpsForDim(int attrib_dim)
{
	// clang-format off
	assertmsg(attrib_dim >= IQUADRIC_MIN_DIM && attrib_dim <= IQUADRIC_MAX_DIM, "attribute dimension outside 3..33");
	// clang-format on
	if (attrib_dim < IQUADRIC_MIN_DIM || attrib_dim > IQUADRIC_MAX_DIM)
		return NULL;
	return Table::table[attrib_dim - IQUADRIC_MIN_DIM];
}

MemoryPool *quadricCreatePool_dbg(const char *name, int recordBytes, const char *file, int line)
{
	MemoryPool *pool = createMemoryPoolNamed_dbg(name, file, line);
	initMemoryPool_dbg(pool, (uint32_t)recordBytes, IQUADRIC_POOL_CHUNK, file, line);
	mpSetMode(pool, 1);
	memBudgetAddStructMappingIfNew(name, __FILE__);
	return pool;
}
