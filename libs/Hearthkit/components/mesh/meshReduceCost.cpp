/*
 * Prices the possible collapses and keeps the super edges filed by price. Triangles first add
 * their quadrics to vertices and super vertices; computeEdgeCost then evaluates these for keeping
 * either end or moving both to an optimum, tests the surrounding triangles for damage, adds
 * penalties and settles a choice. The result becomes an integer key by which setBucket files the
 * edge, rebucketEdges fits the bucket bounds to the current keys, and pickNextEdge takes from the
 * lowest filled bucket. Quadrics and vertex flags must be current before an edge is costed, and
 * each costing overwrites the context's two triangle scratch lists.
 */
#include "meshReduceCost.h"

#include <math.h>
#include <string.h>

#include "earray.h"
#include "qsortG.h"
#include "superassert.h"

namespace {

// Bounds of the context's attribute dimension.
const int kMaxDim = 33;
// Room for a full matrix, a vector and a constant: 33 * 33 + 33 + 1 = 1123 floats.
const int kMaxQuadricFloats = kMaxDim * kMaxDim + kMaxDim + 1;

// A near-zero vector is left alone instead of being divided by its tiny length, so a collapsed
// triangle still yields finite quadrics.
void unitOrKeep(Vec3 v)
{
	float l = lengthSquaredVec3(v);
	if (l > 1.1920929e-07f)
		scaleVec3(v, 1.0f / sqrtf(l), v);
}

bool isSeam(const SVertInfo *sv) { return (sv->flags & SVERT_ON_SEAM) != 0; }

// Whether any triangle of the list is damaged by the move.
bool anyDamaged(ReduceContext *tc, int *const *tris, const Vec3 from, const Vec3 to)
{
	for (int i = 0; i < ea32Size(tris); i++)
		if (wouldDamageTri(tc, (*tris)[i], from, to))
			return true;
	return false;
}

// Fills each hole with the last entry, which loses the order, so it suits only lists whose order
// carries no meaning. Entries not found are ignored.
void removeTrisOf(int **list, int *const *remove)
{
	for (int i = 0; i < ea32Size(remove); i++) {
		int j = ea32Find(list, (*remove)[i]);
		if (j >= 0) {
			int n = ea32Size(list);
			(*list)[j] = (*list)[n - 1];
			ea32SetSize(list, n - 1);
		}
	}
}

// Rebucketing order: blocked first, then the higher cost first.
int compareForRebucket(const void *a, const void *b)
{
	const SEdge *s = *(const SEdge *const *)a, *t = *(const SEdge *const *)b;
	bool bs = (s->flags & SEDGE_BLOCKED) != 0, bt = (t->flags & SEDGE_BLOCKED) != 0;
	if (bs != bt)
		return bs ? -1 : 1;
	if (s->cost > t->cost)
		return -1;
	if (s->cost < t->cost)
		return 1;
	return 0;
}

bool inItsBucket(const ReduceContext *tc, const SEdge *s)
{
	// An edge taken out of the buckets can keep an old array_index, so the slot it names must also
	// hold this very edge.
	const ReduceEdgeBucket *bucket = &tc->edge_buckets[s->flags & SEDGE_BUCKET_MASK];
	return s->array_index >= 0 && s->array_index < eaSize(&bucket->super_edges) &&
		bucket->super_edges[s->array_index] == s;
}

} // namespace

void posQuadricFromTriangle(PosQuadric *out, const Vec3 p, const Vec3 q, const Vec3 r)
{
	// e1 and e2 become an orthonormal frame of the plane; taking their outer products from the
	// identity leaves the squared distance to the plane. For a triangle in z = 0 with p at the
	// origin, A keeps only the z term, b and c are 0, and the point (0, 0, 2) evaluates to 4.
	Vec3 e1, e2, w;
	subVec3(q, p, e1);
	unitOrKeep(e1);
	subVec3(r, p, w);
	float d = dotVec3(e1, w);
	for (int i = 0; i < 3; i++)
		e2[i] = w[i] - d * e1[i];
	unitOrKeep(e2);
	for (int i = 0; i < 3; i++)
		for (int j = 0; j < 3; j++)
			out->A[i * 3 + j] = (i == j ? 1.0f : 0.0f) - e1[i] * e1[j] - e2[i] * e2[j];
	float pe1 = dotVec3(p, e1), pe2 = dotVec3(p, e2);
	for (int i = 0; i < 3; i++)
		out->b[i] = pe1 * e1[i] + pe2 * e2[i] - p[i];
	out->c = dotVec3(p, p) - pe1 * pe1 - pe2 * pe2;
}

