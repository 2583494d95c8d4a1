// RGB, HSV, HSL and HWB conversions, HSV operations and the sRGB transfer.
#include "colorspace.h"

#include <math.h>

namespace {

// Converts colours between RGB, HSV, HSL and HWB, and adjusts or mixes them in those forms. Hues
// are in degrees, and hsvToRgb and hwbToRgb split them into sixty-degree sectors. The RGB
// conversions work on absolute components and carry one overall sign in the value or blackness.
// Mixing, hue shifting and HSV adjustment go through rgbToHsv and hsvToRgb, while hsvToLinearRgb
// adds the sRGB transfer. A false return from a conversion marks a grey or an unusable hue, with
// the output still written.
const float kInv60 = 1.0f / 60.0f; // the single-precision 0.016666668
const float kNoHueMultiply = -1.0f / 60.0f;

// Unlike a test for v < 0, this also sees -0.0, which rgbToHwb produces for a negative colour
// whose largest component is 1.
inline bool negativeSign(float v) { return signbit(v) != 0; }

inline float clamp01(float v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

// Degrees into 0..360 by whole turns; far-off or infinite hues are reduced
// by fmod first so the turns end.
float wrapHue(float h)
{
	if (!(fabsf(h) < 3600.0f))
		h = fmodf(h, 360.0f);
	// The order matters: a tiny negative hue plus 360 can round to exactly 360, which the second
	// loop brings to 0. The result is below 360, and a NaN passes through unchanged.
	while (h < 0.0f)
		h += 360.0f;
	while (h >= 360.0f)
		h -= 360.0f;
	return h;
}

// The hue of absolute components r, g, b with minimum x and maximum v (v > x).
float hueOf(float r, float g, float b, float x, float v)
{
	// The smallest component selects the third of the circle: blue gives the range around 60
	// degrees, red around 180 and green around 300. Pure red has g == x, f = -1 and i = 5, so its
	// hue is 360 and not 0.
	float f = r == x ? g - b : g == x ? b - r : r - g;
	float i = r == x ? 3.0f : g == x ? 5.0f : 1.0f;
	return (i - f / (v - x)) * 60.0f;
}

void setNegated(Vec3 out, float a, float b, float c, bool negate)
{
	out[0] = negate ? -a : a;
	out[1] = negate ? -b : b;
	out[2] = negate ? -c : c;
}

// clang-format off
const float kSrgbToLinear[256] = {
	0.0f, 0.000304f, 0.000607f, 0.000911f, 0.001214f, 0.001518f, 0.001821f, 0.002125f,
	0.002428f, 0.002732f, 0.003035f, 0.003347f, 0.003677f, 0.004025f, 0.004391f, 0.004777f,
	0.005182f, 0.005605f, 0.006049f, 0.006512f, 0.006995f, 0.007499f, 0.008023f, 0.008568f,
	0.009134f, 0.009721f, 0.01033f, 0.01096f, 0.011612f, 0.012286f, 0.012983f, 0.013702f,
	0.014444f, 0.015209f, 0.015996f, 0.016807f, 0.017642f, 0.0185f, 0.019382f, 0.020289f,
	0.021219f, 0.022174f, 0.023153f, 0.024158f, 0.025187f, 0.026241f, 0.027321f, 0.028426f,
	0.029557f, 0.030713f, 0.031896f, 0.033105f, 0.03434f, 0.035601f, 0.036889f, 0.038204f,
	0.039546f, 0.040915f, 0.042311f, 0.043735f, 0.045186f, 0.046665f, 0.048172f, 0.049707f,
	0.051269f, 0.052861f, 0.05448f, 0.056128f, 0.057805f, 0.059511f, 0.061246f, 0.06301f,
	0.064803f, 0.066626f, 0.068478f, 0.07036f, 0.072272f, 0.074214f, 0.076185f, 0.078187f,
	0.08022f, 0.082283f, 0.084376f, 0.0865f, 0.088656f, 0.090842f, 0.093059f, 0.095307f,
	0.097587f, 0.099899f, 0.102242f, 0.104616f, 0.107023f, 0.109462f, 0.111932f, 0.114435f,
	0.116971f, 0.119538f, 0.122139f, 0.124772f, 0.127438f, 0.130136f, 0.132868f, 0.135633f,
	0.138432f, 0.141263f, 0.144128f, 0.147027f, 0.14996f, 0.152926f, 0.155926f, 0.158961f,
	0.162029f, 0.165132f, 0.168269f, 0.171441f, 0.174647f, 0.177888f, 0.181164f, 0.184475f,
	0.187821f, 0.191202f, 0.194618f, 0.198069f, 0.201556f, 0.205079f, 0.208637f, 0.212231f,
	0.215861f, 0.219526f, 0.223228f, 0.226966f, 0.23074f, 0.234551f, 0.238398f, 0.242281f,
	0.246201f, 0.250158f, 0.254152f, 0.258183f, 0.262251f, 0.266356f, 0.270498f, 0.274677f,
	0.278894f, 0.283149f, 0.287441f, 0.291771f, 0.296138f, 0.300544f, 0.304987f, 0.309469f,
	0.313989f, 0.318547f, 0.323143f, 0.327778f, 0.332452f, 0.337164f, 0.341914f, 0.346704f,
	0.351533f, 0.3564f, 0.361307f, 0.366253f, 0.371238f, 0.376262f, 0.381326f, 0.386429f,
	0.391572f, 0.396755f, 0.401978f, 0.40724f, 0.412543f, 0.417885f, 0.423268f, 0.42869f,
	0.434154f, 0.439657f, 0.445201f, 0.450786f, 0.456411f, 0.462077f, 0.467784f, 0.473531f,
	0.47932f, 0.48515f, 0.491021f, 0.496933f, 0.502886f, 0.508881f, 0.514918f, 0.520996f,
	0.527115f, 0.533276f, 0.539479f, 0.545724f, 0.552011f, 0.55834f, 0.564712f, 0.571125f,
	0.57758f, 0.584078f, 0.590619f, 0.597202f, 0.603827f, 0.610496f, 0.617207f, 0.62396f,
	0.630757f, 0.637597f, 0.64448f, 0.651406f, 0.658375f, 0.665387f, 0.672443f, 0.679542f,
	0.686685f, 0.693872f, 0.701102f, 0.708376f, 0.715694f, 0.723055f, 0.730461f, 0.73791f,
	0.745404f, 0.752942f, 0.760525f, 0.768151f, 0.775822f, 0.783538f, 0.791298f, 0.799103f,
	0.806952f, 0.814847f, 0.822786f, 0.83077f, 0.838799f, 0.846873f, 0.854993f, 0.863157f,
	0.871367f, 0.879622f, 0.887923f, 0.896269f, 0.904661f, 0.913099f, 0.921582f, 0.930111f,
	0.938686f, 0.947307f, 0.955973f, 0.964686f, 0.973445f, 0.982251f, 0.991102f, 1.0f,
};
// clang-format on

} // namespace

bool rgbToHsv(const Vec3 rgb, Vec3 hsv)
{
	float r = fabsf(rgb[0]), g = fabsf(rgb[1]), b = fabsf(rgb[2]);
	// The sign of the sum stands for the whole colour, so components of mixed sign do not survive
	// a round trip.
	bool negative = rgb[0] + rgb[1] + rgb[2] < 0.0f;
	float x = fminf(r, fminf(g, b));
	float v = fmaxf(r, fmaxf(g, b));
	if (v == x) {
		hsv[0] = 0.0f;
		hsv[1] = 0.0f;
		hsv[2] = negative ? -v : v;
		return false;
	}
	hsv[0] = hueOf(r, g, b, x, v);
	// v is above 0 here, because both extremes come from absolute values and v differs from x.
	hsv[1] = (v - x) / v;
	hsv[2] = negative ? -v : v;
	return true;
}

bool hsvToRgb(const Vec3 hsv, Vec3 rgb)
{
	float h = hsv[0] * kInv60, s = hsv[1];
	float v = fabsf(hsv[2]);
	bool negate = negativeSign(hsv[2]);
	if (h == -1.0f * kInv60) {
		setNegated(rgb, v, v, v, negate);
		return false;
	}
	float fl = floorf(h);
	// Written as a negated range test so that a NaN hue also lands here and gives grey. Sector 6
	// is allowed because rgbToHsv returns 360 for pure red; it shares the case of sector 0.
	if (!(fl >= 0.0f && fl <= 6.0f)) {
		setNegated(rgb, v, v, v, negate);
		return false;
	}
	int i = (int)fl;
	float f = h - fl;
	// n has to rise through even sectors and fall through odd ones, so f is flipped for the even
	// ones. Hue 30 with s = v = 1 gives i = 0 and f = 0.5, hence n = 0.5, m = 0 and the colour (1,
	// 0.5, 0).
	if (!(i & 1))
		f = 1.0f - f;
	float m = (1.0f - s) * v;
	float n = (1.0f - s * f) * v;
	switch (i) {
	case 0:
	case 6: setNegated(rgb, v, n, m, negate); break;
	case 1: setNegated(rgb, n, v, m, negate); break;
	case 2: setNegated(rgb, m, v, n, negate); break;
	case 3: setNegated(rgb, m, n, v, negate); break;
	case 4: setNegated(rgb, n, m, v, negate); break;
	default: setNegated(rgb, v, m, n, negate); break;
	}
	return true;
}

void lerpColorHsv(const Vec3 a, const Vec3 b, float t, Vec3 out)
{
	t = clamp01(t);
	Vec3 ra, rb, mix;
	hsvToRgb(a, ra);
	hsvToRgb(b, rb);
	// The blend itself is done in RGB, so hues are not interpolated around the circle. out is
	// written only after both inputs are read and may share storage with either.
	for (int i = 0; i < 3; i++)
		mix[i] = ra[i] * (1.0f - t) + rb[i] * t;
	rgbToHsv(mix, out);
	out[1] = clamp01(out[1]);
	if (out[2] < 0.0f)
		out[2] = 0.0f;
}

bool rgbToHwb(const Vec3 rgb, Vec3 hwb)
{
	float r = fabsf(rgb[0]), g = fabsf(rgb[1]), b = fabsf(rgb[2]);
	bool negative = rgb[0] + rgb[1] + rgb[2] < 0.0f;
	float w = fminf(r, fminf(g, b));
	float v = fmaxf(r, fmaxf(g, b));
	float black = 1.0f - v;
	hwb[1] = w;
	hwb[2] = negative ? -black : black;
	if (v == w) {
		// Grey is marked with hue -1, where rgbToHsv uses 0. hwbToRgb recognises the mark by
		// applying the same multiplication to both sides of its comparison.
		hwb[0] = -1.0f;
		return false;
	}
	hwb[0] = hueOf(r, g, b, w, v);
	return true;
}

bool hwbToRgb(const Vec3 hwb, Vec3 rgb)
{
	float h = hwb[0] * kInv60, w = hwb[1];
	float v = 1.0f - fabsf(hwb[2]);
	bool negate = negativeSign(hwb[2]);
	if (h == -1.0f * kInv60) {
		setNegated(rgb, v, v, v, negate);
		return false;
	}
	float fl = floorf(h);
	if (!(fl >= 0.0f && fl <= 6.0f)) {
		setNegated(rgb, v, v, v, negate);
		return false;
	}
	int i = (int)fl;
	float f = h - fl;
	// The flip is on odd sectors, the reverse of hsvToRgb, because n grows with f here. Hue 90
	// with w = 0.2 and v = 0.8 gives f = 0.5 and n = 0.5, so the colour is (0.5, 0.8, 0.2).
	if (i & 1)
		f = 1.0f - f;
	float n = w + f * (v - w);
	switch (i) {
	case 0:
	case 6: setNegated(rgb, v, n, w, negate); break;
	case 1: setNegated(rgb, n, v, w, negate); break;
	case 2: setNegated(rgb, w, v, n, negate); break;
	case 3: setNegated(rgb, w, n, v, negate); break;
	case 4: setNegated(rgb, n, w, v, negate); break;
	default: setNegated(rgb, v, w, n, negate); break;
	}
	return true;
}

void hsvToHsl(const Vec3 hsv, Vec3 hsl)
{
	float s = hsv[1], v = hsv[2];
	float l2 = (2.0f - s) * v;
	float sat;
	// l2 is twice the lightness. At 2 and at 0 the divisor below would be 0, so white and black
	// get fixed saturations. For s = 0.5 and v = 0.8, l2 is 1.2, the saturation 0.4 / 0.8 = 0.5
	// and the lightness 0.6.
	if (l2 == 2.0f)
		sat = 0.0f;
	else if (l2 == 0.0f)
		sat = 1.0f;
	else
		sat = s * v / (l2 <= 1.0f ? l2 : 2.0f - l2);
	hsl[0] = hsv[0];
	hsl[1] = sat;
	hsl[2] = l2 / 2.0f;
}

void hslToHsv(const Vec3 hsl, Vec3 hsv, float mode)
{
	float h = hsl[0], s = hsl[1], l = hsl[2];
	float l2 = 2.0f * l;
	float t = s * (l2 <= 1.0f ? l2 : 2.0f - l2);
	float v2 = t + l2;
	float sat, v = v2 / 2.0f;
	if (mode == 1.0f) {
		if (v2 == 0.0f) {
			sat = 0.0f;
		} else {
			sat = 2.0f * t / v2;
			// A saturation outside 0..1 falls back to a grey with the lightness as its value.
			if (sat < 0.0f || sat > 1.0f) {
				v = l;
				sat = 0.0f;
			}
		}
	} else {
		if (v2 == 0.0f) {
			sat = s;
		} else {
			sat = 2.0f * t / v2;
			if (sat != s) {
				float d = sat - s;
				v = ((sat + d) / d) * l;
				sat = 1.0f;
			}
		}
	}
	hsv[0] = h;
	hsv[1] = sat;
	hsv[2] = v;
}

void hsvAdd(const Vec3 a, const Vec3 b, Vec3 out)
{
	// fmodf keeps the sign of its input, so 3600 is added to make ordinary negative sums positive:
	// -30 + 10 becomes 3580, and then 340.
	out[0] = fmodf(a[0] + b[0] + 3600.0f, 360.0f);
	out[1] = clamp01(a[1] + b[1]);
	out[2] = clamp01(a[2] + b[2]);
}

void hsvMultiply(const Vec3 a, const Vec3 b, Vec3 out)
{
	// The marker survives the product, and hsvToRgb turns it into grey because its sector is below
	// 0.
	if (a[0] == kNoHueMultiply || b[0] == kNoHueMultiply)
		out[0] = kNoHueMultiply;
	else
		out[0] = fmodf(a[0] + b[0] + 3600.0f, 360.0f);
	out[1] = clamp01(a[1] * b[1]);
	out[2] = clamp01(a[2] * b[2]);
}

void hsvNormalize(Vec3 hsv, bool allowNegativeValue)
{
	hsv[0] = wrapHue(hsv[0]);
	if (hsv[1] >= 1.0f)
		hsv[1] = 1.0f;
	else if (hsv[1] < 0.0f)
		hsv[1] = 0.0f;
	if (hsv[2] < 0.0f && !allowNegativeValue)
		hsv[2] = 0.0f;
}

void rgbAdjustHsv(const Vec3 rgb, Vec3 out, float hueDelta, float saturationDelta, float valueDelta)
{
	Vec3 hsv;
	rgbToHsv(rgb, hsv);
	hsv[0] = wrapHue(hsv[0] + hueDelta);
	hsv[1] = clamp01(hsv[1] + saturationDelta);
	// valueDelta is a fraction of 255, so 0.1 adds 25.5 to the value. Only the lower end is
	// limited.
	hsv[2] += 255.0f * valueDelta;
	if (hsv[2] < 0.0f)
		hsv[2] = 0.0f;
	hsvToRgb(hsv, out);
}

void rgbShiftHue(const Vec3 rgb, Vec3 out, float degrees)
{
	Vec3 hsv;
	rgbToHsv(rgb, hsv);
	hsv[0] = wrapHue(hsv[0] + degrees);
	hsv[1] = clamp01(hsv[1]);
	// A colour whose components sum to less than 0 has a negative value and becomes black here.
	if (hsv[2] < 0.0f)
		hsv[2] = 0.0f;
	hsvToRgb(hsv, out);
}

float srgbToLinear(float c)
{
	// The linear part also takes zero and negative input, so pow gets a positive base.
	if (c <= 0.04045f)
		return c * (1.0f / 12.92f);
	return (float)pow((c + 0.055) * (1.0 / 1.055), 2.4);
}

float linearToSrgb(float c)
{
	if (c <= 0.0031308f)
		return c * 12.92f;
	return (float)(1.055 * pow(c, 1.0 / 2.4) - 0.055);
}

float srgbByteToLinear(uint8_t b)
{
	// The byte type limits the index to 0..255, which matches the table's 256 entries.
	return kSrgbToLinear[b];
}

bool hsvToLinearRgb(const Vec3 hsv, Vec3 rgb)
{
	// When this returns false, rgb holds the grey from hsvToRgb without the transfer applied.
	if (!hsvToRgb(hsv, rgb))
		return false;
	for (int i = 0; i < 3; i++)
		rgb[i] = srgbToLinear(rgb[i]);
	return true;
}

float colorClampF32(float value, float upper, float lower)
{
	// The upper bound comes before the lower one in the parameters. lower is applied last and wins
	// if the bounds cross; a NaN value becomes upper when the bounds are in order.
	float v = value < upper ? value : upper;
	return lower > v ? lower : v;
}
