// Orientation frames and rotations (see rotation.h).
#include "rotation.h"

#include <math.h>

#include "quat.h"

// Builds and turns orientation frames whose rows are the X, Y and Z axes, and converts between
// directions, angles and frames. The rotateMat3World functions change the components inside each
// row, turning the frame about the fixed axes, while pitchMat3, yawMat3 and rollMat3 mix whole
// rows and so turn it about its own. The createMat3 functions fix one row from the input and
// complete the others with cross products, whose operand order decides the handedness.
// Interpolation between frames goes through quaternions.
void rotateMat3WorldX(float angle, Mat3 m)
{
	float s, c;
	sinCos(angle, &s, &c);
	for (int i = 0; i < 3; i++) {
		float y = m[i][1], z = m[i][2];
		m[i][1] = y * c - z * s;
		m[i][2] = z * c + y * s;
	}
}

void rotateMat3WorldY(float angle, Mat3 m)
{
	float s, c;
	sinCos(angle, &s, &c);
	for (int i = 0; i < 3; i++) {
		float x = m[i][0], z = m[i][2];
		m[i][0] = x * c - z * s;
		m[i][2] = z * c + x * s;
	}
}

void rotateMat3WorldZ(float angle, Mat3 m)
{
	float s, c;
	sinCos(angle, &s, &c);
	for (int i = 0; i < 3; i++) {
		float x = m[i][0], y = m[i][1];
		m[i][0] = x * c - y * s;
		m[i][1] = y * c + x * s;
	}
}

// Rows a' = a·c - b·s, b' = b·c + a·s.
static void turnRows(float angle, Vec3 a, Vec3 b)
{
	float s, c;
	sinCos(angle, &s, &c);
	for (int j = 0; j < 3; j++) {
		// Both old values are kept, since b's new value needs the a that the next line overwrites.
		// At 90° a becomes -b and b becomes the old a.
		float x = a[j], y = b[j];
		a[j] = x * c - y * s;
		b[j] = y * c + x * s;
	}
}

void pitchMat3(float angle, Mat3 m)
{
	turnRows(angle, m[1], m[2]);
}

void yawMat3(float angle, Mat3 m)
{
	turnRows(angle, m[0], m[2]);
}

void rollMat3(float angle, Mat3 m)
{
	turnRows(angle, m[0], m[1]);
}

void rotateMat3ByPYR(const Vec3 pyr, Mat3 m)
{
	// Yaw, then pitch, then roll, each about the axes as the previous turn left them; another
	// order gives a different orientation.
	if (pyr[1] != 0.0f)
		yawMat3(pyr[1], m);
	if (pyr[0] != 0.0f)
		pitchMat3(pyr[0], m);
	if (pyr[2] != 0.0f)
		rollMat3(pyr[2], m);
}

void createMat3FromUp(const Vec3 v, Mat3 m)
{
	// Copied as it is, so v must already have unit length.
	copyVec3(v, m[1]);
	if (v[0] == 1.0f)
		setVec3(m[0], 0.0f, 0.0f, 1.0f);
	else
		setVec3(m[0], 1.0f, 0.0f, 0.0f);
	crossVec3(m[0], m[1], m[2]);
	normalizeVec3(m[2]);
	// The first row 0 was only a helper for finding row 2 and need not be perpendicular to v, so
	// it is rebuilt here.
	crossVec3(m[1], m[2], m[0]);
}

void createMat3FromDir(Mat3 m, const Vec3 dir)
{
	Vec3 d;
	copyVec3(dir, d);
	normalizeVec3(d);
	// Close to vertical, the horizontal part of d is too short to give a reliable side axis, so
	// fixed frames are used: a pitch of ±90° with no yaw.
	if (d[1] >= 0.999999f) {
		setVec3(m[0], 1.0f, 0.0f, 0.0f);
		setVec3(m[1], 0.0f, 0.0f, -1.0f);
		setVec3(m[2], 0.0f, 1.0f, 0.0f);
	} else if (d[1] <= -0.999999f) {
		setVec3(m[0], 1.0f, 0.0f, 0.0f);
		setVec3(m[1], 0.0f, 0.0f, 1.0f);
		setVec3(m[2], 0.0f, -1.0f, 0.0f);
	} else {
		// The cross product of world Y and d. It is horizontal, so the frame has no roll.
		setVec3(m[0], d[2], 0.0f, -d[0]);
		normalizeVec3(m[0]);
		copyVec3(d, m[2]);
		crossVec3(m[2], m[0], m[1]);
		normalizeVec3(m[1]);
	}
}