float posQuadricEvaluate(const PosQuadric *q, const Vec3 v)
{
	float s = 0;
	for (int i = 0; i < 3; i++) {
		float t = q->A[i] * v[0] + q->A[3 + i] * v[1] + q->A[6 + i] * v[2];
		s += v[i] * t;
	}
	// Rounding can push the sum slightly below 0, hence the absolute value.
	return fabsf(2.0f * dotVec3(q->b, v) + s + q->c);
}

void posQuadricAdd(PosQuadric *dst, const PosQuadric *src)
{
	for (int i = 0; i < 9; i++)
		dst->A[i] += src->A[i];
	for (int i = 0; i < 3; i++)
		dst->b[i] += src->b[i];
	dst->c += src->c;
}

// The quadrics are added unweighted; the area goes only into total, and computeEdgeCost applies it
// later. Nothing is cleared here, so sums that are being rebuilt must be zeroed first.
void reduceAccumulateTriangle(ReduceContext *tc, int t, int *const *onlyVerts)
{
	const GTriangle *tri = &tc->mesh->tris[t];
	const Vec3 *pos = tc->mesh->positions;
	const int *c = tri->idx;
	float w = 1.0f;
	if (tc->area_weight != 0.0f) {
		Vec3 e1, e2, n;
		subVec3(pos[c[1]], pos[c[0]], e1);
		subVec3(pos[c[2]], pos[c[0]], e2);
		crossVec3(e1, e2, n);
		float area = sqrtf(lengthSquaredVec3(n)) * 0.5f;
		HK_CHECK(area >= -3.402823466e+38F && area <= 3.402823466e+38F,
			"((area) >= -3.402823466e+38F && (area) <= 3.402823466e+38F)", NULL);
		w = area;
	}
	float Qa[kMaxQuadricFloats], Ql[kMaxQuadricFloats];
	float dp[kMaxDim], dq[kMaxDim];
	// Qa lives in the shared normalised space, so one copy serves all three corners and the
	// quadrics of two vertices can be summed for the optimum.
	tc->quadricFromTriangle(Qa, tc->ivertinfos[c[0]].vec, tc->ivertinfos[c[1]].vec, tc->ivertinfos[c[2]].vec);
	for (int j = 0; j < 3; j++) {
		int k = c[j], p = c[(j + 1) % 3], q = c[(j + 2) % 3];
		if (onlyVerts && ea32Find(onlyVerts, k) < 0)
			continue;
		IVertInfo *vk = &tc->ivertinfos[k];
		// The local quadric takes the corner itself as origin and is therefore evaluated with an
		// offset from that vertex. attrib_temp has to be the zero vector for this.
		tc->vecSub(tc->ivertinfos[p].vec, vk->vec, dp);
		tc->vecSub(tc->ivertinfos[q].vec, vk->vec, dq);
		tc->quadricFromTriangle(Ql, tc->attrib_temp, dp, dq);
		tc->quadricAccumulate(Ql, vk->local_quadric);
		tc->quadricAccumulate(Qa, vk->quadric);
		SVertInfo *sk = vk->svert;
		Vec3 zero = {0, 0, 0}, np, nq;
		subVec3(tc->ivertinfos[p].svert->norm_pos, sk->norm_pos, np);
		subVec3(tc->ivertinfos[q].svert->norm_pos, sk->norm_pos, nq);
		PosQuadric pq;
		posQuadricFromTriangle(&pq, zero, np, nq);
		posQuadricAdd(&sk->pos_quadric, &pq);
		sk->total += w;
	}
}

