// The math core beside glm (Debian's header-only libglm-dev, the same
// compiler flags): Mat4 products, the 4x4 inverse, rotation matrix to
// quaternion, quaternion rotation of a vector and the box transform. Each
// benchmark runs over the same 256 inputs per iteration; the glm side is
// inlined into the loop, ours is a call into the library.
#include <benchmark/benchmark.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#pragma push_macro("_WIN32")
#undef _WIN32
#include <glm/glm.hpp>
#include <glm/gtc/quaternion.hpp>
#pragma pop_macro("_WIN32")

#include "lanemath.h"
#include "quat.h"
#include "rotation.h"
#include "vecmath.h"

namespace {

constexpr int kCount = 256;

// Gives each index n a block of 32 floats. Frames reads slots 0-2 as angles, 3-5 as translation,
// 8-23 as a full 4x4 matrix and 24-26 as a vector; the box benchmarks take 27-29 as the centre. A
// new use should pick free slots, or its values will be tied to another input.
struct Inputs {
	std::vector<float> f;
	Inputs()
	{
		uint32_t s = 12345;
		f.resize(kCount * 32);
		for (float &x : f) {
			s = s * 1664525u + 1013904223u;
			// The top 24 bits of s fit a float exactly and are scaled to 0 up to just under 1, so
			// x lies from -2 to just under 2. For example, 8388608 / 16777216 = 0.5 gives x = 0.
			x = -2.0f + 4.0f * (float)(s >> 8) * (1.0f / 16777216.0f);
		}
	}
	const float *at(int i) const { return &f[i * 32]; }
};

const Inputs &inputs()
{
	static Inputs in;
	return in;
}

// Rigid transforms (rotation from angles, translation) in both layouts.
struct Frames {
	// The vectors run in parallel: index n means the same transform, rotation or vector in both
	// libraries' types.
	std::vector<Mat4> ours;
	std::vector<glm::mat4> theirs;
	std::vector<Mat44> ours44;
	std::vector<Mat3> rot;
	std::vector<glm::mat3> rotG;
	std::vector<Quat> quats;
	std::vector<glm::quat> quatsG;
	std::vector<Vec3> vecs;
	std::vector<glm::vec3> vecsG;
	Frames() : ours(kCount), theirs(kCount), ours44(kCount), rot(kCount), rotG(kCount), quats(kCount), quatsG(kCount), vecs(kCount), vecsG(kCount)
	{
		for (int n = 0; n < kCount; n++) {
			const float *r = inputs().at(n);
			// The first angle runs from -2 to 2 and the other two from -3 to 3.
			Vec3 pyr = {r[0], r[1] * 1.5f, r[2] * 1.5f};
			createMat3FromPYR(ours[n], pyr);
			setVec3(ours[n][3], r[3] * 10, r[4] * 10, r[5] * 10);
			// glm is column-major with column vectors: column j of glm = row j of ours.
			glm::mat4 g(1.0f);
			// Copies three components of each of the four rows. The fourth component of each glm
			// column keeps its identity value, so the translation column ends in 1 and the others
			// in 0.
			for (int i = 0; i < 4; i++)
				for (int j = 0; j < 3; j++)
					g[i][j] = ours[n][i][j];
			theirs[n] = g;
			// Takes all 16 entries from slots 8 to 23 (i = 3, j = 3 reads r[23]), so this matrix
			// is not a rigid transform and the inverse is measured on the general case.
			for (int i = 0; i < 4; i++)
				for (int j = 0; j < 4; j++)
					ours44[n][i][j] = r[8 + i * 4 + j];
			copyMat3(ours[n], rot[n]);
			glm::mat3 g3;
			for (int i = 0; i < 3; i++)
				for (int j = 0; j < 3; j++)
					g3[i][j] = rot[n][i][j];
			rotG[n] = g3;
			// Each library derives the quaternion from its own form of the same rotation, so the
			// rotate benchmarks feed each one a value in its own convention.
			mat3ToQuat(rot[n], quats[n]);
			quatsG[n] = glm::quat_cast(g3);
			setVec3(vecs[n], r[24], r[25], r[26]);
			vecsG[n] = glm::vec3(r[24], r[25], r[26]);
		}
	}
};

// The first call fills the frames, and inputs() with them, before any timed loop starts.
const Frames &frames()
{
	static Frames f;
	return f;
}

// Keeps the indices as they are, so a row of ours becomes a glm column and glm sees the transpose.
// The inverse of a transpose is the transpose of the inverse, so both sides solve the same
// problem.
glm::mat4 glmOf(const Mat44 m)
{
	glm::mat4 g;
	for (int i = 0; i < 4; i++)
		for (int j = 0; j < 4; j++)
			g[i][j] = m[i][j];
	return g;
}

void BM_MulMat4_Ours(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<Mat4> out(kCount);
	for (auto _ : state) {
		// Multiplies each frame by its neighbour; the modulo pairs the last one, 255, with 0.
		for (int n = 0; n < kCount; n++)
			mulMat4(f.ours[n], f.ours[(n + 1) % kCount], out[n]);
		// Lets the output buffer's address escape, and ClobberMemory then makes the compiler treat
		// its contents as read. Without the pair the stores, and with them the products, could be
		// optimised away.
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_MulMat4_Glm(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<glm::mat4> out(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			out[n] = f.theirs[n] * f.theirs[(n + 1) % kCount];
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_InvertMat44_Ours(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<Mat44> out(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			invertMat44(f.ours44[n], out[n]);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_InvertMat44_Glm(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<glm::mat4> in(kCount), out(kCount);
	// Converted ahead of the loop, so just the inverse is timed.
	for (int n = 0; n < kCount; n++)
		in[n] = glmOf(f.ours44[n]);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			out[n] = glm::inverse(in[n]);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Mat3ToQuat_Ours(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<Quat> out(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			mat3ToQuat(f.rot[n], out[n]);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_Mat3ToQuat_Glm(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<glm::quat> out(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			out[n] = glm::quat_cast(f.rotG[n]);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_QuatRotateVec3_Ours(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<Vec3> out(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			quatRotateVec3(f.quats[n], f.vecs[n], out[n]);
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_QuatRotateVec3_Glm(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<glm::vec3> out(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			out[n] = f.quatsG[n] * f.vecsG[n];
		benchmark::DoNotOptimize(out.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

void BM_TransformBox_Ours(benchmark::State &state)
{
	// Called once before the loop, so its cost stays out of the timing.
	initBoxCornerMasks();
	const Frames &f = frames();
	std::vector<Vec3> lo(kCount), hi(kCount);
	for (int n = 0; n < kCount; n++) {
		const float *r = inputs().at(n);
		// The centre lies between -2 and 2 and the half-size is 3, so lo stays below -1 and hi is
		// at least 1: the box is never empty or inverted.
		setVec3(lo[n], r[27] - 3, r[28] - 3, r[29] - 3);
		setVec3(hi[n], r[27] + 3, r[28] + 3, r[29] + 3);
	}
	std::vector<Vec3> outMin(kCount), outMax(kCount);
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++)
			transformBoxByMat4(f.ours[n], lo[n], hi[n], outMin[n], outMax[n]);
		benchmark::DoNotOptimize(outMin.data());
		benchmark::DoNotOptimize(outMax.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

// glm has no box transform: the plain form, eight corners through m·p.
void BM_TransformBox_Glm(benchmark::State &state)
{
	const Frames &f = frames();
	std::vector<glm::vec3> lo(kCount), hi(kCount), outMin(kCount), outMax(kCount);
	for (int n = 0; n < kCount; n++) {
		const float *r = inputs().at(n);
		lo[n] = glm::vec3(r[27] - 3, r[28] - 3, r[29] - 3);
		hi[n] = glm::vec3(r[27] + 3, r[28] + 3, r[29] + 3);
	}
	for (auto _ : state) {
		for (int n = 0; n < kCount; n++) {
			// Starts inverted, so the first corner replaces both bounds. The corners stay within a
			// few tens of units, far inside these limits.
			glm::vec3 mn(8e16f), mx(-8e16f);
			for (int i = 0; i < 8; i++) {
				// Bits 0, 1 and 2 of i choose hi or lo for x, y and z, so 0 to 7 visits each
				// corner once: i = 5 gives hi.x, lo.y, hi.z. The final 1 makes the translation
				// count.
				glm::vec4 p((i & 1) ? hi[n].x : lo[n].x, (i & 2) ? hi[n].y : lo[n].y, (i & 4) ? hi[n].z : lo[n].z, 1.0f);
				glm::vec3 c = glm::vec3(f.theirs[n] * p);
				mn = glm::min(mn, c);
				mx = glm::max(mx, c);
			}
			outMin[n] = mn;
			outMax[n] = mx;
		}
		benchmark::DoNotOptimize(outMin.data());
		benchmark::DoNotOptimize(outMax.data());
		benchmark::ClobberMemory();
	}
	state.SetItemsProcessed(state.iterations() * kCount);
}

} // namespace

// Registered in pairs, ours and then glm, so each comparison sits on adjacent lines of the report.
BENCHMARK(BM_MulMat4_Ours);
BENCHMARK(BM_MulMat4_Glm);
BENCHMARK(BM_InvertMat44_Ours);
BENCHMARK(BM_InvertMat44_Glm);
BENCHMARK(BM_Mat3ToQuat_Ours);
BENCHMARK(BM_Mat3ToQuat_Glm);
BENCHMARK(BM_QuatRotateVec3_Ours);
BENCHMARK(BM_QuatRotateVec3_Glm);
BENCHMARK(BM_TransformBox_Ours);
BENCHMARK(BM_TransformBox_Glm);

BENCHMARK_MAIN();
