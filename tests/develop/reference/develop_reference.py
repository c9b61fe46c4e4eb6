#!/usr/bin/env python3
"""Expected values for DevelopStagesTest.cpp.

An independent model of the develop program in double precision, written from the formulas
rather than from the program text; it prints the C++ tables of DevelopStageTables.inc:

    python3 tests/develop/reference/develop_reference.py > tests/develop/DevelopStageTables.inc

Inputs are rounded to half floats (the source image holds halves); the tables the program reads
(tone curve, HSL rows, lookup lattice) are defined the same way here and in the test.
"""
import math
import struct

K_LUM = (0.2126, 0.7152, 0.0722)


def half(x):
    return struct.unpack('e', struct.pack('e', x))[0]


def f32(x):
    return struct.unpack('f', struct.pack('f', x))[0]


def clamp(x, lo, hi):
    return min(max(x, lo), hi)


def mix(a, b, t):
    return a + (b - a) * t


def smoothstep(e0, e1, x):
    t = clamp((x - e0) / (e1 - e0), 0.0, 1.0)
    return t * t * (3 - 2 * t)


def fract(x):
    return x - math.floor(x)


def dot(a, b):
    return sum(x * y for x, y in zip(a, b))


def vmap(f, *vs):
    return tuple(f(*xs) for xs in zip(*vs))


# --- Tables shared with the test -------------------------------------------------------------

def curve_texel(i):
    u = i / 1023.0
    return half(0.05 + 0.9 * u * u)


def hsl_texel(row, i):
    u = i / 1023.0
    return half(0.5 + 0.12 * math.sin(2 * math.pi * u + row) + 0.02 * row)


LUT_N = 3


def lut_node(r, g, b, ch):
    v = math.sin((r * 7 + g * 13 + b * 29 + ch * 3 + 1) * 12.9898) * 43758.5453
    return half(0.1 + 0.8 * fract(v))


def bilinear_row(texel, q):
    t = q - 0.5
    t = clamp(t, 0.0, 1023.0)
    i0 = int(math.floor(t))
    i1 = min(i0 + 1, 1023)
    f = t - i0
    a, b = texel(i0), texel(i1)
    return a + (b - a) * f


# --- The program -----------------------------------------------------------------------------

class U:
    """Uniforms at their neutral values."""

    def __init__(self, **kw):
        self.uWB = (1.0, 1.0, 1.0)
        self.uExposure = 0.0
        self.uContrast = 0.0
        self.uShadows = 0.0
        self.uSaturation = 0.0
        self.uSatSmart = 0.0
        self.uSatLab = 0.0
        self.uVibrance = 0.0
        self.uDesatWhiteMax = 1.0
        self.uDensity = 0.0
        self.uDensitySmart = 0.0
        self.uGrain = 0.0
        self.uGrainIX = (1.0, 0.0, 0.0)
        self.uGrainIY = (0.0, 1.0, 0.0)
        self.uCurveOn = 0.0
        self.uCWX = (0.0,) * 4
        self.uCWY = (0.0,) * 4
        self.uCWLuma = (0.0,) * 4
        self.uCWSat = (1.0,) * 4
        self.uCWRange = (0.12, 0.22, 0.22)
        self.uCWOn = 0.0
        self.uHSLOn = 0.0
        self.uPreserveColors = 0.0
        self.uPrintSim = 0.0
        self.uPrintL0 = 0.0
        self.uPrintL1 = 1.0
        self.uHasLUT = 0.0
        self.uLUTSize = 1.0
        self.uLUTDomain = 0.0
        self.uCMYK = 0.0
        self.uKStart = 0.0
        self.uKGamma = 1.0
        self.uKMax = 1.0
        self.uCMYKDebug = 0.0
        self.uEDRHeadroom = 1.0
        self.uOutputLinear = 0.0
        self.uPreserveHighlights = 0.0
        self.uHasMask = 0.0
        self.mask = 0.0
        for k, v in kw.items():
            if not hasattr(self, k):
                raise KeyError(k)
            setattr(self, k, v)
        if 'mask' in kw:  # the test binds a 1x1 mask of this value
            self.uHasMask = 1.0


def preserve_curve(L, G):
    g = max(G, 1.0)
    A = 1.05 * 3.8 ** (1.0 / (g * g))
    knee = 0.762 * A
    r = max(A - knee, 0.001)
    t = max(L - knee, 0.0) / r
    return L if L < knee else knee + r * t / (1 + t)


def edr_shoulder(u, c):
    H = max(u.uEDRHeadroom, 1.0)
    k = 0.85 * H
    r = H - k
    W = k + 2 * r
    if c < k:
        return c
    x = clamp(c, k, W)
    d = W - x
    return H - d * d * 0.25 / r