void computeInitialCosts(ReduceContext *tc)
{
	for (int i = 0; i < eaSize(&tc->svertinfos); i++) {
		memset(&tc->svertinfos[i]->pos_quadric, 0, sizeof(PosQuadric));
		tc->svertinfos[i]->total = 0;
	}
	for (int v = 0; v < tc->num_ivertinfos; v++) {
		memset(tc->ivertinfos[v].quadric, 0, tc->quadric_bytes);
		memset(tc->ivertinfos[v].local_quadric, 0, tc->quadric_bytes);
	}
	for (int t = 0; t < tc->num_triinfos; t++)
		if (!(tc->triinfos[t].flags & TRIINFO_IS_DEAD))
			reduceAccumulateTriangle(tc, t, NULL);
	Vec3 zero = {0, 0, 0};
	// Each of these planes passes through the super vertex's own origin, so c is 0 and the error
	// starts at 0.
	for (int i = 0; i < eaSize(&tc->svertinfos); i++)
		tc->svertinfos[i]->error = posQuadricEvaluate(&tc->svertinfos[i]->pos_quadric, zero);
	for (int v = 0; v < tc->num_ivertinfos; v++)
		tc->ivertinfos[v].error = tc->quadricEvaluate(tc->ivertinfos[v].local_quadric, tc->attrib_temp);
	// Costing with update 0 leaves the buckets untouched while they are being walked;
	// rebucketEdges files everything afterwards.
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++)
		for (int i = 0; i < eaSize(&tc->edge_buckets[b].super_edges); i++)
			computeEdgeCost(tc, tc->edge_buckets[b].super_edges[i], 0);
	rebucketEdges(tc);
}

