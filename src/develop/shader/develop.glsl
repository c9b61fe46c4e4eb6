// The develop program: one pixel of linear camera RGB (Rec. 709 primaries) in, one developed
// pixel out. This one text is both the GPU fragment shader (behind the GLSL prelude) and the CPU
// per-pixel function (behind the C++ prelude), so it keeps to the subset both languages share:
// float literals carry the f suffix, components are read as .x .y .z .w, never swizzled, and the
// children are reached through the sampling functions each prelude supplies:
//   srcEval(p), maskTexEval(p), curveTexEval(q), hslTexEval(q), lutTexEval(q).
// A stage whose switch is off or whose value is exactly neutral is skipped, so neutral settings
// leave the pixel bit-identical; "keep where pass" is an exact select, never an arithmetic mix.
// Only uniforms steer if and ?:. A choice that depends on the pixel is an exact select, mix(a, b,
// condition) with a bool or bvec condition, so the CPU prelude can run many pixels side by side
// (it refuses to compile a branch on a per-pixel value). The CPU prelude declares the uniforms
// itself, as per-image scalars, from the one list in DevelopUniforms.h.

#ifndef FQ_DEVELOP_UNIFORMS_DECLARED
uniform vec3 uWB;
uniform float uExposure;
uniform float uContrast;
uniform float uShadows;
uniform float uSaturation;
uniform float uSatSmart;
uniform float uSatLab;
uniform float uVibrance;
uniform float uDesatWhiteMax;
uniform float uDensity;
uniform float uDensitySmart;
uniform float uGrain;
uniform vec3 uGrainIX;
uniform vec3 uGrainIY;
uniform float uCurveOn;
uniform vec4 uCWX;
uniform vec4 uCWY;
uniform vec4 uCWLuma;
uniform vec4 uCWSat;
uniform vec3 uCWRange;
uniform float uCWOn;
uniform float uHSLOn;
uniform float uPreserveColors;
uniform float uPrintSim;
uniform float uPrintL0;
uniform float uPrintL1;
uniform float uHasLUT;
uniform float uLUTSize;
uniform float uLUTDomain;
uniform float uCMYK;
uniform float uKStart;
uniform float uKGamma;
uniform float uKMax;
uniform float uCMYKDebug;
uniform float uEDRHeadroom;
uniform float uOutputLinear;
uniform float uPreserveHighlights;
uniform float uHasMask;
#endif

const vec3 kLum = vec3(0.2126f, 0.7152f, 0.0722f);
const float kCurveLUTMax = 1023.0f;
const float kHSLLUTMax = 1023.0f;

// Per-channel exact select: channels whose marker is 1 keep oldValue.
vec3 keepWhere(vec3 marker, vec3 oldValue, vec3 newValue)
{
    return mix(newValue, oldValue, greaterThan(marker, vec3(0.5f)));
}

vec3 log10Of(vec3 x)
{
    return log2(x) * 0.30102999566398120f;
}

float pow10Of(float x)
{
    return exp2(x * 3.32192809488736235f);
}

float labF(float t)
{
    return mix(7.787f * t + 16.0f / 116.0f, pow(max(t, 0.0f), 1.0f / 3.0f), t >= 0.008856f);
}

float labFInverse(float f)
{
    float f3 = f * f * f;
    return mix((f - 16.0f / 116.0f) / 7.787f, f3, f3 >= 0.008856f);
}

float acesCCT(float lin)
{
    return mix((log2(max(lin, 1e-10f)) + 9.72f) / 17.52f, 10.5402377416545f * lin + 0.0729055341958355f,
               lin < 0.0078125f);
}

float softLightD(float a)
{
    return mix(sqrt(a), ((16.0f * a - 12.0f) * a + 4.0f) * a, a < 0.25f);
}

float preserveCurve(float L, float G)
{
    float g = max(G, 1.0f);
    float A = 1.05f * pow(3.8f, 1.0f / (g * g));
    float knee = 0.762f * A;
    float r = max(A - knee, 0.001f);
    float t = max(L - knee, 0.0f) / r;
    return mix(knee + r * t / (1.0f + t), L, L < knee);
}

