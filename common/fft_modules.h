// The straight-line complex DFT modules (5, 8, 10, 15, 16, 20, 30 points) over the number type
// FftReal that the including file defines: float, or a lane vector (one transform per lane, the
// float operations lane by lane: the same bits). Forward, unscaled, natural order in and out.
#ifndef VELM_COMMON_FFT_MODULES_H
#define VELM_COMMON_FFT_MODULES_H

namespace
{

// One complex value held in registers; the arrays stay interleaved (re, im) in memory.
struct Cpx {
    FftReal re;
    FftReal im;
};

}  // namespace

static inline Cpx load(const FftReal *data, int n)
{
    return Cpx{data[2 * n], data[2 * n + 1]};
}

static inline void store(FftReal *data, int n, Cpx v)
{
    data[2 * n] = v.re;
    data[2 * n + 1] = v.im;
}

static inline Cpx add(Cpx a, Cpx b)
{
    return Cpx{a.re + b.re, a.im + b.im};
}

static inline Cpx sub(Cpx a, Cpx b)
{
    return Cpx{a.re - b.re, a.im - b.im};
}

static inline Cpx scale(Cpx a, float c)
{
    return Cpx{a.re * c, a.im * c};
}

// a times the imaginary number i c.
static inline Cpx scaleI(Cpx a, float c)
{
    return Cpx{-(a.im * c), a.re * c};
}

// a times the unit twiddle cos t - i sin t, given c = cos t and s = sin t.
static inline Cpx rotate(Cpx a, float c, float s)
{
    return Cpx{a.re * c + a.im * s, a.im * c - a.re * s};
}

// a times -i: a quarter turn clockwise, no multiplication.
static inline Cpx negI(Cpx a)
{
    return Cpx{a.im, -a.re};
}

// Winograd's 5-point transform in three steps so that the 15-point module can nest it:
// pre-additions (5 values -> 6), one constant per value, post-additions (6 -> 5).
// v0 = x0 + sum, v1 = sum (x1..x4), v2 = (x1 + x4) - (x2 + x3), v3 = a + b, v4 = b, v5 = a
// with a = x1 - x4 and b = x3 - x2. The constants per value are
// 1, -1.25, sqrt(5)/4, -i sin 72, i (sin 72 + sin 36), i (sin 72 - sin 36).
static inline void pre5(Cpx x0, Cpx x1, Cpx x2, Cpx x3, Cpx x4, Cpx v[6])
{
    Cpx t1 = add(x1, x4);
    Cpx t2 = add(x2, x3);
    Cpx a = sub(x1, x4);
    Cpx b = sub(x3, x2);
    v[1] = add(t1, t2);
    v[0] = add(x0, v[1]);
    v[2] = sub(t1, t2);
    v[3] = add(a, b);
    v[4] = b;
    v[5] = a;
}

// m holds the six products; y0 = X0 and y1..y4 = X1..X4.
static inline void post5(const Cpx m[6], Cpx y[5])
{
    Cpx s = add(m[0], m[1]);
    Cpx s1 = add(s, m[2]);
    Cpx s2 = sub(s, m[2]);
    Cpx q1 = add(m[3], m[4]);
    Cpx q2 = add(m[3], m[5]);
    y[0] = m[0];
    y[1] = add(s1, q1);
    y[4] = sub(s1, q1);
    y[2] = add(s2, q2);
    y[3] = sub(s2, q2);
}

static inline void dft5(Cpx x0, Cpx x1, Cpx x2, Cpx x3, Cpx x4, Cpx y[5])
{
    Cpx v[6];
    pre5(x0, x1, x2, x3, x4, v);
    Cpx m[6];
    m[0] = v[0];
    m[1] = scale(v[1], -1.25f);
    m[2] = scale(v[2], 0.559016994f);
    m[3] = scaleI(v[3], -0.951056516f);
    m[4] = scaleI(v[4], 1.53884177f);
    m[5] = scaleI(v[5], 0.363271264f);
    post5(m, y);
}