uint32_t computeEdgeCost(ReduceContext *tc, SEdge *s, int update)
{
	SVertInfo *A = tc->svertinfos[s->svert1], *B = tc->svertinfos[s->svert2];
	float costA = 0, costB = 0, costO = 0;
	bool optimum = false, okA = true, okB = true, okO = true, valid = true;
	// Only a lone pair of vertices has one unambiguous attribute vector at each end. In other
	// cases the cost falls back to the position quadrics.
	bool single = !isSeam(A) && !isSeam(B) && eaSize(&s->iedges) == 1;
	IVertInfo *I1 = NULL, *I2 = NULL;
	if (single) {
		I1 = &tc->ivertinfos[s->iedges[0]->v1];
		I2 = &tc->ivertinfos[s->iedges[0]->v2];
	}
	// The bucket bits stay, since setBucket needs them to find the edge's present slot.
	s->flags &= ~(uint32_t)(SEDGE_BLOCKED | SEDGE_CROSSES_BOUNDARY | SEDGE_CROSSES_FOLD | SEDGE_MULTI_IEDGE |
		SEDGE_JOINS_SEAMS | SEDGE_IS_BOUNDARY | SEDGE_IS_FOLD);
	if (eaSize(&s->iedges) > 1)
		s->flags |= SEDGE_MULTI_IEDGE;
	// Both ends lie on seams but only one internal edge joins them; this flag blocks the edge at
	// the end.
	if (isSeam(A) && isSeam(B) && !(s->flags & SEDGE_MULTI_IEDGE))
		s->flags |= SEDGE_JOINS_SEAMS;

	float diff[kMaxDim];
	if (single) {
		// Keeping one end charges the removed end's quadric at the offset to the kept end, plus
		// the error the kept end already carries.
		tc->vecSub(I1->vec, I2->vec, diff);
		costA = tc->quadricEvaluate(I2->local_quadric, diff) + I1->error;
		tc->vecSub(I2->vec, I1->vec, diff);
		costB = tc->quadricEvaluate(I1->local_quadric, diff) + I2->error;
	} else {
		Vec3 d;
		subVec3(A->norm_pos, B->norm_pos, d);
		costA = posQuadricEvaluate(&B->pos_quadric, d) + A->error;
		subVec3(B->norm_pos, A->norm_pos, d);
		costB = posQuadricEvaluate(&A->pos_quadric, d) + B->error;
	}

	// Triangles on the edge itself vanish in the collapse, so they are left out of the damage
	// tests.
	ea32Copy(&tc->tri_scratch_a, &A->tris);
	ea32Copy(&tc->tri_scratch_b, &B->tris);
	removeTrisOf(&tc->tri_scratch_a, &s->tris);
	removeTrisOf(&tc->tri_scratch_b, &s->tris);
	okA = !anyDamaged(tc, &tc->tri_scratch_b, B->pos, A->pos);
	okB = !anyDamaged(tc, &tc->tri_scratch_a, A->pos, B->pos);

	bool isBoundary = isBoundaryEdge(tc, s), isFold = isFoldEdge(tc, s);
	if (isBoundary)
		s->flags |= SEDGE_IS_BOUNDARY;
	if (isFold)
		s->flags |= SEDGE_IS_FOLD;

	if (tc->optimal_placement && single) {
		float Q[kMaxQuadricFloats];
		// Only the absolute quadrics can be summed, as the local ones have different origins; the
		// solution is then priced through each vertex's local quadric. Without a solution the two
		// end choices remain.
		tc->quadricAdd(I1->quadric, I2->quadric, Q);
		optimum = tc->quadricSolve(Q, s->opt_vec) != 0;
		if (optimum) {
			tc->vecSub(s->opt_vec, I1->vec, diff);
			costO = tc->quadricEvaluate(I1->local_quadric, diff);
			tc->vecSub(s->opt_vec, I2->vec, diff);
			costO += tc->quadricEvaluate(I2->local_quadric, diff);
			// Undoes the normalisation: 0.5 at scale 0.1 and minimum 2 becomes 0.5 / 0.1 + 2 = 7.
			for (int j = 0; j < 3; j++)
				s->opt_pos[j] = s->opt_vec[j] / tc->attrib_scale[j] + tc->attrib_min[j];
			okO = !anyDamaged(tc, &tc->tri_scratch_a, A->pos, s->opt_pos);
			if (okO)
				okO = !anyDamaged(tc, &tc->tri_scratch_b, B->pos, s->opt_pos);
		}
	}

	// The floor keeps flat areas from all costing 0, so the area factor below can still order
	// them.
	if ((double)costA < 1e-7)
		costA = 1e-7f;
	if ((double)costB < 1e-7)
		costB = 1e-7f;
	if ((double)costO < 1e-7)
		costO = 1e-7f;

	float w = tc->area_weight;
	if (w != 0.0f) {
		// Each end choice is weighted by the total of the super vertex that would go. The factor
		// blends between 1 and that total: 4 at w = 0.5 gives 4 * 0.5 + 0.5 = 2.5. Border and fold
		// edges get a further factor of 1 + w.
		costA *= B->total * tc->total_scale * w + 1 - w;
		costB *= A->total * tc->total_scale * w + 1 - w;
		costO *= (A->total + B->total) * 0.5f * tc->total_scale * w + 1 - w;
		if (isBoundary || isFold) {
			costA *= 2 * w + 1 - w;
			costB *= 2 * w + 1 - w;
		}
	}

	if (isSeam(A) && isSeam(B)) {
		optimum = false;
		costA += 100;
		costB += 100;
	} else if (isSeam(A)) {
		// Building costB on top of costA makes keeping the seam vertex the cheaper way: 1 and 2
		// become 51 and 153.
		optimum = false;
		costA += 50;
		costB = costA + 100 + costB;
	} else if (isSeam(B)) {
		optimum = false;
		costB += 50;
		costA = costB + 100 + costA;
	}

	// Borders, then folds: the same rules on their own flags.
	struct EdgeClass {
		uint32_t vertFlag, crossesFlag;
		bool edgeIs;
	} classes[2] = {{SVERT_ON_BOUNDARY, SEDGE_CROSSES_BOUNDARY, isBoundary}, {SVERT_ON_FOLD, SEDGE_CROSSES_FOLD, isFold}};
	for (const EdgeClass &cl : classes) {
		// Two flagged ends on an edge that is not itself a border or fold mean it cuts across,
		// which blocks it below. A single flagged end must be the one kept. If A alone is on a
		// border and B alone on a fold, the two passes clear okB and then okA, and the edge ends
		// up blocked.
		bool onA = (A->flags & cl.vertFlag) != 0, onB = (B->flags & cl.vertFlag) != 0;
		if ((onA && onB) || cl.edgeIs) {
			optimum = false;
			if (!cl.edgeIs)
				s->flags |= cl.crossesFlag;
			if (tc->keep_borders || (s->flags & cl.crossesFlag)) {
				costA += 1000;
				costB += 1000;
				costO += 1000;
			}
		} else if (onA) {
			optimum = false;
			costB = costA + 1000 + costB;
			okB = okO = false;
		} else if (onB) {
			optimum = false;
			costA = costB + 1000 + costA;
			okA = okO = false;
		}
	}

	bool cornerA = (A->flags & SVERT_IS_CORNER) != 0, cornerB = (B->flags & SVERT_IS_CORNER) != 0;
	if (cornerA && cornerB) {
		costA += 2000;
		costB += 2000;
		costO += 2000;
		okA = okB = okO = false;
	} else if (cornerA) {
		optimum = false;
		costB = costA + 2000 + costB;
		okB = okO = false;
	} else if (cornerB) {
		optimum = false;
		costA = costB + 2000 + costA;
		okA = okO = false;
	}

	if (optimum && costA > costO && costB > costO && okO) {
		s->choice = 0;
		s->cost = costO;
	} else if (costB >= costA && okA) {
		s->choice = 1;
		s->cost = costA;
	} else {
		// Also the fallback when keeping svert1 is cheaper but okA failed, so okB decides whether
		// the edge stays valid.
		s->choice = 2;
		s->cost = costB;
		valid = okB;
	}

	bool blocked = (s->flags & (SEDGE_CROSSES_FOLD | SEDGE_CROSSES_BOUNDARY | SEDGE_JOINS_SEAMS)) || !valid;
	if (tc->keep_borders && (isFold || isBoundary))
		blocked = true;
	if (blocked)
		s->flags |= SEDGE_BLOCKED;
	if (update)
		setBucket(tc, s);
	return sortKey(s);
}