void createMat3FromDirOrIdentity(const Vec3 dir, Mat3 m)
{
	if (dir[0] == 0.0f && dir[1] == 0.0f && dir[2] == 0.0f) {
		identityMat3(m);
		return;
	}
	copyVec3(dir, m[2]);
	normalizeVec3(m[2]);
	setVec3(m[0], m[2][2], 0.0f, -m[2][0]);
	normalizeVec3(m[0]);
	crossVec3(m[2], m[0], m[1]);
	normalizeVec3(m[1]);
}

void createMat3FromDirYUp(const Vec3 dir, Mat3 m)
{
	// Not normalised here: dir must have unit length, or rows 1 and 2 carry its scale.
	copyVec3(dir, m[2]);
	setVec3(m[0], dir[2], 0.0f, -dir[0]);
	// A vertical dir leaves nothing to normalise, so X serves as the side axis; dir (0, 1, 0) then
	// gives row 1 = (0, 0, -1).
	if (lengthSquaredVec3(m[0]) > HK_NORMALIZE_MIN)
		normalizeVec3(m[0]);
	else
		setVec3(m[0], 1.0f, 0.0f, 0.0f);
	crossVec3(m[2], m[0], m[1]);
}

void createMat3FromUpAndHint(Mat3 m, const Vec3 up, const Vec3 hint)
{
	// up is kept exactly and must have unit length; hint only chooses the turn about it and must
	// not be parallel to it.
	copyVec3(up, m[1]);
	crossVec3(up, hint, m[0]);
	normalizeVec3(m[0]);
	crossVec3(m[0], m[1], m[2]);
	normalizeVec3(m[2]);
}

void createMat3FromDirAndUp(Mat3 m, const Vec3 dir, const Vec3 up)
{
	Vec3 u;
	copyVec3(dir, m[2]);
	normalizeVec3(m[2]);
	copyVec3(up, u);
	normalizeVec3(u);
	// dir is kept and up only guides: row 1 is rebuilt perpendicular to dir. The two must not be
	// parallel, or the cross product vanishes.
	crossVec3(u, m[2], m[0]);
	normalizeVec3(m[0]);
	crossVec3(m[2], m[0], m[1]);
	normalizeVec3(m[1]);
}

void createMat3FromDirPY(const Vec3 dir, Mat3 m)
{
	Vec3 pyr;
	getVec3YawPitch(dir, &pyr[1], &pyr[0]);
	pyr[2] = 0.0f;
	createMat3FromPYR(m, pyr);
}

void getVec3YawPitch(const Vec3 v, float *yaw, float *pitch)
{
	if (yaw)
		*yaw = atan2f(v[0], v[2]);
	// Measured against the horizontal length, so it stays within ±90° and v need not be
	// normalised: (0, 1, 1) gives 45°.
	if (pitch)
		*pitch = atan2f(v[1], sqrtf(v[2] * v[2] + v[0] * v[0]));
}

// Only the horizontal part is reversed, so (0, 1, 1) still has a pitch of 45°. Both pointers are
// required.
void getVec3YawPitchReversed(const Vec3 v, float *yaw, float *pitch)
{
	*yaw = atan2f(-v[0], -v[2]);
	*pitch = atan2f(v[1], sqrtf(v[2] * v[2] + v[0] * v[0]));
}

void getVec3XAxisAngles(const Vec3 v, float *a, float *b)
{
	if (a)
		*a = atan2f(v[1], v[2]);
	if (b)
		*b = atan2f(v[0], sqrtf(v[1] * v[1] + v[2] * v[2]));
}

void getVec3PYR(Vec3 out, const Vec3 dir)
{
	Mat3 m;
	createMat3FromDir(m, dir);
	getMat3PYR(m, out);
}

