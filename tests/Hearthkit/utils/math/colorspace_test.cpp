// Colour conversions: the edge colours, round trips through every hue
// space, negative colours, HSV operations and the sRGB transfer.
#include <math.h>

#include "colorspace.h"
#include "hk_test.h"

namespace {

// A tolerance of 0 makes the three comparisons exact, except that -0 still passes for 0, and a NaN
// component fails at whatever tolerance. The what text names the failing call, since many cases
// share these lines.
void expectVec3(const Vec3 v, float x, float y, float z, float tol, const char *what)
{
	EXPECT_NEAR(v[0], x, tol) << what;
	EXPECT_NEAR(v[1], y, tol) << what;
	EXPECT_NEAR(v[2], z, tol) << what;
}

TEST(ColorSpace, EdgeColours)
{
	struct ToHsv { Vec3 rgb; Vec3 hsv; bool ok; };
	// Pure red must come out at hue 360, not 0, for both signs of the value. The false rows are
	// greys, which have no hue and get hue 0 and saturation 0.
	const ToHsv toHsv[] = {
		{{1, 0.5f, 0}, {30, 1, 1}, true},
		{{0.5f, 0.5f, 0.5f}, {0, 0, 0.5f}, false},
		{{-1, 0, 0}, {360, 1, -1}, true},
		{{1, 0, 0}, {360, 1, 1}, true},
		{{0, 1, 0}, {120, 1, 1}, true},
		{{0, 0, 0.5f}, {240, 1, 0.5f}, true},
		{{0, 0, 0}, {0, 0, 0}, false},
	};
	for (const ToHsv &c : toHsv) {
		Vec3 out;
		EXPECT_EQ(rgbToHsv(c.rgb, out), c.ok);
		expectVec3(out, c.hsv[0], c.hsv[1], c.hsv[2], 1e-4f, "rgbToHsv");
	}

	struct ToRgb { Vec3 hsv; Vec3 rgb; bool ok; };
	// Hue is accepted from 0 to 360 with both ends included. Outside that range, as with -1, -30
	// or 420, the call returns false but still writes the grey of the value, so saturation is
	// ignored.
	const ToRgb toRgb[] = {
		{{-1, 0.3f, 0.8f}, {0.8f, 0.8f, 0.8f}, false},
		{{120, 1, 1}, {0, 1, 0}, true},
		{{0, 1, -1}, {-1, 0, 0}, true},
		{{30, 1, 1}, {1, 0.5f, 0}, true},
		{{360, 1, 1}, {1, 0, 0}, true},
		{{-30, 1, 0.4f}, {0.4f, 0.4f, 0.4f}, false},
		{{420, 1, 0.4f}, {0.4f, 0.4f, 0.4f}, false},
	};
	for (const ToRgb &c : toRgb) {
		Vec3 out;
		EXPECT_EQ(hsvToRgb(c.hsv, out), c.ok) << c.hsv[0];
		expectVec3(out, c.rgb[0], c.rgb[1], c.rgb[2], 1e-5f, "hsvToRgb");
	}
	Vec3 hsv = {120, 1, 1}, rgb;
	hsvToRgb(hsv, rgb);
	EXPECT_EQ(rgb[0], 0.0f);
	EXPECT_EQ(rgb[1], 1.0f);
	EXPECT_EQ(rgb[2], 0.0f);
	Vec3 negRed = {0, 1, -1};
	hsvToRgb(negRed, rgb);
	EXPECT_EQ(rgb[0], -1.0f);
	// EXPECT_EQ treats -0 and 0 as equal, so only signbit shows that a negative value negates the
	// zero components too.
	EXPECT_TRUE(signbit(rgb[1]) && signbit(rgb[2])) << "negative zeros";

	// Grey has no hue, which HWB marks with -1. Whiteness is the 0.25 itself and blackness is 1 -
	// 0.25 = 0.75. Both directions return false yet fill their output.
	Vec3 grey = {0.25f, 0.25f, 0.25f}, hwb;
	EXPECT_FALSE(rgbToHwb(grey, hwb));
	expectVec3(hwb, -1, 0.25f, 0.75f, 0, "grey HWB");
	EXPECT_FALSE(hwbToRgb(hwb, rgb));
	expectVec3(rgb, 0.25f, 0.25f, 0.25f, 1e-6f, "grey back");
}

TEST(ColorSpace, RoundTripsThroughEveryHueSpace)
{
	int n = 0;
	for (float r = -1.0f; r <= 1.0f; r += 0.125f)
		for (float g = -1.0f; g <= 1.0f; g += 0.25f)
			for (float b = 0.0f; b <= 1.0f; b += 0.2f) {
				Vec3 rgb = {r, g, b}, hsv, hwb, back;
				// The hue spaces keep magnitudes and one sign for the whole colour.
				bool negative = r + g + b < 0.0f;
				Vec3 want = {fabsf(r), fabsf(g), fabsf(b)};
				// One sign is kept for all three components. (-1, 0.25, 0.2) sums to -0.55 and
				// comes back as (-1, -0.25, -0.2), while (-0.5, 0.5, 0.2) comes back all positive.
				if (negative)
					for (float &c : want)
						c = -c;
				rgbToHsv(rgb, hsv);
				hsvToRgb(hsv, back);
				expectVec3(back, want[0], want[1], want[2], 2e-6f, "HSV");
				// Greys return false here and are skipped, as they have no hue to carry through
				// HWB.
				if (rgbToHwb(rgb, hwb)) {
					hwbToRgb(hwb, back);
					expectVec3(back, want[0], want[1], want[2], 2e-6f, "HWB");
				}
				n++;
			}
	// Guards against loops that silently stop running: 17 reds by 9 greens by at least 5 blues
	// give 765 or more colours.
	EXPECT_GT(n, 500);

	// Steps of 15 are exact in a float, so the hue can be compared for equality below. Value
	// starts at 0.125 because black does not keep its saturation through HSL.
	for (float h = 0.0f; h < 360.0f; h += 15.0f)
		for (float s = 0.0f; s <= 1.0f; s += 0.25f)
			for (float v = 0.125f; v <= 1.0f; v += 0.125f) {
				Vec3 hsv = {h, s, v}, hsl, back;
				hsvToHsl(hsv, hsl);
				hslToHsv(hsl, back, 1.0f);
				EXPECT_EQ(back[0], h);
				EXPECT_NEAR(back[2], v, 2e-6f) << h << " " << s << " " << v;
				if (s > 0.0f) {
					EXPECT_NEAR(back[1], s, 2e-6f) << h << " " << s << " " << v;
				}
			}
}

TEST(ColorSpace, HslForms)
{
	// Hue passes through untouched even where it has no visible effect. Black is given saturation
	// 1 whatever it had before, here 0.5.
	Vec3 black = {200, 0.5f, 0}, white = {10, 0, 1}, out;
	hsvToHsl(black, out);
	expectVec3(out, 200, 1, 0, 0, "black");
	hsvToHsl(white, out);
	expectVec3(out, 10, 0, 1, 0, "white");
	Vec3 red = {0, 1, 1};
	hsvToHsl(red, out);
	expectVec3(out, 0, 1, 0.5f, 0, "red");

	// Clamped form: V2 = 0 gives saturation 0; an impossible saturation gives
	// grey of the lightness.
	Vec3 dark = {50, 0.7f, 0};
	hslToHsv(dark, out, 1.0f);
	expectVec3(out, 50, 0, 0, 0, "clamped, l = 0");
	Vec3 over = {50, -3.0f, 0.25f};
	hslToHsv(over, out, 1.0f);
	expectVec3(out, 50, 0, 0.25f, 0, "clamped, saturation outside 0..1");
	// Unclamped form: saturation kept at V2 = 0; a changed saturation gives
	// saturation 1 and value ((s' + d) / d) * l.
	hslToHsv(dark, out, 0.0f);
	expectVec3(out, 50, 0.7f, 0, 0, "unclamped, l = 0");
	Vec3 mid = {80, 0.5f, 0.5f};
	hslToHsv(mid, out, 0.0f);
	// t = 0.5, V2 = 1.5, s' = 2/3, d = 1/6: v = 5 * 0.5.
	expectVec3(out, 80, 1, 2.5f, 1e-5f, "unclamped, saturation changed");
}

TEST(ColorSpace, HsvOperations)
{
	// Hues add in both operations: 350 + 20 = 370 wraps to 10. Adding clamps 0.5 + 0.75 to 1,
	// while multiplying gives 0.5 * 0.75 = 0.375.
	Vec3 a = {350, 0.5f, 0.75f}, b = {20, 0.75f, 0.5f}, out;
	hsvAdd(a, b, out);
	expectVec3(out, 10, 1, 1, 1e-4f, "add");
	hsvMultiply(a, b, out);
	expectVec3(out, 10, 0.375f, 0.375f, 1e-4f, "multiply");
	// A hue of exactly -1/60 means no hue, and it wins from either operand instead of being added.
	Vec3 noHue = {-1.0f / 60.0f, 1, 1};
	hsvMultiply(noHue, b, out);
	EXPECT_EQ(out[0], -1.0f / 60.0f);
	hsvMultiply(a, noHue, out);
	EXPECT_EQ(out[0], -1.0f / 60.0f);

	struct Norm { Vec3 in; bool allowNegative; Vec3 want; };
	// Hue wraps into 0 up to but not including 360, saturation is clamped to 0..1, and value is
	// raised to 0 unless negatives are allowed. At 1e30 subtracting 360 no longer changes a float,
	// so only a remainder can finish.
	const Norm norms[] = {
		{{-30, 1.5f, -0.2f}, false, {330, 1, 0}},
		{{-30, -0.5f, -0.2f}, true, {330, 0, -0.2f}},
		{{725, 0.5f, 0.5f}, false, {5, 0.5f, 0.5f}},
		{{360, 1, 1}, false, {0, 1, 1}},
		{{-720, 1, 1}, false, {0, 1, 1}},
		{{1e30f, 1, 1}, false, {fmodf(1e30f, 360.0f), 1, 1}},
	};
	for (const Norm &c : norms) {
		Vec3 v = {c.in[0], c.in[1], c.in[2]};
		hsvNormalize(v, c.allowNegative);
		expectVec3(v, c.want[0], c.want[1], c.want[2], 1e-3f, "normalize");
	}
	Vec3 inf = {INFINITY, 1, 1};
	hsvNormalize(inf, false); // ends
	EXPECT_TRUE(isnan(inf[0]));

	// Interpolation goes through RGB; t is clamped.
	Vec3 red = {0, 1, 1}, blue = {240, 1, 0.5f}, rgb, want;
	// The expected end point takes the same trip through RGB, which is why it can be compared with
	// tolerance 0.
	hsvToRgb(blue, rgb);
	rgbToHsv(rgb, want);
	for (float t : {1.0f, 2.0f}) {
		lerpColorHsv(red, blue, t, out);
		expectVec3(out, want[0], want[1], want[2], 0, "t >= 1");
	}
	lerpColorHsv(red, blue, -1.0f, out);
	expectVec3(out, 360, 1, 1, 0, "t < 0 gives a through RGB");
	lerpColorHsv(red, blue, 0.5f, out);
	// RGB (0.5, 0, 0.25): hue 330.
	expectVec3(out, 330, 1, 0.5f, 1e-4f, "halfway");

	Vec3 redRgb = {1, 0, 0};
	rgbShiftHue(redRgb, rgb, 120);
	expectVec3(rgb, 0, 1, 0, 1e-5f, "shift to green");
	rgbShiftHue(redRgb, rgb, -480);
	expectVec3(rgb, 0, 0, 1, 1e-5f, "shift back past zero");
	Vec3 red255 = {255, 0, 0};
	// Saturation drops to 0.5 and value becomes 255 * 1.1 = 280.5, with no upper limit. The
	// smaller components are 280.5 * 0.5 = 140.25.
	rgbAdjustHsv(red255, rgb, 0, -0.5f, 0.1f);
	expectVec3(rgb, 280.5f, 140.25f, 140.25f, 1e-3f, "adjust on 0..255");
	rgbAdjustHsv(red255, rgb, 0, 0, -2.0f);
	expectVec3(rgb, 0, 0, 0, 0, "value raised to 0");
}

TEST(ColorSpace, SrgbTransfer)
{
	EXPECT_NEAR(srgbByteToLinear(128), 0.215861f, 1e-6f);
	EXPECT_EQ(srgbByteToLinear(0), 0.0f);
	EXPECT_EQ(srgbByteToLinear(255), 1.0f);
	for (int i = 0; i < 256; i++) {
		float c = (float)i / 255.0f;
		EXPECT_NEAR(srgbByteToLinear((uint8_t)i), srgbToLinear(c), 6e-7f) << i;
		EXPECT_NEAR(linearToSrgb(srgbToLinear(c)), c, 2e-6f) << i;
	}
	// Both inputs lie just below the breakpoints of the sRGB curve, so they test its straight part
	// and not the power part.
	EXPECT_FLOAT_EQ(srgbToLinear(0.04f), 0.04f / 12.92f);
	EXPECT_FLOAT_EQ(linearToSrgb(0.003f), 0.003f * 12.92f);

	Vec3 hsv = {0, 1, 0.5f}, rgb;
	EXPECT_TRUE(hsvToLinearRgb(hsv, rgb));
	expectVec3(rgb, srgbToLinear(0.5f), 0, 0, 1e-7f, "linear red");
	// Without a hue the call returns false and skips the transfer, so a caller must convert the
	// grey itself.
	Vec3 grey = {-1, 0, 0.5f};
	EXPECT_FALSE(hsvToLinearRgb(grey, rgb));
	expectVec3(rgb, 0.5f, 0.5f, 0.5f, 0, "grey keeps its sRGB components");

	// The upper bound comes before the lower one in the arguments.
	EXPECT_EQ(colorClampF32(5, 1, 0), 1.0f);
	EXPECT_EQ(colorClampF32(-5, 1, 0), 0.0f);
	EXPECT_EQ(colorClampF32(0.5f, 1, 0), 0.5f);
	EXPECT_EQ(colorClampF32(0.5f, 0, 1), 1.0f) << "lower wins";
}

} // namespace