// Five elements at stride elements apart, in place.
static void fft5(FftReal *data, int stride)
{
    Cpx y[5];
    dft5(load(data, 0), load(data, stride), load(data, 2 * stride), load(data, 3 * stride),
         load(data, 4 * stride), y);
    store(data, 0, y[0]);
    store(data, stride, y[1]);
    store(data, 2 * stride, y[2]);
    store(data, 3 * stride, y[3]);
    store(data, 4 * stride, y[4]);
}

// 4-point DFT: y0..y3 = X0..X3.
static inline void dft4(Cpx x0, Cpx x1, Cpx x2, Cpx x3, Cpx y[4])
{
    Cpx s02 = add(x0, x2);
    Cpx d02 = sub(x0, x2);
    Cpx s13 = add(x1, x3);
    Cpx d13 = negI(sub(x1, x3));
    y[0] = add(s02, s13);
    y[2] = sub(s02, s13);
    y[1] = add(d02, d13);
    y[3] = sub(d02, d13);
}

// Radix 2, decimation in frequency: sums feed the even bins, twiddled differences the odd ones.
static void fft8(FftReal *data)
{
    Cpx x[8];
    x[0] = load(data, 0);
    x[1] = load(data, 1);
    x[2] = load(data, 2);
    x[3] = load(data, 3);
    x[4] = load(data, 4);
    x[5] = load(data, 5);
    x[6] = load(data, 6);
    x[7] = load(data, 7);
    Cpx d0 = sub(x[0], x[4]);
    Cpx d1 = sub(x[1], x[5]);
    Cpx d2 = sub(x[2], x[6]);
    Cpx d3 = sub(x[3], x[7]);
    Cpx even[4];
    dft4(add(x[0], x[4]), add(x[1], x[5]), add(x[2], x[6]), add(x[3], x[7]), even);
    // d1 (1 - i) / sqrt 2, d2 (-i), d3 (-1 - i) / sqrt 2
    Cpx w1 = Cpx{(d1.re + d1.im) * 0.707106781f, (d1.im - d1.re) * 0.707106781f};
    Cpx w3 = Cpx{(d3.im - d3.re) * 0.707106781f, -(d3.re + d3.im) * 0.707106781f};
    Cpx odd[4];
    dft4(d0, w1, negI(d2), w3, odd);
    store(data, 0, even[0]);
    store(data, 1, odd[0]);
    store(data, 2, even[1]);
    store(data, 3, odd[1]);
    store(data, 4, even[2]);
    store(data, 5, odd[2]);
    store(data, 6, even[3]);
    store(data, 7, odd[3]);
}

// Good-Thomas 2 x 5: input n = (5 n1 + 2 n2) mod 10, output k = (5 k1 + 6 k2) mod 10.
static void fft10(FftReal *data)
{
    Cpx a[5];
    Cpx b[5];
    dft5(load(data, 0), load(data, 2), load(data, 4), load(data, 6), load(data, 8), a);
    dft5(load(data, 5), load(data, 7), load(data, 9), load(data, 1), load(data, 3), b);
    store(data, 0, add(a[0], b[0]));
    store(data, 5, sub(a[0], b[0]));
    store(data, 6, add(a[1], b[1]));
    store(data, 1, sub(a[1], b[1]));
    store(data, 2, add(a[2], b[2]));
    store(data, 7, sub(a[2], b[2]));
    store(data, 8, add(a[3], b[3]));
    store(data, 3, sub(a[3], b[3]));
    store(data, 4, add(a[4], b[4]));
    store(data, 9, sub(a[4], b[4]));
}