vec3 preserveCurve3(vec3 L, vec3 G)
{
    return vec3(preserveCurve(L.x, G.x), preserveCurve(L.y, G.y), preserveCurve(L.z, G.z));
}

float edrShoulder(float c)
{
    float H = max(uEDRHeadroom, 1.0f);
    float k = 0.85f * H;
    float r = H - k;
    float W = k + 2.0f * r;
    float x = clamp(c, k, W);
    float d = W - x;
    return mix(H - d * d * 0.25f / r, c, c < k);
}

vec3 edrShoulder(vec3 c)
{
    return vec3(edrShoulder(c.x), edrShoulder(c.y), edrShoulder(c.z));
}

vec3 lutNode(float r, float g, float b)
{
    return lutTexEval(vec2(b * uLUTSize + r + 0.5f, g + 0.5f));
}

vec3 applyLUT(vec3 e)
{
    float N = uLUTSize;
    // Domains: 3 ACEScct in, 2 log, 1 linear, 0 sRGB-encoded.
    vec3 lutIn;
    if (uLUTDomain > 2.5f) {
        vec3 lin = pow(max(e, 0.0f), vec3(2.2f));
        lutIn = clamp(vec3(acesCCT(lin.x), acesCCT(lin.y), acesCCT(lin.z)), 0.0f, 1.0f);
    } else {
        vec3 x = clamp(e, 0.0f, 1.0f);
        if (uLUTDomain > 1.5f) {
            vec3 lin = pow(x, vec3(2.2f));
            lutIn = clamp((685.0f + 300.0f * log10Of(max(lin, 1e-5f))) / 1023.0f, 0.0f, 1.0f);
        } else if (uLUTDomain > 0.5f) {
            lutIn = pow(x, vec3(2.2f));
        } else {
            lutIn = x;
        }
    }
    vec3 xN = lutIn * (N - 1.0f);
    vec3 i0 = floor(xN);
    vec3 i1 = min(i0 + 1.0f, N - 1.0f);
    vec3 f = xN - i0;
    // Tetrahedral interpolation: from c000 along the axis of the largest fraction (unit vector a),
    // then the middle one, to c111; the smallest fraction's axis (unit vector s) is the last step.
    vec3 a = vec3(step(f.z, f.x) * step(f.y, f.x) * (1.0f - step(f.x, f.y)), step(f.x, f.y) * step(f.z, f.y),
                  0.0f);
    a.z = 1.0f - a.x - a.y;
    vec3 s = vec3(0.0f, 0.0f, step(f.z, f.x) * step(f.z, f.y));
    s.x = (1.0f - s.z) * step(f.x, f.y);
    s.y = 1.0f - s.x - s.z;
    vec3 d = i1 - i0;
    vec3 iA = i0 + a * d;
    vec3 iB = i1 - s * d;
    vec3 c000 = lutNode(i0.x, i0.y, i0.z);
    vec3 cA = lutNode(iA.x, iA.y, iA.z);
    vec3 cB = lutNode(iB.x, iB.y, iB.z);
    vec3 c111 = lutNode(i1.x, i1.y, i1.z);
    vec3 m = vec3(1.0f) - a - s;
    vec3 y = c000 + (cA - c000) * dot(f, a) + (cB - cA) * dot(f, m) + (c111 - cB) * dot(f, s);
    if (uLUTDomain > 2.5f)
        return clamp(y, 0.0f, 1.0f);
    if (uLUTDomain > 1.5f) {
        vec3 yc = clamp(y, 0.0f, 1.0f) * 1023.0f;
        vec3 lin = vec3(pow10Of((yc.x - 685.0f) / 300.0f), pow10Of((yc.y - 685.0f) / 300.0f),
                        pow10Of((yc.z - 685.0f) / 300.0f));
        return pow(clamp(lin, 0.0f, 1.0f), vec3(1.0f / 2.2f));
    }
    if (uLUTDomain > 0.5f)
        return pow(clamp(y, 0.0f, 1.0f), vec3(1.0f / 2.2f));
    return y;
}