def enc_open1(c):
    c = max(c, 0.0)
    return 12.92 * c if c < 0.0031308 else 1.055 * c ** (1 / 2.4) - 0.055


def dec_open1(e):
    x = max(e, 0.0)
    return x / 12.92 if x < 0.04045 else ((x + 0.055) / 1.055) ** 2.4


def enc_plain1(c):
    return clamp(enc_open1(c), 0.0, 1.0)


def dec_plain1(e):
    return dec_open1(clamp(e, 0.0, 1.0))


def srgb_encode(u, c):
    cap = 1.0 if u.uEDRHeadroom <= 1 else 1.055 * u.uEDRHeadroom ** (1 / 2.4) - 0.055
    return tuple(clamp(enc_open1(edr_shoulder(u, max(x, 0.0))), 0.0, cap) for x in c)


def cw_weights(u, v):
    f = 0.06
    rD = clamp(u.uCWRange[0], 0.05, 0.45)
    rL = clamp(u.uCWRange[2], 0.05, 0.45)
    wD = 1 - smoothstep(2 * rD - f, 2 * rD + f, v)
    wL = smoothstep(1 - 2 * rL - f, 1 - 2 * rL + f, v)
    wS = max(0.0, 1 - wD - wL)
    return wD, wS, wL


def cw_offset(px, py, lm):
    px, py, lm = clamp(px, -1, 1), clamp(py, -1, 1), clamp(lm, -2, 2)
    dx = (0.0, -0.8660254037844387, 0.8660254037844387)
    dy = (1.0, -0.5, -0.5)
    return tuple(0.25 * lm + 0.25 * (px * a + py * b) for a, b in zip(dx, dy))


def cw_tonal(u, x0, oD, oS, oL, oG):
    v = clamp(x0, 0.0, 1.0)
    wD, wS, wL = cw_weights(u, v)
    return max(v + oG + oD * wD + oS * wS + oL * wL, 0.0)


def cw_chroma(u, c):
    w3 = (0.30, 0.59, 0.11)
    L = dot(c, w3)
    wD, wS, wL = cw_weights(u, clamp(L, 0.0, 1.0))
    sat = [clamp(s, 0.0, 4.0) for s in u.uCWSat]
    s = 1 + (sat[0] - 1) * wD + (sat[1] - 1) * wS + (sat[2] - 1) * wL
    o = tuple(max(L + (x - L) * max(0.0, s), 0.0) for x in c)
    sm = sat[3]
    Lm = dot(o, w3)
    m = tuple(max(Lm + (x - Lm) * sm, 0.0) for x in o)
    Y0 = dot(tuple(dec_open1(x) for x in c), K_LUM)
    linM = tuple(dec_open1(x) for x in m)
    Y1 = dot(linM, K_LUM)
    if Y1 > 1e-6:
        m = tuple(enc_open1(x * Y0 / Y1) for x in linM)
    return tuple(max(x, 0.0) for x in m)


def color_wheels(u, e):
    x = tuple(clamp(v, 0.0, 1.0) for v in e)
    over = tuple(max(a - b, 0.0) for a, b in zip(e, x))
    offs = [cw_offset(u.uCWX[i], u.uCWY[i], u.uCWLuma[i]) for i in range(4)]
    t = tuple(cw_tonal(u, x[ch], offs[0][ch], offs[1][ch], offs[2][ch], offs[3][ch])
              for ch in range(3))
    return tuple(a + b for a, b in zip(cw_chroma(u, t), over))


def hsl_sample(x, row):
    return bilinear_row(lambda i: hsl_texel(row, i), clamp(x, 0.0, 1.0) * 1023 + 0.5)


def rgb2hsl(c):
    r, g, b = c
    mx, mn = max(c), min(c)
    l = (mx + mn) / 2
    d = mx - mn
    s = h = 0.0
    if d > 1e-6:
        s = d / max(2 - mx - mn, 1e-6) if l > 0.5 else d / max(mx + mn, 1e-6)
        if mx == r:
            h = (g - b) / d + (6 if g < b else 0)
        elif mx == g:
            h = (b - r) / d + 2
        else:
            h = (r - g) / d + 4
        h /= 6
    return h, s, l


def hue2rgb(p, q, t):
    u_ = fract(t)
    if u_ < 1 / 6:
        return p + (q - p) * 6 * u_
    if u_ < 1 / 2:
        return q
    if u_ < 2 / 3:
        return p + (q - p) * (2 / 3 - u_) * 6
    return p


def hsl2rgb(h, s, l):
    if s <= 1e-6:
        return (l, l, l)
    q = l * (1 + s) if l < 0.5 else l + s - l * s
    p = 2 * l - q
    return (hue2rgb(p, q, h + 1 / 3), hue2rgb(p, q, h), hue2rgb(p, q, h - 1 / 3))