// Radix 4 x 4, decimation in time: n = 4 n1 + n2, k = k1 + 4 k2. Twiddle W^m = exp(-2 pi i m / 16)
// for m = n2 k1; cos(pi/8) = 0.923879533, sin(pi/8) = 0.382683432.
static void fft16(FftReal *data)
{
    Cpx f0[4];
    Cpx f1[4];
    Cpx f2[4];
    Cpx f3[4];
    dft4(load(data, 0), load(data, 4), load(data, 8), load(data, 12), f0);
    dft4(load(data, 1), load(data, 5), load(data, 9), load(data, 13), f1);
    dft4(load(data, 2), load(data, 6), load(data, 10), load(data, 14), f2);
    dft4(load(data, 3), load(data, 7), load(data, 11), load(data, 15), f3);
    // n2 = 1: W^0, W^1, W^2, W^3
    f1[1] = rotate(f1[1], 0.923879533f, 0.382683432f);
    f1[2] = Cpx{(f1[2].re + f1[2].im) * 0.707106781f, (f1[2].im - f1[2].re) * 0.707106781f};
    f1[3] = rotate(f1[3], 0.382683432f, 0.923879533f);
    // n2 = 2: W^0, W^2, W^4 = -i, W^6 = (-1 - i) / sqrt 2
    f2[1] = Cpx{(f2[1].re + f2[1].im) * 0.707106781f, (f2[1].im - f2[1].re) * 0.707106781f};
    f2[2] = negI(f2[2]);
    f2[3] = Cpx{(f2[3].im - f2[3].re) * 0.707106781f, -(f2[3].re + f2[3].im) * 0.707106781f};
    // n2 = 3: W^0, W^3, W^6, W^9 = -W^1
    f3[1] = rotate(f3[1], 0.382683432f, 0.923879533f);
    f3[2] = Cpx{(f3[2].im - f3[2].re) * 0.707106781f, -(f3[2].re + f3[2].im) * 0.707106781f};
    f3[3] = rotate(f3[3], -0.923879533f, -0.382683432f);
    Cpx y[4];
    dft4(f0[0], f1[0], f2[0], f3[0], y);
    store(data, 0, y[0]);
    store(data, 4, y[1]);
    store(data, 8, y[2]);
    store(data, 12, y[3]);
    dft4(f0[1], f1[1], f2[1], f3[1], y);
    store(data, 1, y[0]);
    store(data, 5, y[1]);
    store(data, 9, y[2]);
    store(data, 13, y[3]);
    dft4(f0[2], f1[2], f2[2], f3[2], y);
    store(data, 2, y[0]);
    store(data, 6, y[1]);
    store(data, 10, y[2]);
    store(data, 14, y[3]);
    dft4(f0[3], f1[3], f2[3], f3[3], y);
    store(data, 3, y[0]);
    store(data, 7, y[1]);
    store(data, 11, y[2]);
    store(data, 15, y[3]);
}

// Good-Thomas 4 x 5: input n = (5 n1 + 4 n2) mod 20 (each n1 is one residue class modulo 4),
// output k = (5 k1 + 16 k2) mod 20.
static void fft20(FftReal *data)
{
    Cpx a[4][5];
    dft5(load(data, 0), load(data, 4), load(data, 8), load(data, 12), load(data, 16), a[0]);
    dft5(load(data, 5), load(data, 9), load(data, 13), load(data, 17), load(data, 1), a[1]);
    dft5(load(data, 10), load(data, 14), load(data, 18), load(data, 2), load(data, 6), a[2]);
    dft5(load(data, 15), load(data, 19), load(data, 3), load(data, 7), load(data, 11), a[3]);
    Cpx y[4];
    dft4(a[0][0], a[1][0], a[2][0], a[3][0], y);
    store(data, 0, y[0]);
    store(data, 5, y[1]);
    store(data, 10, y[2]);
    store(data, 15, y[3]);
    dft4(a[0][1], a[1][1], a[2][1], a[3][1], y);
    store(data, 16, y[0]);
    store(data, 1, y[1]);
    store(data, 6, y[2]);
    store(data, 11, y[3]);
    dft4(a[0][2], a[1][2], a[2][2], a[3][2], y);
    store(data, 12, y[0]);
    store(data, 17, y[1]);
    store(data, 2, y[2]);
    store(data, 7, y[3]);
    dft4(a[0][3], a[1][3], a[2][3], a[3][3], y);
    store(data, 8, y[0]);
    store(data, 13, y[1]);
    store(data, 18, y[2]);
    store(data, 3, y[3]);
    dft4(a[0][4], a[1][4], a[2][4], a[3][4], y);
    store(data, 4, y[0]);
    store(data, 9, y[1]);
    store(data, 14, y[2]);
    store(data, 19, y[3]);
}