vec3 cmykCompose(vec3 e)
{
    vec3 e1 = clamp(e, 0.0f, 1.0f);
    float c0 = 1.0f - e1.x;
    float m0 = 1.0f - e1.y;
    float y0 = 1.0f - e1.z;
    float kin = min(c0, min(m0, y0));
    float k = uKMax * pow(clamp((kin - uKStart) / max(1.0f - uKStart, 0.001f), 0.0f, 1.0f), max(uKGamma, 0.05f));
    vec3 tC = mix(vec3(1.0f), vec3(0.004f, 0.620f, 0.859f), c0);
    vec3 tM = mix(vec3(1.0f), vec3(0.925f, 0.060f, 0.549f), m0);
    vec3 tY = mix(vec3(1.0f), vec3(1.000f, 0.929f, 0.004f), 0.9f * y0);
    vec3 tK = mix(vec3(1.0f), vec3(0.500f, 0.500f, 0.505f), k);
    if (uCMYKDebug > 0.5f) {
        if (uCMYKDebug < 1.5f)
            return tC;
        if (uCMYKDebug < 2.5f)
            return tM;
        if (uCMYKDebug < 3.5f)
            return tY;
        if (uCMYKDebug < 4.5f)
            return tK;
        if (uCMYKDebug < 5.5f)
            return tC * tM;
        if (uCMYKDebug < 6.5f)
            return tC * tM * tY;
    }
    return tC * tM * tY * tK;
}

float srgbDecodePlain(float e)
{
    float x = clamp(e, 0.0f, 1.0f);
    return mix(pow((x + 0.055f) / 1.055f, 2.4f), x / 12.92f, x < 0.04045f);
}

vec3 srgbDecodePlain(vec3 e)
{
    return vec3(srgbDecodePlain(e.x), srgbDecodePlain(e.y), srgbDecodePlain(e.z));
}

float srgbEncodePlain(float c)
{
    c = max(c, 0.0f);
    return clamp(mix(1.055f * pow(c, 1.0f / 2.4f) - 0.055f, 12.92f * c, c < 0.0031308f), 0.0f, 1.0f);
}

vec3 srgbEncodePlain(vec3 c)
{
    return vec3(srgbEncodePlain(c.x), srgbEncodePlain(c.y), srgbEncodePlain(c.z));
}

float srgbEncodeOpen(float c)
{
    c = max(c, 0.0f);
    return mix(1.055f * pow(c, 1.0f / 2.4f) - 0.055f, 12.92f * c, c < 0.0031308f);
}

vec3 srgbEncodeOpen(vec3 c)
{
    return vec3(srgbEncodeOpen(c.x), srgbEncodeOpen(c.y), srgbEncodeOpen(c.z));
}

float srgbDecodeOpen(float e)
{
    float x = max(e, 0.0f);
    return mix(pow((x + 0.055f) / 1.055f, 2.4f), x / 12.92f, x < 0.04045f);
}

vec3 srgbDecodeOpen(vec3 e)
{
    return vec3(srgbDecodeOpen(e.x), srgbDecodeOpen(e.y), srgbDecodeOpen(e.z));
}

// Zone weights (Dark, Shadow, Light) at v.
vec3 cwWeights(float v)
{
    float f = 0.06f;
    float rD = clamp(uCWRange.x, 0.05f, 0.45f);
    float rL = clamp(uCWRange.z, 0.05f, 0.45f);
    float wD = 1.0f - smoothstep(2.0f * rD - f, 2.0f * rD + f, v);
    float wL = smoothstep(1.0f - 2.0f * rL - f, 1.0f - 2.0f * rL + f, v);
    float wS = max(0.0f, 1.0f - wD - wL);
    return vec3(wD, wS, wL);
}