bool wouldDamageTri(ReduceContext *tc, int t, const Vec3 from, const Vec3 to)
{
	const GTriangle *tri = &tc->mesh->tris[t];
	const TriInfo *ti = &tc->triinfos[t];
	Vec3 p[3];
	for (int k = 0; k < 3; k++) {
		int c = tri->idx[k];
		if (c < 0 || c >= tc->mesh->vert_count)
			return true;
		// Corners are matched by exact float equality, so from must be the very position stored in
		// the mesh.
		const float *src = tc->mesh->positions[c];
		if (src[0] == from[0] && src[1] == from[1] && src[2] == from[2])
			src = to;
		copyVec3(src, p[k]);
	}
	if (triPointsDegenerate(p[0], p[1], p[2]))
		return true;
	Vec3 n;
	float a = reduceTriNormalArea(p[0], p[1], p[2], n);
	if (a == 0.0f || a <= 0.001f * ti->area)
		return true;
	// The test against the original normal stops many small turns from adding up; the one against
	// the current normal limits a single step.
	if (dotVec3(n, ti->orig_normal) < 0.25f || dotVec3(n, ti->normal) < 0.25f)
		return true;
	if (tc->terrain && n[1] <= 0.0f)
		return true;
	return false;
}

void setBucket(ReduceContext *tc, SEdge *s)
{
	uint32_t key = sortKey(s);
	int b = getBucketIndex(tc, key);
	bool member = inItsBucket(tc, s);
	// In the same bucket only the key changes. super_edge_costs runs parallel to super_edges and
	// pickNextEdge compares its entries, so the two must stay in step.
	if (member && b == (int)(s->flags & SEDGE_BUCKET_MASK)) {
		tc->edge_buckets[b].super_edge_costs[s->array_index] = key;
		return;
	}
	// Must come before the new bucket bits are written, as the old ones say where the edge is now.
	if (member)
		removeEdgeFromBucket(tc, s);
	if (!HK_CHECK(b < (1 << REDUCE_BUCKET_BITS), "new_bucket_index < (1<<4)", NULL))
		return;
	s->flags = (s->flags & ~(uint32_t)SEDGE_BUCKET_MASK) | (uint32_t)b;
	s->array_index = eaPush(&tc->edge_buckets[b].super_edges, s);
	ea32Push(&tc->edge_buckets[b].super_edge_costs, key);
}