def hsl_curves(e):
    x = tuple(clamp(v, 0.0, 1.0) for v in e)
    over = tuple(max(a - b, 0.0) for a, b in zip(e, x))
    h, s, l = rgb2hsl(x)
    sGain = hsl_sample(h, 1) * hsl_sample(l, 3) * hsl_sample(s, 4) * 8
    lGain = hsl_sample(h, 2) * hsl_sample(s, 5) * 4
    shift = (hsl_sample(h, 0) - 0.5) * 0.5
    rgb = hsl2rgb(fract(h + shift + 1), clamp(s * sGain, 0, 1), clamp(l * lGain, 0, 1))
    return tuple(clamp(v, 0.0, 1.0) + o for v, o in zip(rgb, over))


def cmyk_compose(u, e):
    e1 = tuple(clamp(v, 0.0, 1.0) for v in e)
    c0, m0, y0 = 1 - e1[0], 1 - e1[1], 1 - e1[2]
    kin = min(c0, m0, y0)
    k = u.uKMax * clamp((kin - u.uKStart) / max(1 - u.uKStart, 0.001), 0, 1) ** max(u.uKGamma, 0.05)
    tC = tuple(mix(1.0, a, c0) for a in (0.004, 0.620, 0.859))
    tM = tuple(mix(1.0, a, m0) for a in (0.925, 0.060, 0.549))
    tY = tuple(mix(1.0, a, 0.9 * y0) for a in (1.000, 0.929, 0.004))
    tK = tuple(mix(1.0, a, k) for a in (0.500, 0.500, 0.505))
    d = u.uCMYKDebug
    mul = lambda *ts: tuple(math.prod(v) for v in zip(*ts))
    if 0.5 < d < 1.5:
        return tC
    if 0.5 < d < 2.5:
        return tM
    if 0.5 < d < 3.5:
        return tY
    if 0.5 < d < 4.5:
        return tK
    if 0.5 < d < 5.5:
        return mul(tC, tM)
    if 0.5 < d < 6.5:
        return mul(tC, tM, tY)
    return mul(tC, tM, tY, tK)


def acescct(lin):
    if lin < 0.0078125:
        return 10.5402377416545 * lin + 0.0729055341958355
    return (math.log2(max(lin, 1e-10)) + 9.72) / 17.52


def lut_in(u, e):
    d = lut_domain(u)
    if d == 3:
        return tuple(clamp(acescct(max(v, 0.0) ** 2.2), 0, 1) for v in e)
    x = tuple(clamp(v, 0.0, 1.0) for v in e)
    if d == 2:
        return tuple(clamp((685 + 300 * math.log10(max(v ** 2.2, 1e-5))) / 1023, 0, 1) for v in x)
    if d == 1:
        return tuple(v ** 2.2 for v in x)
    return x


def lut_domain(u):
    d = u.uLUTDomain
    return 3 if d > 2.5 else 2 if d > 1.5 else 1 if d > 0.5 else 0


def lut_branch(f):
    fr, fg, fb = f
    if fr > fg:
        if fg > fb:
            return 0
        return 1 if fr > fb else 2
    if fb > fg:
        return 3
    return 4 if fb > fr else 5


def apply_lut(u, e):
    N = int(u.uLUTSize)
    inp = lut_in(u, e)
    xN = [v * (N - 1) for v in inp]
    i0 = [math.floor(v) for v in xN]
    i1 = [min(v + 1, N - 1) for v in i0]
    f = [a - b for a, b in zip(xN, i0)]

    def c(dr, dg, db):
        idx = (i1[0] if dr else i0[0], i1[1] if dg else i0[1], i1[2] if db else i0[2])
        return tuple(lut_node(*idx, ch) for ch in range(3))

    def comb(terms):
        base = c(0, 0, 0)
        out = list(base)
        for (a, b, t) in terms:
            ca, cb = c(*a), c(*b)
            for ch in range(3):
                out[ch] += (ca[ch] - cb[ch]) * t
        return tuple(out)

    fr, fg, fb = f
    br = lut_branch(f)
    if br == 0:
        y = comb([((1, 0, 0), (0, 0, 0), fr), ((1, 1, 0), (1, 0, 0), fg), ((1, 1, 1), (1, 1, 0), fb)])
    elif br == 1:
        y = comb([((1, 0, 0), (0, 0, 0), fr), ((1, 1, 1), (1, 0, 1), fg), ((1, 0, 1), (1, 0, 0), fb)])
    elif br == 2:
        y = comb([((1, 0, 1), (0, 0, 1), fr), ((1, 1, 1), (1, 0, 1), fg), ((0, 0, 1), (0, 0, 0), fb)])
    elif br == 3:
        y = comb([((1, 1, 1), (0, 1, 1), fr), ((0, 1, 1), (0, 0, 1), fg), ((0, 0, 1), (0, 0, 0), fb)])
    elif br == 4:
        y = comb([((1, 1, 1), (0, 1, 1), fr), ((0, 1, 0), (0, 0, 0), fg), ((0, 1, 1), (0, 1, 0), fb)])
    else:
        y = comb([((1, 1, 0), (0, 1, 0), fr), ((0, 1, 0), (0, 0, 0), fg), ((1, 1, 1), (1, 1, 0), fb)])
    d = lut_domain(u)
    if d == 3:
        return tuple(clamp(v, 0, 1) for v in y)
    if d == 2:
        return tuple(clamp(10 ** ((clamp(v, 0, 1) * 1023 - 685) / 300), 0, 1) ** (1 / 2.2) for v in y)
    if d == 1:
        return tuple(clamp(v, 0, 1) ** (1 / 2.2) for v in y)
    return y