vec3 cwOffset(float px, float py, float lm)
{
    return vec3(0.25f * clamp(lm, -2.0f, 2.0f)) +
           0.25f * (clamp(px, -1.0f, 1.0f) * vec3(0.0f, -0.8660254037844387f, 0.8660254037844387f) +
                    clamp(py, -1.0f, 1.0f) * vec3(1.0f, -0.5f, -0.5f));
}

float cwTonalChannel(float x0, float oD, float oS, float oL, float oG)
{
    float v = clamp(x0, 0.0f, 1.0f);
    vec3 w = cwWeights(v);
    return max(v + oG + oD * w.x + oS * w.y + oL * w.z, 0.0f);
}

vec3 cwChroma(vec3 c)
{
    float L = dot(c, vec3(0.30f, 0.59f, 0.11f));
    vec3 w = cwWeights(clamp(L, 0.0f, 1.0f));
    float s = 1.0f + (clamp(uCWSat.x, 0.0f, 4.0f) - 1.0f) * w.x + (clamp(uCWSat.y, 0.0f, 4.0f) - 1.0f) * w.y +
              (clamp(uCWSat.z, 0.0f, 4.0f) - 1.0f) * w.z;
    vec3 o = max(vec3(L) + (c - L) * max(0.0f, s), 0.0f);
    float sm = clamp(uCWSat.w, 0.0f, 4.0f);
    float Lm = dot(o, vec3(0.30f, 0.59f, 0.11f));
    vec3 m = max(vec3(Lm) + (o - Lm) * sm, 0.0f);
    float Y0 = dot(srgbDecodeOpen(c), kLum);
    vec3 linM = srgbDecodeOpen(m);
    float Y1 = dot(linM, kLum);
    m = mix(m, srgbEncodeOpen(linM * Y0 / Y1), bvec3(Y1 > 1e-6f));
    return max(m, 0.0f);
}

vec3 colorWheels(vec3 e)
{
    vec3 x = clamp(e, 0.0f, 1.0f);
    vec3 over = max(e - x, 0.0f);
    vec3 oD = cwOffset(uCWX.x, uCWY.x, uCWLuma.x);
    vec3 oS = cwOffset(uCWX.y, uCWY.y, uCWLuma.y);
    vec3 oL = cwOffset(uCWX.z, uCWY.z, uCWLuma.z);
    vec3 oG = cwOffset(uCWX.w, uCWY.w, uCWLuma.w);
    vec3 t = vec3(cwTonalChannel(x.x, oD.x, oS.x, oL.x, oG.x), cwTonalChannel(x.y, oD.y, oS.y, oL.y, oG.y),
                  cwTonalChannel(x.z, oD.z, oS.z, oL.z, oG.z));
    return cwChroma(t) + over;
}

float hslSample(float x, float row)
{
    return hslTexEval(vec2(clamp(x, 0.0f, 1.0f) * kHSLLUTMax + 0.5f, row + 0.5f));
}

vec3 rgb2hsl(vec3 c)
{
    float mx = max(c.x, max(c.y, c.z));
    float mn = min(c.x, min(c.y, c.z));
    float l = (mx + mn) / 2.0f;
    float d = mx - mn;
    float s = mix(d / max(mx + mn, 1e-6f), d / max(2.0f - mx - mn, 1e-6f), l > 0.5f);
    float h = mix((c.x - c.y) / d + 4.0f, (c.z - c.x) / d + 2.0f, mx == c.y);
    h = mix(h, (c.y - c.z) / d + mix(0.0f, 6.0f, c.y < c.z), mx == c.x) / 6.0f;
    // A grey has no hue and no saturation.
    s = mix(0.0f, s, d > 1e-6f);
    h = mix(0.0f, h, d > 1e-6f);
    return vec3(h, s, l);
}

float hue2rgb(float p, float q, float t)
{
    float u = fract(t);
    float v = mix(p, p + (q - p) * (2.0f / 3.0f - u) * 6.0f, u < 2.0f / 3.0f);
    v = mix(v, q, u < 1.0f / 2.0f);
    return mix(v, p + (q - p) * 6.0f * u, u < 1.0f / 6.0f);
}