void rebucketEdges(ReduceContext *tc)
{
	tc->min_total = 8e16f;
	for (int i = 0; i < eaSize(&tc->svertinfos); i++)
		if (tc->svertinfos[i]->total < tc->min_total)
			tc->min_total = tc->svertinfos[i]->total;
	tc->total_scale = 1.0f;
	// This is the cost of an edge at the 1e-7 floor with full area weight and the smallest total.
	// Bit patterns of non-negative floats order like the floats themselves, so it can serve as an
	// integer bound.
	float b0 = (float)((double)tc->min_total * 1e-7 * (double)tc->total_scale);
	uint32_t bits;
	memcpy(&bits, &b0, sizeof(bits));
	tc->bucket0_max = bits & 0x7FFFFFFFu;
	tc->bucket_min = 0x80000000u;
	uint32_t max_key = 1;
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		ReduceEdgeBucket *bucket = &tc->edge_buckets[b];
		int n = eaSize(&bucket->super_edges);
		if (!n)
			continue;
		// Sorting moves the edges but not their keys or array_index; the last loop repairs both.
		// The highest unblocked key is now found from the front, the lowest from the back.
		qsortG(bucket->super_edges, (uint32_t)n, sizeof(SEdge *), compareForRebucket);
		for (int j = 0; j < n; j++) {
			uint32_t key = sortKey(bucket->super_edges[j]);
			if (key < 0x80000000u) {
				if (key > max_key)
					max_key = key;
				break;
			}
		}
		for (int j = n - 1; j >= 0; j--) {
			uint32_t key = sortKey(bucket->super_edges[j]);
			if (key) {
				if (key < tc->bucket_min)
					tc->bucket_min = key;
				break;
			}
		}
	}
	if (tc->bucket_min == 0x80000000u || max_key < tc->bucket_min)
		tc->bucket_min = 0;
	// Spreads the unblocked keys over 14 buckets: 1000 to 15000 gives a width of 1000. Equal keys
	// would give 0, so the width is raised to 1.
	tc->bucket_width = (max_key - tc->bucket_min) / 14;
	if (tc->bucket_width < 1)
		tc->bucket_width = 1;
	for (int b = 0; b < REDUCE_BUCKET_COUNT; b++) {
		ReduceEdgeBucket *bucket = &tc->edge_buckets[b];
		// Walks backwards because setBucket may take the edge out of this list. array_index must
		// be set first, or setBucket would not recognise the edge as a member and would file it a
		// second time.
		for (int j = eaSize(&bucket->super_edges) - 1; j >= 0; j--) {
			if (j >= eaSize(&bucket->super_edges))
				continue;
			SEdge *s = bucket->super_edges[j];
			s->array_index = j;
			setBucket(tc, s);
		}
	}
}

SEdge *pickNextEdge(ReduceContext *tc)
{
	tc->pick_count++;
	SEdge *result = NULL;
	int resultBucket = -1, n = 0;
	for (int b = 0; b < REDUCE_BUCKET_COUNT - 1; b++) {
		ReduceEdgeBucket *bucket = &tc->edge_buckets[b];
		int size = eaSize(&bucket->super_edges);
		// Counting goes on after a result is found, since the limits below need the total of all
		// these buckets.
		n += size;
		if (result || !size)
			continue;
		resultBucket = b;
		if (b == 0) {
			result = bucket->super_edges[0];
			continue;
		}
		int best = 0;
		for (int i = 1; i < size; i++)
			if (bucket->super_edge_costs[i] < bucket->super_edge_costs[best])
				best = i;
		result = bucket->super_edges[best];
	}
	if (n < 4)
		return NULL;
	if (result && resultBucket >= 1) {
		bool crowded = false;
		// With 80 edges, a bucket holding more than 10 is crowded.
		for (int b = 1; b < REDUCE_BUCKET_COUNT - 1 && !crowded; b++)
			crowded = eaSize(&tc->edge_buckets[b].super_edges) > n / 8;
		if (crowded) {
			bool skip = tc->last_rebucket_pick == tc->pick_count - 1;
			// Set on a skipped rebucketing too, so in a run of crowded picks 5, 6 and 7 only pick
			// 5 rebuckets.
			tc->last_rebucket_pick = tc->pick_count;
			if (!skip)
				rebucketEdges(tc);
		}
	}
	// The edge is returned still filed in its bucket; picking does not remove it.
	return result;
}