def grain_noise(u, p):
    gp = (dot(u.uGrainIX, (p[0], p[1], 1.0)), dot(u.uGrainIY, (p[0], p[1], 1.0)))
    cell = (math.floor(gp[0] / 1.5), math.floor(gp[1] / 1.5))
    # The noise hash amplifies rounding, so it is modelled in single precision as it runs.
    d = f32(f32(cell[0] * f32(12.9898)) + f32(cell[1] * f32(78.233)))
    s = f32(math.sin(d))
    return fract(f32(s * f32(43758.5453))) - 0.5


def encoded_looks(u, enc, p, print_layer):
    pass_ = tuple(1.0 if v >= 1.0 else 0.0 for v in enc)
    pass_curve = tuple(1.0 if v >= 1.0001 else 0.0 for v in enc)
    keep = lambda marker, old, new: tuple(o if m > 0.5 else n for m, o, n in zip(marker, old, new))

    if u.uVibrance < -0.001:
        x = tuple(clamp(v, 0, 1) for v in enc)
        over = tuple(max(a - b, 0.0) for a, b in zip(enc, x))
        lin = tuple(dec_plain1(v) for v in x)
        lumL = dot(lin, K_LUM)
        W = max(u.uDesatWhiteMax, 0.001)
        wDW = smoothstep(0.40, 0.80, lumL / W)
        dw = tuple(enc_plain1(max(mix(lumL, v, 1 + u.uVibrance * wDW), 0.0)) + o
                   for v, o in zip(lin, over))
        enc = keep(pass_, enc, dw)
    if u.uCWOn > 0.5:
        enc = keep(pass_, enc, color_wheels(u, enc))
    if u.uHSLOn > 0.5:
        enc = keep(pass_, enc, hsl_curves(enc))
    if u.uCurveOn > 0.5:
        e2 = tuple(clamp(v, 0, 1) for v in enc)
        over = tuple(max(a - b, 0.0) for a, b in zip(enc, e2))
        y2 = [bilinear_row(curve_texel, v * 1023 + 0.5) for v in e2]
        if sum(over) > 0:
            yTop = bilinear_row(curve_texel, 1023.5)
            yPrev = bilinear_row(curve_texel, (1 - 1 / 64) * 1023 + 0.5)
            y2 = [y + o * (yTop - yPrev) * 64 for y, o in zip(y2, over)]
        enc = keep(pass_curve, enc, tuple(y2))
    if print_layer >= 0:
        b = print_layer
        a = tuple(clamp(v, 0, 1) for v in enc)
        over = tuple(max(x - y, 0.0) for x, y in zip(enc, a))

        def blend(av):
            if b <= 0.5:
                return av - (1 - 2 * b) * av * (1 - av)
            D = ((16 * av - 12) * av + 4) * av if av < 0.25 else math.sqrt(av)
            return av + (2 * b - 1) * (D - av)

        enc = keep(pass_, enc, tuple(blend(av) + o for av, o in zip(a, over)))
    enc = keep(pass_, enc, tuple(clamp(v, 0, 1) for v in enc))
    if u.uCMYK > 0.5:
        enc = cmyk_compose(u, enc)
    if u.uHasLUT > 0.5:
        enc = apply_lut(u, enc)
    if u.uGrain > 0.001:
        n = grain_noise(u, p)
        lg = clamp(dot(tuple(clamp(v, 0, 1) for v in enc), K_LUM), 0, 1)
        wG = 4 * lg * (1 - lg) * 0.85 + 0.15
        enc = tuple(v + n * u.uGrain * 0.22 * wG for v in enc)
    return enc