vec3 hsl2rgb(float h, float s, float l)
{
    float q = mix(l + s - l * s, l * (1.0f + s), l < 0.5f);
    float p = 2.0f * l - q;
    vec3 rgb = vec3(hue2rgb(p, q, h + 1.0f / 3.0f), hue2rgb(p, q, h), hue2rgb(p, q, h - 1.0f / 3.0f));
    return mix(rgb, vec3(l), bvec3(s <= 1e-6f));
}

vec3 hslCurves(vec3 e)
{
    vec3 x = clamp(e, 0.0f, 1.0f);
    vec3 over = max(e - x, 0.0f);
    vec3 hsl = rgb2hsl(x);
    float h = hsl.x;
    float s = hsl.y;
    float l = hsl.z;
    float sGain = hslSample(h, 1.0f) * hslSample(l, 3.0f) * hslSample(s, 4.0f) * 8.0f;
    float lGain = hslSample(h, 2.0f) * hslSample(s, 5.0f) * 4.0f;
    float shift = (hslSample(h, 0.0f) - 0.5f) * 0.5f;
    return clamp(hsl2rgb(fract(h + shift + 1.0f), clamp(s * sGain, 0.0f, 1.0f), clamp(l * lGain, 0.0f, 1.0f)), 0.0f,
                 1.0f) +
           over;
}

vec3 srgbEncode(vec3 c)
{
    c = edrShoulder(max(c, 0.0f));
    // The open encode below 0 and above 1 is the extended-sRGB encoding.
    vec3 v = srgbEncodeOpen(c);
    float cap = uEDRHeadroom <= 1.0f ? 1.0f : 1.055f * pow(uEDRHeadroom, 1.0f / 2.4f) - 0.055f;
    return clamp(v, 0.0f, cap);
}

vec3 encodedLooks(vec3 enc, vec2 p, float printLayer)
{
    vec3 pass = step(1.0f, enc);
    vec3 passCurve = step(1.0001f, enc);

    if (uVibrance < -0.001f) {
        vec3 x = clamp(enc, 0.0f, 1.0f);
        vec3 over = max(enc - x, 0.0f);
        vec3 lin = srgbDecodePlain(x);
        float lumL = dot(lin, kLum);
        float W = max(uDesatWhiteMax, 0.001f);
        float wDW = smoothstep(0.40f, 0.80f, lumL / W);
        vec3 dw = srgbEncodePlain(max(mix(vec3(lumL), lin, 1.0f + uVibrance * wDW), 0.0f)) + over;
        enc = keepWhere(pass, enc, dw);
    }

    if (uCWOn > 0.5f)
        enc = keepWhere(pass, enc, colorWheels(enc));

    if (uHSLOn > 0.5f)
        enc = keepWhere(pass, enc, hslCurves(enc));

    if (uCurveOn > 0.5f) {
        vec3 e2 = clamp(enc, 0.0f, 1.0f);
        vec3 over = max(enc - e2, 0.0f);
        vec3 y2 = vec3(curveTexEval(vec2(e2.x * kCurveLUTMax + 0.5f, 0.5f)),
                       curveTexEval(vec2(e2.y * kCurveLUTMax + 0.5f, 0.5f)),
                       curveTexEval(vec2(e2.z * kCurveLUTMax + 0.5f, 0.5f)));
        // Above 1 the curve continues along its terminal slope (over is 0 below, adding nothing).
        float yTop = curveTexEval(vec2(kCurveLUTMax + 0.5f, 0.5f));
        float yPrev = curveTexEval(vec2((1.0f - 1.0f / 64.0f) * kCurveLUTMax + 0.5f, 0.5f));
        y2 = y2 + over * (yTop - yPrev) * 64.0f;
        enc = keepWhere(passCurve, enc, y2);
    }

    if (uPrintSim > 0.5f) {
        float b = printLayer;
        vec3 a = clamp(enc, 0.0f, 1.0f);
        vec3 over = max(enc - a, 0.0f);
        vec3 dark = a - (1.0f - 2.0f * b) * a * (1.0f - a);
        vec3 D = vec3(softLightD(a.x), softLightD(a.y), softLightD(a.z));
        vec3 light = a + (2.0f * b - 1.0f) * (D - a);
        vec3 blended = mix(light, dark, bvec3(b <= 0.5f));
        enc = keepWhere(pass, enc, blended + over);
    }

    enc = keepWhere(pass, enc, clamp(enc, 0.0f, 1.0f));

    if (uCMYK > 0.5f)
        enc = cmykCompose(enc);

    if (uHasLUT > 0.5f)
        enc = applyLUT(enc);

    if (uGrain > 0.001f) {
        vec2 gp = vec2(dot(uGrainIX, vec3(p.x, p.y, 1.0f)), dot(uGrainIY, vec3(p.x, p.y, 1.0f)));
        vec2 cell = floor(gp / 1.5f);
        float n = fract(sin(dot(cell, vec2(12.9898f, 78.233f))) * 43758.5453f) - 0.5f;
        float lg = clamp(dot(clamp(enc, 0.0f, 1.0f), kLum), 0.0f, 1.0f);
        float wG = 4.0f * lg * (1.0f - lg) * 0.85f + 0.15f;
        enc = enc + n * uGrain * 0.22f * wG;
    }
    return enc;
}