void sphericalToVec3(Vec3 out, float a, float b, float r)
{
	float sa, ca, sb, cb;
	sinCos(a, &sa, &ca);
	sinCos(b, &sb, &cb);
	// a turns about Y from +Z towards +X, and b is measured from +Y: b = 0 gives (0, r, 0), and a
	// = b = 90° gives (r, 0, 0).
	out[0] = sa * r * sb;
	out[1] = cb * r;
	out[2] = ca * r * sb;
}

void rotateVec3AroundAxisCosSin(float c, float s, const Vec3 axis, const Vec3 v, Vec3 out)
{
	float kv = dotVec3(axis, v);
	Vec3 kxv;
	crossVec3(axis, v, kxv);
	for (int i = 0; i < 3; i++) {
		// The part of v along the axis stays and only the rest turns. This holds for a unit axis.
		float along = kv * axis[i];
		out[i] = (v[i] - along) * c + kxv[i] * s + along;
	}
}

void rotateVec3AroundAxis(float angle, const Vec3 axis, const Vec3 v, Vec3 out)
{
	float s, c;
	sinCos(angle, &s, &c);
	rotateVec3AroundAxisCosSin(c, s, axis, v, out);
}

void slerpUnitVec3(const Vec3 a, const Vec3 b, float t, Vec3 out)
{
	float d = dotVec3(a, b);
	// Handles equal vectors, whose cross product gives no axis, and dot products rounded above 1,
	// which acosf rejects.
	if (d >= 1.0f) {
		copyVec3(b, out);
		return;
	}
	Vec3 axis;
	float angle;
	if (d <= -1.0f) {
		// Opposite vectors fit any perpendicular axis. The first choice shrinks to nothing as a
		// nears ±Y, hence the second. For a = (1, 0, 0) the path runs through +Y.
		if (fabs((double)a[1]) < 0.99)
			setVec3(axis, -a[2], 0.0f, a[0]);
		else
			setVec3(axis, 0.0f, a[2], -a[1]);
		angle = HK_PI;
	} else {
		crossVec3(a, b, axis);
		angle = acosf(d);
	}
	normalizeVec3(axis);
	float s, c;
	sinCos(angle * t, &s, &c);
	Vec3 perp;
	crossVec3(axis, a, perp);
	for (int i = 0; i < 3; i++)
		out[i] = s * perp[i] + c * a[i];
}

static inline float acosClamped(float x)
{
	// Rounding can push the cosine of parallel vectors just past ±1, where acosf returns NaN.
	if (x > 1.0f)
		x = 1.0f;
	else if (x < -1.0f)
		x = -1.0f;
	return acosf(x);
}

float angleBetweenUnitVec3(const Vec3 a, const Vec3 b)
{
	return acosClamped(dotVec3(a, b));
}

float angleBetweenVec3(const Vec3 a, const Vec3 b)
{
	float n = lengthVec3(a) * lengthVec3(b);
	if (n == 0.0f)
		return 0.0f;
	return acosClamped(dotVec3(a, b) / n);
}

int sameOrientationMat3(const Mat3 m0, const Mat3 m1, float tol)
{
	Vec3 p0, p1;
	getMat3PYR(m0, p0);
	getMat3PYR(m1, p1);
	// The three angle differences count together: 0.03 and 0.04 make 0.05.
	return tol * tol >= distanceSquaredVec3(p0, p1);
}

int sameMat4Within(const Mat4 m0, const Mat4 m1, float angleTol, float posTol)
{
	if (distanceSquaredVec3(m0[3], m1[3]) > posTol * posTol)
		return 0;
	return sameOrientationMat3(m0, m1, angleTol);
}

void interpMat3(float t, const Mat3 m0, const Mat3 m1, Mat3 out)
{
	Quat q0, q1, q;
	// Blending the matrices element by element would shorten and skew the axes.
	mat3ToQuat(m0, q0);
	mat3ToQuat(m1, q1);
	nlerpQuat(t, q0, q1, q);
	quatToMat3(q, out);
}

void interpMat4(float t, const Mat4 m0, const Mat4 m1, Mat4 out)
{
	// Fills rows 0 to 2 only; the position in row 3 is blended linearly below.
	interpMat3(t, m0, m1, out);
	float u = 1.0f - t;
	for (int i = 0; i < 3; i++)
		out[3][i] = m0[3][i] * u + m1[3][i] * t;
}