def lab_f(t):
    return max(t, 0.0) ** (1 / 3) if t >= 0.008856 else 7.787 * t + 16 / 116


def lab_f_inv(f):
    f3 = f ** 3
    return f3 if f3 >= 0.008856 else (f - 16 / 116) / 7.787


def program(u, src, p=(0.5, 0.5)):
    c = tuple(max(v, 0.0) for v in src)
    cw = tuple(a * b for a, b in zip(c, u.uWB))
    g = 2 ** u.uExposure
    srcLum = dot(cw, K_LUM)
    c = tuple(v * g for v in cw)

    if u.uShadows != 0:
        sw = 0.30 * min(g, 1.0)
        l = dot(c, K_LUM)
        ms = 1 - smoothstep(0, sw, l)
        c = tuple(max(v * (1 + u.uShadows * 1.10 * ms), 0.0) for v in c)
    if u.uContrast != 0:
        k = 2 ** u.uContrast
        pc = tuple(0.18 * max(v / 0.18, 1e-5) ** k for v in c)
        Lc = dot(tuple(max(v, 0.0) for v in c), K_LUM)
        ratio = 0.18 * max(Lc / 0.18, 1e-5) ** k / max(Lc, 1e-6)
        lc = tuple(v * ratio for v in c)
        t = smoothstep(0.45, 1.0, Lc)
        c = tuple(mix(a, b, t) for a, b in zip(pc, lc))
    if u.uSaturation != 0:
        lum = dot(c, K_LUM)
        c = tuple(mix(lum, v, 1 + u.uSaturation) for v in c)
    if u.uSatSmart != 0:
        lum = dot(tuple(max(v, 0.0) for v in c), K_LUM)
        wHi = 1 - smoothstep(0.70, 0.98, lum)
        c = tuple(mix(lum, v, 1 + u.uSatSmart * wHi) for v in c)
    if abs(u.uSatLab) > 0.001:
        cl = tuple(max(v, 0.0) for v in c)
        X = dot(cl, (0.4124564, 0.3575761, 0.1804375)) / 0.95047
        Y = dot(cl, (0.2126729, 0.7151522, 0.0721750))
        Z = dot(cl, (0.0193339, 0.1191920, 0.9503041)) / 1.08883
        fX, fY, fZ = lab_f(X), lab_f(Y), lab_f(Z)
        Ls = clamp((116 * fY - 16) / 100, 0, 1)
        wL = 1 - smoothstep(0.45, 0.95, Ls)
        s = 1 + u.uSatLab * wL
        fX2 = fY + (fX - fY) * s
        fZ2 = fY + (fZ - fY) * s
        X, Y, Z = lab_f_inv(fX2) * 0.95047, lab_f_inv(fY), lab_f_inv(fZ2) * 1.08883
        M = ((3.2404542, -1.5371385, -0.4985314), (-0.9692660, 1.8760108, 0.0415560),
             (0.0556434, -0.2040259, 1.0572252))
        c = tuple(max(dot(row, (X, Y, Z)), 0.0) for row in M)
    if u.uDensity != 0:
        lum = dot(tuple(max(v, 0.0) for v in c), K_LUM)
        wDark = 1 - smoothstep(0.45, 0.95, lum)
        c = tuple(mix(lum, v, 1 + u.uDensity * wDark) for v in c)
    if u.uDensitySmart != 0:
        lum = dot(tuple(max(v, 0.0) for v in c), K_LUM)
        wDark = 1 - smoothstep(0.45, 0.95, lum)
        mx, mn = max(c), min(c)
        chroma = clamp((mx - mn) / max(mx, 1e-4), 0, 1)
        wHead = smoothstep(0.05, 0.55, 1 - chroma) if u.uDensitySmart > 0 else 1.0
        c = tuple(mix(lum, v, 1 + u.uDensitySmart * wDark * wHead) for v in c)
    if u.uPreserveHighlights > 0.5:
        c = tuple(max(v, 0.0) for v in c)
        L = dot(c, K_LUM)
        G = L / max(srcLum, 1e-6)
        if G > 1 and L > 1e-6:
            base = L
            if u.uHasMask > 0.5:
                base = clamp(max(u.mask, 1e-5) * G, 0.25 * L, 4 * L)
            outL = preserve_curve(preserve_curve(base, G) * L / max(base, 1e-6), G)
            c = tuple(v * outL / L for v in c)
    if u.uPreserveColors > 0.5:
        cc = tuple(max(v, 0.0) for v in c)
        G3 = tuple(max(a / max(b, 1e-6), 1.0) for a, b in zip(cc, cw))
        base3 = cc
        L2 = dot(cc, K_LUM)
        if u.uHasMask > 0.5 and L2 > 1e-6:
            Gl = max(L2 / max(srcLum, 1e-6), 1.0)
            B = clamp(max(u.mask, 1e-5) * Gl, 0.25 * L2, 4 * L2)
            base3 = tuple(clamp(v * B / L2, 0.25 * v, 4 * v) for v in cc)
        inner = tuple(preserve_curve(b, gg) for b, gg in zip(base3, G3))
        c = tuple(preserve_curve(i * v / max(b, 1e-6), gg)
                  for i, v, b, gg in zip(inner, cc, base3, G3))
    print_layer = -1.0
    if u.uPrintSim > 0.5:
        Y = dot(tuple(max(v, 0.0) for v in c), K_LUM)
        fY = Y ** (1 / 3) if Y > 0.008856 else 7.787 * Y + 16 / 116
        Ls = clamp((116 * fY - 16) / 100, 0, 1)
        print_layer = clamp((Ls - u.uPrintL0) / max(u.uPrintL1 - u.uPrintL0, 0.001), 0, 1)
    if u.uOutputLinear > 0.5:
        hdr = encoded_looks(u, tuple(enc_open1(max(v, 0.0)) for v in c), p, print_layer)
        return tuple(max(dec_open1(v), 0.0) for v in hdr)
    return encoded_looks(u, srgb_encode(u, c), p, print_layer)