vec4 main(vec2 p)
{
    // 1. White balance, then exposure.
    vec3 c = max(vec3(srcEval(p)), 0.0f);
    vec3 cw = c * uWB;
    float g = exp2(uExposure);
    float srcLum = dot(cw, kLum);
    c = cw * g;

    // 2. Shadows, masked on luminance.
    if (uShadows != 0.0f) {
        float sw = 0.30f * min(g, 1.0f);
        float l = dot(c, kLum);
        float ms = 1.0f - smoothstep(0.0f, sw, l);
        c = c * (1.0f + uShadows * 1.10f * ms);
        c = max(c, 0.0f);
    }

    // 3. Contrast about mid grey, per channel in the shadows, luminance ratio toward the highlights.
    if (uContrast != 0.0f) {
        float k = exp2(uContrast);
        vec3 pc = 0.18f * pow(max(c / 0.18f, 1e-5f), vec3(k));
        float Lc = dot(max(c, 0.0f), kLum);
        vec3 lc = c * (0.18f * pow(max(Lc / 0.18f, 1e-5f), k) / max(Lc, 1e-6f));
        c = mix(pc, lc, smoothstep(0.45f, 1.0f, Lc));
    }

    // 4. Saturation.
    if (uSaturation != 0.0f) {
        float lum = dot(c, kLum);
        c = mix(vec3(lum), c, 1.0f + uSaturation);
    }

    // 5. Smart saturation, sparing the highlights.
    if (uSatSmart != 0.0f) {
        float lum = dot(max(c, 0.0f), kLum);
        float wHi = 1.0f - smoothstep(0.70f, 0.98f, lum);
        c = mix(vec3(lum), c, 1.0f + uSatSmart * wHi);
    }

    // 6. CIELAB a/b scaling with L* untouched.
    if (abs(uSatLab) > 0.001f) {
        vec3 cl = max(c, 0.0f);
        float X = dot(cl, vec3(0.4124564f, 0.3575761f, 0.1804375f)) / 0.95047f;
        float Y = dot(cl, vec3(0.2126729f, 0.7151522f, 0.0721750f));
        float Z = dot(cl, vec3(0.0193339f, 0.1191920f, 0.9503041f)) / 1.08883f;
        float fX = labF(X);
        float fY = labF(Y);
        float fZ = labF(Z);
        float Ls = clamp((116.0f * fY - 16.0f) / 100.0f, 0.0f, 1.0f);
        float wL = 1.0f - smoothstep(0.45f, 0.95f, Ls);
        float s = 1.0f + uSatLab * wL;
        float fX2 = fY + (fX - fY) * s;
        float fZ2 = fY + (fZ - fY) * s;
        X = labFInverse(fX2) * 0.95047f;
        Y = labFInverse(fY);
        Z = labFInverse(fZ2) * 1.08883f;
        c = vec3(3.2404542f * X - 1.5371385f * Y - 0.4985314f * Z, -0.9692660f * X + 1.8760108f * Y + 0.0415560f * Z,
                 0.0556434f * X - 0.2040259f * Y + 1.0572252f * Z);
        c = max(c, 0.0f);
    }

    // 7. Density: saturation weighted toward the dark tones.
    if (uDensity != 0.0f) {
        float lum = dot(max(c, 0.0f), kLum);
        float wDark = 1.0f - smoothstep(0.45f, 0.95f, lum);
        c = mix(vec3(lum), c, 1.0f + uDensity * wDark);
    }

    // 8. Smart density, gated by the remaining chroma headroom when positive.
    if (uDensitySmart != 0.0f) {
        float lum = dot(max(c, 0.0f), kLum);
        float wDark = 1.0f - smoothstep(0.45f, 0.95f, lum);
        float mx = max(c.x, max(c.y, c.z));
        float mn = min(c.x, min(c.y, c.z));
        float chroma = clamp((mx - mn) / max(mx, 1e-4f), 0.0f, 1.0f);
        float wHead = uDensitySmart > 0.0f ? smoothstep(0.05f, 0.55f, 1.0f - chroma) : 1.0f;
        c = mix(vec3(lum), c, 1.0f + uDensitySmart * wDark * wHead);
    }

    // 9. Highlight preservation: caps the joint push of every control above.
    if (uPreserveHighlights > 0.5f) {
        c = max(c, 0.0f);
        float L = dot(c, kLum);
        float G = L / max(srcLum, 1e-6f);
        float base = L;
        if (uHasMask > 0.5f) {
            float ml = maskTexEval(p);
            base = clamp(max(ml, 1e-5f) * G, 0.25f * L, 4.0f * L);
        }
        float outL = preserveCurve(preserveCurve(base, G) * L / max(base, 1e-6f), G);
        // Only a pixel that was pushed brighter is pulled back.
        c = mix(c, c * outL / L, bvec3(G > 1.0f && L > 1e-6f));
    }

    // 10. Colour preservation: the same shoulder per channel.
    if (uPreserveColors > 0.5f) {
        vec3 cc = max(c, 0.0f);
        vec3 G3 = max(cc / max(cw, 1e-6f), 1.0f);
        vec3 base3 = cc;
        float L2 = dot(cc, kLum);
        if (uHasMask > 0.5f) {
            float Gl = max(L2 / max(srcLum, 1e-6f), 1.0f);
            float ml = maskTexEval(p);
            float B = clamp(max(ml, 1e-5f) * Gl, 0.25f * L2, 4.0f * L2);
            base3 = mix(base3, clamp(cc * B / L2, 0.25f * cc, 4.0f * cc), bvec3(L2 > 1e-6f));
        }
        vec3 inner = preserveCurve3(base3, G3);
        c = preserveCurve3(inner * cc / max(base3, 1e-6f), G3);
    }

    // 11. Print-simulation layer, blended later on encoded values.
    float printLayer = -1.0f;
    if (uPrintSim > 0.5f) {
        float Y = dot(max(c, 0.0f), kLum);
        float fY = mix(7.787f * Y + 16.0f / 116.0f, pow(Y, 1.0f / 3.0f), Y > 0.008856f);
        float Ls = clamp((116.0f * fY - 16.0f) / 100.0f, 0.0f, 1.0f);
        printLayer = clamp((Ls - uPrintL0) / max(uPrintL1 - uPrintL0, 0.001f), 0.0f, 1.0f);
    }

    // 12. Output: scene-linear for the HDR export, display-encoded otherwise.
    if (uOutputLinear > 0.5f) {
        vec3 hdr = encodedLooks(srgbEncodeOpen(max(c, 0.0f)), p, printLayer);
        return vec4(max(srgbDecodeOpen(hdr), 0.0f), 1.0f);
    }
    vec3 enc = srgbEncode(c);
    return vec4(encodedLooks(enc, p, printLayer), 1.0f);
}
