// Attribute quadrics: sizes per dimension, the plane quadric of a triangle,
// the optimum and its failure, the context binding and its pools.

#include <math.h>
#include <string.h>
#include <vector>

#include "hk_test.h"
#include "hk_asserthook.h"
#include "earray.h"
#include "meshQuadric.h"

namespace {

// The quadric fields of a reduction context, under their own names.
struct QuadricCtx {
	int attrib_dim = 0;
	int vec_bytes = 0, quadric_bytes = 0;
	IVecSubFunc vecSub = nullptr;
	IVecMulFunc vecMul = nullptr;
	IQuadricEvaluateFunc quadricEvaluate = nullptr;
	IQuadricAddFunc quadricAdd = nullptr;
	IQuadricSolveFunc quadricSolve = nullptr;
	IQuadricFromTriangleFunc quadricFromTriangle = nullptr;
	IQuadricAccumulateFunc quadricAccumulate = nullptr;
	MemoryPool *memPoolIVec = nullptr;
	MemoryPool *memPoolIQuadric = nullptr;
	explicit QuadricCtx(int d)
	{
		attrib_dim = d;
		initQuadricOps(this);
	}
	~QuadricCtx() { destroyQuadricPools(this); }
	std::vector<float> vec() const { return std::vector<float>(attrib_dim, 0.0f); }
	std::vector<float> quadric() const { return std::vector<float>(attrib_dim * attrib_dim + attrib_dim + 1, 0.0f); }
};

struct MeshQuadric : ::testing::Test {
	void SetUp() override { Earray_InitSystem(); }
};

const int kDims[] = {3, 4, 5, 6, 12, 32, 33};

// A point with distinct, non-round coordinates.
std::vector<float> pointOf(int d, float seed)
{
	std::vector<float> p(d);
	for (int i = 0; i < d; i++)
		p[i] = seed + 0.37f * (float)i - 0.05f * (float)(i * i % 7);
	return p;
}

// The plane through p0 spanned by two axes, as a triangle.
void axisTriangle(const std::vector<float> &p0, int a, int b, float s, float t, std::vector<float> &p1,
	std::vector<float> &p2)
{
	p1 = p0;
	p2 = p0;
	p1[a] += s;
	p2[b] += t;
}

TEST_F(MeshQuadric, SizesFollowTheDimension)
{
	struct Row {
		int d, vec, quadric;
	} rows[] = {{3, 12, 52}, {4, 16, 84}, {5, 20, 124}, {12, 48, 628}, {33, 132, 4492}};
	for (const Row &r : rows) {
		QuadricCtx tc(r.d);
		EXPECT_EQ(tc.vec_bytes, r.vec) << r.d;
		EXPECT_EQ(tc.quadric_bytes, r.quadric) << r.d;
		ASSERT_NE(tc.memPoolIVec, nullptr);
		ASSERT_NE(tc.memPoolIQuadric, nullptr);
		EXPECT_STREQ(mpGetName(tc.memPoolIVec), "IVec");
		EXPECT_STREQ(mpGetName(tc.memPoolIQuadric), "IQuadric");
		EXPECT_EQ(mpStructSize(tc.memPoolIVec), (uint32_t)r.vec);
		EXPECT_EQ(mpStructSize(tc.memPoolIQuadric), (uint32_t)r.quadric);
		// Records come zeroed, also when one was used and returned.
		IQuadric *q = allocIQuadric(&tc);
		ASSERT_NE(q, nullptr);
		for (int i = 0; i < r.quadric / 4; i++)
			q[i] = 7.0f;
		freeIQuadric(&tc, q);
		q = allocIQuadric(&tc);
		bool zero = true;
		for (int i = 0; i < r.quadric / 4; i++)
			zero = zero && q[i] == 0.0f;
		EXPECT_TRUE(zero) << r.d;
		IVec *v = allocIVec(&tc);
		ASSERT_NE(v, nullptr);
		EXPECT_EQ(v[r.d - 1], 0.0f);
		freeIVec(&tc, v);
		freeIQuadric(&tc, q);
	}
}

TEST_F(MeshQuadric, DimensionOutOfRangeAssertsAndBindsNothing)
{
	for (int d : {2, 34, 0}) {
		HkAssertRecorder rec;
		QuadricCtx tc(d);
		EXPECT_EQ(rec.countKind(HK_RAISED_ASSERT), 1) << d;
		EXPECT_EQ(tc.vec_bytes, 0);
		EXPECT_EQ(tc.quadricSolve, nullptr);
		EXPECT_EQ(tc.memPoolIVec, nullptr);
	}
}

TEST_F(MeshQuadric, AllocatingFromAMissingPoolAssertsAndGivesNull)
{
	QuadricCtx tc(3);
	destroyQuadricPools(&tc);
	HkAssertRecorder rec;
	EXPECT_EQ(allocIVec(&tc), nullptr);
	EXPECT_EQ(allocIQuadric(&tc), nullptr);
	ASSERT_EQ(rec.countKind(HK_RAISED_ASSERT), 2);
	EXPECT_TRUE(rec.raised("tc->memPoolIVec"));
	EXPECT_TRUE(rec.raised("tc->memPoolIQuadric"));
	EXPECT_STREQ(rec.last().msg, "Memory pool is not initialized.");
}

// Zero at the corners and anywhere in the plane, h² at distance h along
// every axis the plane leaves out, never negative.
TEST_F(MeshQuadric, TriangleQuadricIsTheSquaredDistanceFromItsPlane)
{
	for (int d : kDims) {
		QuadricCtx tc(d);
		// A slanted plane: spanned by (1, 1, 0, ...) and (0, 0, 1, ...) through p0.
		std::vector<float> p0 = pointOf(d, 0.5f), p1 = p0, p2 = p0;
		p1[0] += 2.0f;
		p1[1] += 2.0f;
		p2[2] += 3.0f;
		p2[0] += 1.0f; // not perpendicular to p1 - p0
		p2[1] += 1.0f;
		std::vector<float> q = tc.quadric();
		tc.quadricFromTriangle(q.data(), p0.data(), p1.data(), p2.data());
		float tol = 1e-4f * (1.0f + tc.quadricEvaluate(q.data(), std::vector<float>(d, 0.0f).data()));
		for (const std::vector<float> *c : {&p0, &p1, &p2}) {
			float e = tc.quadricEvaluate(q.data(), c->data());
			EXPECT_GE(e, 0.0f);
			EXPECT_NEAR(e, 0.0f, tol) << d;
		}
		// In the plane, away from the triangle.
		std::vector<float> in = p0;
		in[0] -= 5.0f;
		in[1] -= 5.0f;
		in[2] += 4.0f;
		EXPECT_NEAR(tc.quadricEvaluate(q.data(), in.data()), 0.0f, 10 * tol) << d;
		// Off the plane along (1, -1, 0, ...)/√2 and along each further axis.
		const float h = 1.5f;
		std::vector<float> off = p0;
		off[0] += h / sqrtf(2.0f);
		off[1] -= h / sqrtf(2.0f);
		EXPECT_NEAR(tc.quadricEvaluate(q.data(), off.data()), h * h, 1e-3f) << d;
		for (int axis = 3; axis < d; axis++) {
			std::vector<float> o = p0;
			o[axis] += h;
			EXPECT_NEAR(tc.quadricEvaluate(q.data(), o.data()), h * h, 1e-3f) << d << " axis " << axis;
		}
	}
}

TEST_F(MeshQuadric, EvaluateTakesTheMagnitudeOfANegativeForm)
{
	// A plane quadric with c lowered below its exact value: the form is
	// negative on the plane, the error its magnitude.
	for (int d : kDims) {
		QuadricCtx tc(d);
		std::vector<float> p0 = pointOf(d, 1.0f), p1, p2;
		axisTriangle(p0, 0, 1, 1.0f, 1.0f, p1, p2);
		std::vector<float> q = tc.quadric();
		tc.quadricFromTriangle(q.data(), p0.data(), p1.data(), p2.data());
		q[d * d + d] -= 0.25f;
		EXPECT_NEAR(tc.quadricEvaluate(q.data(), p0.data()), 0.25f, 1e-4f) << d;
	}
}

// Planes through one point X, each spanned by two neighbouring axes: their
// sum has a regular matrix whose optimum is X, in every component.
TEST_F(MeshQuadric, SolveFindsThePointWherePlanesMeetInEveryComponent)
{
	for (int d : kDims) {
		QuadricCtx tc(d);
		std::vector<float> x = pointOf(d, -0.75f);
		std::vector<float> sum = tc.quadric(), sum2 = tc.quadric();
		for (int i = 0; i < d; i++) {
			std::vector<float> p1, p2, q = tc.quadric();
			axisTriangle(x, i, (i + 1) % d, 0.5f + 0.1f * (float)i, -0.7f, p1, p2);
			tc.quadricFromTriangle(q.data(), x.data(), p1.data(), p2.data());
			tc.quadricAccumulate(q.data(), sum.data());
			tc.quadricAdd(sum2.data(), q.data(), sum2.data());
		}
		EXPECT_EQ(sum, sum2) << d;
		std::vector<float> out(d, 99.0f);
		ASSERT_EQ(tc.quadricSolve(sum.data(), out.data()), 1) << d;
		for (int i = 0; i < d; i++)
			EXPECT_NEAR(out[i], x[i], 1e-3f) << d << " component " << i;
		// Up to the rounding of c, which sums |x|² over every plane.
		float c = tc.quadricEvaluate(sum.data(), std::vector<float>(d, 0.0f).data());
		EXPECT_NEAR(tc.quadricEvaluate(sum.data(), out.data()), 0.0f, 1e-6f * c) << d;
	}
}

// The triangles around the apex of a pyramid, the further attributes
// constant: the optimum is the apex with those attributes.
TEST_F(MeshQuadric, SolveOnTheTrianglesAroundACurvedVertexReturnsTheVertex)
{
	const float ring[5][2] = {{1, 0}, {0.31f, 0.95f}, {-0.81f, 0.59f}, {-0.81f, -0.59f}, {0.31f, -0.95f}};
	for (int d : kDims) {
		QuadricCtx tc(d);
		std::vector<float> apex = pointOf(d, 0.2f);
		std::vector<float> sum = tc.quadric();
		for (int i = 0; i < 5; i++) {
			std::vector<float> a = apex, b = apex;
			a[0] += ring[i][0];
			a[2] += ring[i][1];
			a[1] -= 0.6f;
			b[0] += ring[(i + 1) % 5][0];
			b[2] += ring[(i + 1) % 5][1];
			b[1] -= 0.6f;
			std::vector<float> q = tc.quadric();
			tc.quadricFromTriangle(q.data(), apex.data(), a.data(), b.data());
			tc.quadricAccumulate(q.data(), sum.data());
		}
		std::vector<float> out(d, 0.0f);
		ASSERT_EQ(tc.quadricSolve(sum.data(), out.data()), 1) << d;
		for (int i = 0; i < d; i++)
			EXPECT_NEAR(out[i], apex[i], 2e-3f) << d << " component " << i;
	}
}

TEST_F(MeshQuadric, SolveFailsOnASingularMatrixAndLeavesTheOutput)
{
	for (int d : kDims) {
		QuadricCtx tc(d);
		std::vector<float> zero = tc.quadric();
		zero[d * d] = 1.0f; // b alone
		std::vector<float> out(d, 4.0f);
		EXPECT_EQ(tc.quadricSolve(zero.data(), out.data()), 0) << d;
		EXPECT_EQ(out, std::vector<float>(d, 4.0f));
		// One plane: singular along the plane's two directions.
		std::vector<float> p0 = pointOf(d, 0.0f), p1, p2, q = tc.quadric();
		axisTriangle(p0, 0, 1, 1.0f, 1.0f, p1, p2);
		tc.quadricFromTriangle(q.data(), p0.data(), p1.data(), p2.data());
		EXPECT_EQ(tc.quadricSolve(q.data(), out.data()), 0) << d;
		EXPECT_EQ(out, std::vector<float>(d, 4.0f));
	}
}

// The generic inversion against a full, non-symmetric-looking but symmetric
// matrix with large off-diagonal entries, where pivoting matters: A·x = -b.
TEST_F(MeshQuadric, GenericInversionSolvesAWellConditionedSystemThatNeedsPivoting)
{
	for (int d : {5, 7, 16, 33}) {
		QuadricCtx tc(d);
		std::vector<float> q = tc.quadric();
		for (int i = 0; i < d; i++)
			for (int j = 0; j < d; j++)
				q[i * d + j] =
					(i == j) ? 0.01f * (float)(i + 1) : 2.0f / (float)(1 + (i + j) % 5) + (float)((i * j) % 3);
		// Make it strongly regular: the small diagonal forces column swaps.
		for (int i = 0; i < d; i++)
			q[i * d + ((i + 1) % d)] = q[((i + 1) % d) * d + i] = 50.0f + (float)i;
		for (int i = 0; i < d; i++)
			q[d * d + i] = 1.0f - 0.1f * (float)i;
		std::vector<float> x(d, 0.0f);
		ASSERT_EQ(tc.quadricSolve(q.data(), x.data()), 1) << d;
		double worst = 0;
		for (int i = 0; i < d; i++) {
			double r = q[d * d + i];
			for (int j = 0; j < d; j++)
				r += (double)q[i * d + j] * x[j];
			worst = fmax(worst, fabs(r));
		}
		EXPECT_LT(worst, 1e-3) << d;
	}
}

// Two equal corners: the first frame vector stays zero and the quadric is
// the squared distance from the line through p0 and p2; nothing divides by
// zero.
TEST_F(MeshQuadric, TriangleWithTwoEqualCornersGivesTheDistanceFromItsLine)
{
	for (int d : kDims) {
		QuadricCtx tc(d);
		std::vector<float> p0 = pointOf(d, 2.0f), p2 = p0;
		p2[1] += 3.0f;
		std::vector<float> q = tc.quadric();
		tc.quadricFromTriangle(q.data(), p0.data(), p0.data(), p2.data());
		bool finite = true;
		for (float f : q)
			finite = finite && std::isfinite(f);
		EXPECT_TRUE(finite) << d;
		std::vector<float> along = p0;
		along[1] -= 10.0f;
		EXPECT_NEAR(tc.quadricEvaluate(q.data(), along.data()), 0.0f, 1e-3f) << d;
		for (int axis : {0, 2, d - 1}) {
			std::vector<float> o = p0;
			o[axis] += 2.0f;
			EXPECT_NEAR(tc.quadricEvaluate(q.data(), o.data()), 4.0f, 1e-3f) << d << " axis " << axis;
		}
	}
}

TEST_F(MeshQuadric, VectorOperationsWorkInPlace)
{
	for (int d : kDims) {
		QuadricCtx tc(d);
		std::vector<float> v = pointOf(d, 1.0f), w = pointOf(d, 3.0f), expect(d);
		for (int i = 0; i < d; i++)
			expect[i] = (v[i] - w[i]) * w[i];
		tc.vecSub(v.data(), w.data(), v.data());
		tc.vecMul(v.data(), w.data(), v.data());
		EXPECT_EQ(v, expect) << d;
	}
}

} // namespace