# --- Cases -----------------------------------------------------------------------------------

def inverse_encode(e):
    """The half-float linear input whose display encoding is nearest to e (below the shoulder)."""
    lin = dec_open1(e)
    return half(lin)


def lut_input_for(fractions, cell=(0, 0, 0), n=LUT_N):
    """A linear input whose encoded channels sit near the given lattice fractions, in the same
    tetrahedron as they name."""
    src = tuple(inverse_encode((c + f) / (n - 1)) for c, f in zip(cell, fractions))
    enc = srgb_encode(U(), src)
    got = [v * (n - 1) - math.floor(v * (n - 1)) for v in enc]
    assert lut_branch(got) == lut_branch(fractions), (fractions, got)
    return src


LIN = {'uOutputLinear': 1.0}

CASES = []


def case(stage, uniforms, src, p=None):
    src = tuple(half(v) for v in src)
    CASES.append((stage, dict(uniforms), src, p))


# 1. White balance, then exposure (scene-linear output shows the linear value itself).
for wb, ev in [((1.3, 1.0, 0.7), 0.5), ((0.8, 1.1, 1.6), -1.25)]:
    case('white balance and exposure', {**LIN, 'uWB': wb, 'uExposure': ev}, (0.2, 0.3, 0.4))
# 2. Shadows: inside the band, black, above it; an exposure pull-down narrows the band.
for sh in (0.6, -0.5):
    for src in [(0.05, 0.04, 0.03), (0.0, 0.0, 0.0), (0.2, 0.12, 0.1), (0.5, 0.4, 0.35)]:
        case('shadows', {**LIN, 'uShadows': sh}, src)
case('shadows', {**LIN, 'uShadows': 0.6, 'uExposure': -1.0}, (0.2, 0.16, 0.12))
case('shadows', {**LIN, 'uShadows': 0.6, 'uExposure': 1.0}, (0.1, 0.08, 0.06))
# 3. Contrast: per channel below 0.45, blended up to 1.0, luminance ratio above.
for k in (0.5, -0.7):
    for src in [(0.05, 0.1, 0.02), (0.0, 0.3, 0.2), (0.6, 0.55, 0.3), (0.9, 0.7, 0.6),
                (1.5, 1.2, 0.9)]:
        case('contrast', {**LIN, 'uContrast': k}, src)
# 4. Saturation, both signs (a channel may go negative and is floored on output).
for s in (0.5, -0.5, 1.0):
    case('saturation', {**LIN, 'uSaturation': s}, (0.4, 0.2, 0.1))
case('saturation', {**LIN, 'uSaturation': 1.0}, (0.05, 0.5, 0.02))
# 5. Smart saturation: full below luminance 0.70, ramp to 0.98, none above.
for s in (0.6, -0.6):
    for src in [(0.4, 0.2, 0.1), (1.0, 0.8, 0.6), (1.3, 1.05, 0.9)]:
        case('smart saturation', {**LIN, 'uSatSmart': s}, src)
# 6. Lab saturation: both branches of f, L* inside and beyond its ramp; -1 gives grey.
for s in (0.5, -0.4, -1.0):
    for src in [(0.4, 0.2, 0.1), (0.004, 0.002, 0.006), (0.3, 0.35, 0.1), (0.9, 0.85, 0.7)]:
        case('lab saturation', {**LIN, 'uSatLab': s}, src)
