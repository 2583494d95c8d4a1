// Colours as three floats: RGB and the hue spaces HSV, HSL and HWB, the
// sRGB transfer function and a few operations in HSV space.
//
// Hue is in degrees (0 <= h < 360 once normalised). The hue-to-RGB
// conversions take a hue of -1 as "no hue" (grey); rgbToHwb writes -1 for a
// grey colour, rgbToHsv writes 0. hsvMultiply alone marks "no hue" as -1/60.
//
// Negative colours: the RGB-to-hue conversions work on the components'
// absolute values and, when r + g + b is negative, give the last component
// (value, or blackness for HWB) a negative sign; the hue-to-RGB conversions
// use that component's absolute value and negate all three results when it
// carries a negative sign (a -0 blackness included).
#pragma once

#include <stdint.h>

#include "vecmath.h"

#ifdef __cplusplus
extern "C" {
#endif

// False when the hue is undefined (r = g = b): hsv is then (0, 0, value).
bool rgbToHsv(const Vec3 rgb, Vec3 hsv);
// False for the hue -1 (grey) or a hue below 0 or from 420 on (grey of the
// value); 360 up to 420 counts as red onwards.
bool hsvToRgb(const Vec3 hsv, Vec3 rgb);
// Interpolates two HSV colours through RGB (t clamped to 0..1); the result's
// saturation is clamped to 0..1 and a negative value raised to 0.
void lerpColorHsv(const Vec3 a, const Vec3 b, float t, Vec3 out);

// False for a grey colour, whose hue is written as -1.
bool rgbToHwb(const Vec3 rgb, Vec3 hwb);
// False for the hue -1 (grey) or a hue below 0 or from 420 on.
bool hwbToRgb(const Vec3 hwb, Vec3 rgb);

void hsvToHsl(const Vec3 hsv, Vec3 hsl);
// mode 1 selects the clamped form (an impossible saturation gives grey of
// the lightness); any other mode the unclamped form.
void hslToHsv(const Vec3 hsl, Vec3 hsv, float mode);

// Hues added and wrapped into 0..360; saturations and values added
// (hsvAdd) or multiplied (hsvMultiply), clamped to 0..1. hsvMultiply gives
// the hue -1/60 when either hue is -1/60.
void hsvAdd(const Vec3 a, const Vec3 b, Vec3 out);
void hsvMultiply(const Vec3 a, const Vec3 b, Vec3 out);
// Hue into 0..360, saturation into 0..1, a negative value to 0 unless
// allowNegativeValue.
void hsvNormalize(Vec3 hsv, bool allowNegativeValue);

// Through HSV: the hue turned by degrees (wrapped into 0..360), saturation
// clamped, a negative value raised to 0.
void rgbShiftHue(const Vec3 rgb, Vec3 out, float degrees);
// The same, also adding saturationDelta to the saturation and
// 255 * valueDelta to the value (components on the 0..255 scale).
void rgbAdjustHsv(const Vec3 rgb, Vec3 out, float hueDelta, float saturationDelta, float valueDelta);

// The sRGB transfer function (IEC 61966-2-1), one component.
float srgbToLinear(float c);
float linearToSrgb(float c);
// The decode of byte / 255 from a 256-entry table (six decimals).
float srgbByteToLinear(uint8_t b);
// hsvToRgb, then srgbToLinear on each component when the hue was defined;
// a grey colour keeps its sRGB components.
bool hsvToLinearRgb(const Vec3 hsv, Vec3 rgb);

// The larger of lower and the smaller of value and upper.
float colorClampF32(float value, float upper, float lower);

#ifdef __cplusplus
}
#endif