// 3-point Winograd pre-additions: v0 = x0 + x1 + x2, v1 = x1 + x2, v2 = x1 - x2; the constants per
// value are 1, cos 120 - 1 = -1.5, -i sin 60.
static inline void pre3(Cpx x0, Cpx x1, Cpx x2, Cpx *v0, Cpx *v1, Cpx *v2)
{
    *v1 = add(x1, x2);
    *v0 = add(x0, *v1);
    *v2 = sub(x1, x2);
}

// In place on the products of one column: m0, m1, m2 -> X0, X1, X2.
static inline void post3(Cpx *m0, Cpx *m1, Cpx *m2)
{
    Cpx s = add(*m0, *m1);
    Cpx d = *m2;
    *m1 = add(s, d);
    *m2 = sub(s, d);
}

// Winograd's nested 3 x 5 transform. Element (n1, n2) of the 3 x 5 array is x[(5 n1 + 3 n2) mod 15]
// and result (k1, k2) is X[(10 k1 + 6 k2) mod 15]. The 5-point pre-additions run along each row,
// the 3-point pre-additions down each of the six columns, then each of the 18 values is scaled by
// the product of its 3-point and 5-point constant, and the post-additions undo the same path.
static void dft15(Cpx x[15])
{
    Cpx v[3][6];
    pre5(x[0], x[3], x[6], x[9], x[12], v[0]);
    pre5(x[5], x[8], x[11], x[14], x[2], v[1]);
    pre5(x[10], x[13], x[1], x[4], x[7], v[2]);
    // Column by column (pre-additions, constants, post-additions), which keeps few values live.
    pre3(v[0][0], v[1][0], v[2][0], &v[0][0], &v[1][0], &v[2][0]);
    v[1][0] = scale(v[1][0], -1.5f);
    v[2][0] = scaleI(v[2][0], -0.866025404f);
    post3(&v[0][0], &v[1][0], &v[2][0]);
    pre3(v[0][1], v[1][1], v[2][1], &v[0][1], &v[1][1], &v[2][1]);
    v[0][1] = scale(v[0][1], -1.25f);
    v[1][1] = scale(v[1][1], 1.875f);
    v[2][1] = scaleI(v[2][1], 1.08253175f);
    post3(&v[0][1], &v[1][1], &v[2][1]);
    pre3(v[0][2], v[1][2], v[2][2], &v[0][2], &v[1][2], &v[2][2]);
    v[0][2] = scale(v[0][2], 0.559016994f);
    v[1][2] = scale(v[1][2], -0.838525492f);
    v[2][2] = scaleI(v[2][2], -0.484122918f);
    post3(&v[0][2], &v[1][2], &v[2][2]);
    pre3(v[0][3], v[1][3], v[2][3], &v[0][3], &v[1][3], &v[2][3]);
    v[0][3] = scaleI(v[0][3], -0.951056516f);
    v[1][3] = scaleI(v[1][3], 1.42658477f);
    v[2][3] = scale(v[2][3], -0.823639104f);
    post3(&v[0][3], &v[1][3], &v[2][3]);
    pre3(v[0][4], v[1][4], v[2][4], &v[0][4], &v[1][4], &v[2][4]);
    v[0][4] = scaleI(v[0][4], 1.53884177f);
    v[1][4] = scaleI(v[1][4], -2.30826265f);
    v[2][4] = scale(v[2][4], 1.33267606f);
    post3(&v[0][4], &v[1][4], &v[2][4]);
    pre3(v[0][5], v[1][5], v[2][5], &v[0][5], &v[1][5], &v[2][5]);
    v[0][5] = scaleI(v[0][5], 0.363271264f);
    v[1][5] = scaleI(v[1][5], -0.544906896f);
    v[2][5] = scale(v[2][5], 0.314602143f);
    post3(&v[0][5], &v[1][5], &v[2][5]);
    Cpx y[5];
    post5(v[0], y);
    x[0] = y[0];
    x[6] = y[1];
    x[12] = y[2];
    x[3] = y[3];
    x[9] = y[4];
    post5(v[1], y);
    x[10] = y[0];
    x[1] = y[1];
    x[7] = y[2];
    x[13] = y[3];
    x[4] = y[4];
    post5(v[2], y);
    x[5] = y[0];
    x[11] = y[1];
    x[2] = y[2];
    x[8] = y[3];
    x[14] = y[4];
}