# 7. Density: full below luminance 0.45, ramp to 0.95.
for d in (0.5, -0.5):
    for src in [(0.3, 0.1, 0.05), (0.9, 0.6, 0.4), (1.2, 1.0, 0.9)]:
        case('density', {**LIN, 'uDensity': d}, src)
# 8. Smart density: positive values gated by the chroma headroom, negative ones not.
for d in (0.8, -0.6):
    for src in [(0.3, 0.25, 0.22), (0.3, 0.1, 0.05), (0.6, 0.5, 0.3), (0.3, 0.0, 0.0)]:
        case('smart density', {**LIN, 'uDensitySmart': d}, src)
# 9. Highlight preservation: no gain, gain without and with the regional mask.
for ev, mask in [(-1.0, None), (2.0, None), (1.0, None), (2.0, 0.3), (2.0, 0.05), (2.0, 3.0)]:
    u = {**LIN, 'uExposure': ev, 'uPreserveHighlights': 1.0}
    if mask is not None:
        u['mask'] = mask
    for src in [(0.5, 0.5, 0.5), (0.6, 0.3, 0.15)]:
        case('highlight preservation', u, src)
# 10. Colour preservation: per-channel gains (white balance makes them differ), mask or not.
for mask in (None, 0.25, 4.0):
    u = {**LIN, 'uExposure': 1.5, 'uWB': (1.4, 1.0, 0.6), 'uPreserveColors': 1.0}
    if mask is not None:
        u['mask'] = mask
    for src in [(0.6, 0.3, 0.15), (0.1, 0.5, 0.9)]:
        case('colour preservation', u, src)
# 11 and f. Print layer and its soft-light blend: both sides of 0.5, both D branches.
for l0, l1 in [(0.0, 1.0), (0.2, 0.8)]:
    for src in [(0.18, 0.18, 0.18), (0.8, 0.8, 0.01), (0.05, 0.02, 0.3), (0.002, 0.002, 0.002)]:
        case('print layer', {'uPrintSim': 1.0, 'uPrintL0': l0, 'uPrintL1': l1}, src)
# Transfer functions: sRGB encode with the SDR shoulder, the EDR shoulder and cap; open pair.
for src in [(0.001, 0.5, 0.8), (0.9, 1.0, 1.1), (1.15, 2.0, 40.0)]:
    case('transfer', {}, src)
for src in [(3.0, 3.5, 4.0), (4.4, 4.6, 9.0)]:
    case('transfer', {'uEDRHeadroom': 4.0}, src)
case('transfer', {**LIN}, (2.5, 0.002, 0.7))
# b. Desat white: ramp on linear luminance over the measured top end.
for vib, top in [(-0.7, 1.0), (-1.0, 1.0), (-0.7, 0.5)]:
    for src in [(0.9, 0.55, 0.4), (0.5, 0.45, 0.3), (0.1, 0.05, 0.02)]:
        case('desat white', {'uVibrance': vib, 'uDesatWhiteMax': top}, src)
case('desat white', {'uVibrance': -0.7, 'uEDRHeadroom': 4.0}, (2.0, 0.6, 0.5))
# c. Colour wheels: each wheel's puck and luma, zone ranges, zone and master saturation.
wheel_sets = [
    {'uCWLuma': (0.4, 0.0, 0.0, 0.0)},
    {'uCWX': (0.0, 0.6, 0.0, 0.0), 'uCWY': (0.0, -0.3, 0.0, 0.0)},
    {'uCWX': (0.0, 0.0, -0.5, 0.0), 'uCWY': (0.0, 0.0, 0.7, 0.0), 'uCWLuma': (0.0, 0.0, -0.3, 0.0)},
    {'uCWX': (0.0, 0.0, 0.0, 0.3), 'uCWY': (0.0, 0.0, 0.0, 0.2), 'uCWLuma': (0.0, 0.0, 0.0, 0.1)},
    {'uCWSat': (2.0, 0.5, 1.5, 1.0), 'uCWRange': (0.3, 0.25, 0.2)},
    {'uCWSat': (1.0, 1.0, 1.0, 1.6)},
    {'uCWX': (1.5, 0.0, 0.0, 0.0), 'uCWLuma': (3.0, 0.0, 0.0, 0.0), 'uCWSat': (5.0, 1.0, 1.0, -1.0),
     'uCWRange': (0.6, 0.25, 0.01)},
]
for w in wheel_sets:
    w = {'uCWRange': (0.15, 0.22, 0.3), **w}
    for src in [(0.01, 0.02, 0.005), (0.18, 0.12, 0.08), (0.7, 0.6, 0.3)]:
        case('colour wheels', {'uCWOn': 1.0, **w}, src)
# d. HSL curves: each hue sextant's formula, grey, light and dark lightness branches.
for src in [(0.5, 0.1, 0.05), (0.1, 0.5, 0.05), (0.05, 0.1, 0.5), (0.5, 0.05, 0.3),
            (0.3, 0.3, 0.3), (0.9, 0.7, 0.5), (0.02, 0.01, 0.015)]:
    case('hsl curves', {'uHSLOn': 1.0}, src)
# e. Tone curve: through the table, a clipped white through it, and its continuation above 1.
for src in [(0.02, 0.2, 0.6), (5.0, 0.5, 1.0)]:
    case('tone curve', {'uCurveOn': 1.0}, src)
case('tone curve', {'uCurveOn': 1.0, 'uCWOn': 1.0, 'uCWLuma': (0.0, 0.0, 0.0, 0.25)},
     (inverse_encode(0.95), inverse_encode(0.95), inverse_encode(0.95)))
case('tone curve', {'uCurveOn': 1.0, 'uEDRHeadroom': 4.0}, (3.0, 0.5, 0.1))
# g. The clamp keeps headroom channels.
case('clamp', {'uEDRHeadroom': 4.0, 'uCWOn': 1.0, 'uCWLuma': (0.0, 0.0, 0.0, 1.0)}, (3.0, 0.6, 0.2))
# h. CMYK: every plate view, and the black generation's start, gamma and ceiling.
for dbg in range(8):
    case('cmyk', {'uCMYK': 1.0, 'uCMYKDebug': float(dbg)}, (0.1, 0.3, 0.05))
for ks, kg, km in [(0.3, 1.0, 1.0), (0.3, 2.5, 0.8), (0.0, 0.5, 0.6), (0.95, 1.0, 1.0),
                   (0.6, 1.0, 1.0), (0.2, 0.01, 1.0)]:
    for src in [(0.01, 0.02, 0.015), (0.1, 0.3, 0.05)]:
        case('cmyk', {'uCMYK': 1.0, 'uKStart': ks, 'uKGamma': kg, 'uKMax': km}, src)
# i. Lookup table: one input in each tetrahedron, then the other domains.
for fr in [(0.7, 0.4, 0.15), (0.7, 0.15, 0.4), (0.4, 0.15, 0.7), (0.15, 0.4, 0.7),
           (0.4, 0.7, 0.15), (0.15, 0.7, 0.4)]:
    case('lookup table', {'uHasLUT': 1.0, 'uLUTSize': 3.0, 'uLUTDomain': 0.0}, lut_input_for(fr))
case('lookup table', {'uHasLUT': 1.0, 'uLUTSize': 3.0, 'uLUTDomain': 0.0},
     lut_input_for((0.3, 0.6, 0.2), (1, 0, 1)))
for dom in (1.0, 2.0, 3.0):
    for src in [(0.3, 0.05, 0.6), (0.8, 0.5, 0.02)]:
        case('lookup table', {'uHasLUT': 1.0, 'uLUTSize': 3.0, 'uLUTDomain': dom}, src)
case('lookup table', {'uHasLUT': 1.0, 'uLUTSize': 3.0, 'uLUTDomain': 3.0, 'uEDRHeadroom': 4.0},
     (2.5, 0.4, 0.1))
# j. Grain: the cell hash at a few image positions, weighted by the mid-tones.
for ix, iy, src in [((1.0, 0.0, 0.0), (0.0, 1.0, 0.0), (0.18, 0.18, 0.18)),
                    ((1.0, 0.0, 7.0), (0.0, 1.0, 3.0), (0.18, 0.18, 0.18)),
                    ((2.0, 0.0, 1.0), (0.0, 2.0, 5.0), (0.7, 0.5, 0.4)),
                    ((1.0, 0.0, 2.0), (0.0, 1.0, 0.0), (0.002, 0.002, 0.002))]:
    case('grain', {'uGrain': 0.8, 'uGrainIX': ix, 'uGrainIY': iy}, src)


def fmt(x):
    s = '%.9g' % x
    if '.' not in s and 'e' not in s:
        s += '.0'
    return s + 'f'


def vec(v):
    return '{ ' + ', '.join(fmt(x) for x in v) + ' }'


def main():
    print('// Generated by tests/develop/reference/develop_reference.py; do not edit by hand.')
    print('// stage, uniforms, source pixel, expected output.')
    for stage, uniforms, src, p in CASES:
        kw = dict(uniforms)
        u = U(**kw)
        out = program(u, src)
        items = []
        for k, v in uniforms.items():
            vv = v if isinstance(v, tuple) else (v,)
            items.append('{ "%s", %s }' % (k, vec(vv)))
        print('{ "%s", { %s }, %s, %s },' % (stage, ', '.join(items), vec(src), vec(out)))


if __name__ == '__main__':
    main()