static void fft15(FftReal *data)
{
    Cpx x[15];
    x[0] = load(data, 0);
    x[1] = load(data, 1);
    x[2] = load(data, 2);
    x[3] = load(data, 3);
    x[4] = load(data, 4);
    x[5] = load(data, 5);
    x[6] = load(data, 6);
    x[7] = load(data, 7);
    x[8] = load(data, 8);
    x[9] = load(data, 9);
    x[10] = load(data, 10);
    x[11] = load(data, 11);
    x[12] = load(data, 12);
    x[13] = load(data, 13);
    x[14] = load(data, 14);
    dft15(x);
    store(data, 0, x[0]);
    store(data, 1, x[1]);
    store(data, 2, x[2]);
    store(data, 3, x[3]);
    store(data, 4, x[4]);
    store(data, 5, x[5]);
    store(data, 6, x[6]);
    store(data, 7, x[7]);
    store(data, 8, x[8]);
    store(data, 9, x[9]);
    store(data, 10, x[10]);
    store(data, 11, x[11]);
    store(data, 12, x[12]);
    store(data, 13, x[13]);
    store(data, 14, x[14]);
}

// Good-Thomas 2 x 15: scratch a holds x[(16 b) mod 30] and scratch b holds x[(15 + 16 b) mod 30]
// for b = 0..14; bin d of their transforms gives X[(2 d) mod 30] = A + B and
// X[(2 d + 15) mod 30] = A - B.
static void fft30(FftReal *data)
{
    Cpx a[15];
    Cpx b[15];
    a[0] = load(data, 0);
    a[1] = load(data, 16);
    a[2] = load(data, 2);
    a[3] = load(data, 18);
    a[4] = load(data, 4);
    a[5] = load(data, 20);
    a[6] = load(data, 6);
    a[7] = load(data, 22);
    a[8] = load(data, 8);
    a[9] = load(data, 24);
    a[10] = load(data, 10);
    a[11] = load(data, 26);
    a[12] = load(data, 12);
    a[13] = load(data, 28);
    a[14] = load(data, 14);
    b[0] = load(data, 15);
    b[1] = load(data, 1);
    b[2] = load(data, 17);
    b[3] = load(data, 3);
    b[4] = load(data, 19);
    b[5] = load(data, 5);
    b[6] = load(data, 21);
    b[7] = load(data, 7);
    b[8] = load(data, 23);
    b[9] = load(data, 9);
    b[10] = load(data, 25);
    b[11] = load(data, 11);
    b[12] = load(data, 27);
    b[13] = load(data, 13);
    b[14] = load(data, 29);
    dft15(a);
    dft15(b);
    store(data, 0, add(a[0], b[0]));
    store(data, 15, sub(a[0], b[0]));
    store(data, 2, add(a[1], b[1]));
    store(data, 17, sub(a[1], b[1]));
    store(data, 4, add(a[2], b[2]));
    store(data, 19, sub(a[2], b[2]));
    store(data, 6, add(a[3], b[3]));
    store(data, 21, sub(a[3], b[3]));
    store(data, 8, add(a[4], b[4]));
    store(data, 23, sub(a[4], b[4]));
    store(data, 10, add(a[5], b[5]));
    store(data, 25, sub(a[5], b[5]));
    store(data, 12, add(a[6], b[6]));
    store(data, 27, sub(a[6], b[6]));
    store(data, 14, add(a[7], b[7]));
    store(data, 29, sub(a[7], b[7]));
    store(data, 16, add(a[8], b[8]));
    store(data, 1, sub(a[8], b[8]));
    store(data, 18, add(a[9], b[9]));
    store(data, 3, sub(a[9], b[9]));
    store(data, 20, add(a[10], b[10]));
    store(data, 5, sub(a[10], b[10]));
    store(data, 22, add(a[11], b[11]));
    store(data, 7, sub(a[11], b[11]));
    store(data, 24, add(a[12], b[12]));
    store(data, 9, sub(a[12], b[12]));
    store(data, 26, add(a[13], b[13]));
    store(data, 11, sub(a[13], b[13]));
    store(data, 28, add(a[14], b[14]));
    store(data, 13, sub(a[14], b[14]));
}

#endif
