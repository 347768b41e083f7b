/*
 * Converts between interleaved complex values and separate arrays, and between one complex
 * spectrum and the spectra of the two real signals packed in it. The stereo calls take a range of
 * bins: naturalRuns cuts it into runs and hands each to the mirrored routines, with the left and
 * right arrays advanced to the run's first bin. Vector loops take four points at a time and a
 * scalar loop finishes the rest with the same arithmetic. Nothing here scales the result, so a
 * split followed by a join returns the points doubled.
 */
#include "engine/StereoSpectra.h"

#include "engine/VectorTypes.h"

#include <algorithm>
#include <cstring>

namespace tarvex
{
void splitComplex(const float* interleaved, float* re, float* im, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        // Going through memcpy asks for no 16-byte alignment of the arrays, which dereferencing a
        // Float4 pointer would.
        Float4 a, b;
        std::memcpy(&a, interleaved + 2 * k, sizeof a);
        std::memcpy(&b, interleaved + 2 * k + 4, sizeof b);
        // Indices 0 to 3 pick from a and 4 to 7 from b, so the even ones gather four real parts
        // and the odd ones their imaginary parts.
        const Float4 r = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Float4 i = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        std::memcpy(re + k, &r, sizeof r);
        std::memcpy(im + k, &i, sizeof i);
    }
    // With n = 10 the vector loop covers values 0 to 7 and this one 8 and 9.
    for (; k < n; ++k)
    {
        re[k] = interleaved[2 * k];
        im[k] = interleaved[2 * k + 1];
    }
}

void joinComplex(const float* re, const float* im, float* interleaved, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        Float4 r, i;
        std::memcpy(&r, re + k, sizeof r);
        std::memcpy(&i, im + k, sizeof i);
        // Undoes the shuffle of splitComplex: a becomes r0 i0 r1 i1 and b becomes r2 i2 r3 i3.
        const Float4 a = __builtin_shufflevector(r, i, 0, 4, 1, 5);
        const Float4 b = __builtin_shufflevector(r, i, 2, 6, 3, 7);
        std::memcpy(interleaved + 2 * k, &a, sizeof a);
        std::memcpy(interleaved + 2 * k + 4, &b, sizeof b);
    }
    for (; k < n; ++k)
    {
        interleaved[2 * k] = re[k];
        interleaved[2 * k + 1] = im[k];
    }
}
void splitMirrored(const float* z, int at, int mirror, int count, float* leftRe, float* leftIm, float* rightRe,
                   float* rightIm)
{
    const auto bin = [&](int t)
    {
        // A point 1 + 2i with mirror 3 + 4i gives left 4 − 2i and right 6 + 2i. Where a point is
        // its own mirror, a = c and b = d, so both imaginary parts come out 0.
        const float a = z[2 * (at + t)], b = z[2 * (at + t) + 1], c = z[2 * (mirror - t)], d = z[2 * (mirror - t) + 1];
        leftRe[t] = a + c;
        leftIm[t] = b - d;
        rightRe[t] = b + d;
        rightIm[t] = c - a;
    };
    int t = 0;
    for (; t + 4 <= count; t += 4) // points at + t .. at + t + 3 and their mirrors mirror − t .. mirror − t − 3
    {
        Float4 u0, u1, v0, v1;
        std::memcpy(&u0, z + 2 * (at + t), sizeof u0);
        std::memcpy(&u1, z + 2 * (at + t) + 4, sizeof u1);
        // Mirrors run downwards, so the load starts at the lowest of the four, mirror − t − 3, and
        // v1 ends with mirror − t.
        std::memcpy(&v0, z + 2 * (mirror - t - 3), sizeof v0);
        std::memcpy(&v1, z + 2 * (mirror - t - 1), sizeof v1);
        const Float4 a = __builtin_shufflevector(u0, u1, 0, 2, 4, 6), b = __builtin_shufflevector(u0, u1, 1, 3, 5, 7);
        // Picks backwards, v1 before v0, so that lane 0 holds mirror − t and faces at + t in a and
        // b.
        const Float4 c = __builtin_shufflevector(v0, v1, 6, 4, 2, 0), d = __builtin_shufflevector(v0, v1, 7, 5, 3, 1);
        const Float4 lr = a + c, li = b - d, rr = b + d, ri = c - a;
        std::memcpy(leftRe + t, &lr, sizeof lr);
        std::memcpy(leftIm + t, &li, sizeof li);
        std::memcpy(rightRe + t, &rr, sizeof rr);
        std::memcpy(rightIm + t, &ri, sizeof ri);
    }
    for (; t < count; ++t)
        bin(t);
}

void joinMirrored(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int count,
                  float* z, int at, int mirror)
{
    if (at == mirror) // its own mirror: both spectra are real there
    {
        z[2 * at] = leftRe[0] - rightIm[0];
        z[2 * at + 1] = leftIm[0] + rightRe[0];
        return;
    }
    const auto bin = [&](int t)
    {
        // The split's example continued: p = 4, q = −2, r = 6, s = 2 give 2 + 4i at the point and
        // 6 + 8i at its mirror.
        const float p = leftRe[t], q = leftIm[t], r = rightRe[t], s = rightIm[t];
        z[2 * (at + t)] = p - s;
        z[2 * (at + t) + 1] = q + r;
        z[2 * (mirror - t)] = p + s;
        z[2 * (mirror - t) + 1] = r - q;
    };
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        Float4 p, q, r, s;
        std::memcpy(&p, leftRe + t, sizeof p);
        std::memcpy(&q, leftIm + t, sizeof q);
        std::memcpy(&r, rightRe + t, sizeof r);
        std::memcpy(&s, rightIm + t, sizeof s);
        const Float4 re = p - s, im = q + r, mirrorRe = p + s, mirrorIm = r - q;
        const Float4 u0 = __builtin_shufflevector(re, im, 0, 4, 1, 5), u1 = __builtin_shufflevector(re, im, 2, 6, 3, 7);
        // Lanes 3 and 2 go first because the highest t has the lowest mirror address.
        const Float4 v0 = __builtin_shufflevector(mirrorRe, mirrorIm, 3, 7, 2, 6);
        const Float4 v1 = __builtin_shufflevector(mirrorRe, mirrorIm, 1, 5, 0, 4);
        std::memcpy(z + 2 * (at + t), &u0, sizeof u0);
        std::memcpy(z + 2 * (at + t) + 4, &u1, sizeof u1);
        std::memcpy(z + 2 * (mirror - t - 3), &v0, sizeof v0);
        std::memcpy(z + 2 * (mirror - t - 1), &v1, sizeof v1);
    }
    for (; t < count; ++t)
        bin(t);
}

namespace
{
/** The runs of bins from .. to − 1 of the natural order: bin 0 and bin size are their own mirrors,
    bins 1 .. size − 1 meet n − 1 .. size + 1. */
template <typename Run>
void naturalRuns(int size, int from, int to, Run run)
{
    const int n = 2 * size;
    // Bin 0 gets its own run because n − 0 would lie one point past the end of z.
    if (from == 0 && to > 0)
        run(0, 0, 0, 1);
    // Clamps to the bins that have a separate mirror. With size 4, from 0 and to 5, the runs are
    // bin 0, bins 1 to 3 against 7 to 5, then bin 4.
    const int first = std::max(from, 1), last = std::min(to, size);
    if (first < last)
        run(first, first, n - first, last - first);
    if (to > size && from <= size)
        run(size, size, size, 1);
}
} // namespace

void splitStereo(const float* z, int size, int from, int to, float* leftRe, float* leftIm, float* rightRe,
                 float* rightIm)
{
    naturalRuns(size, from, to,
                [&](int bin, int at, int mirror, int count)
                { splitMirrored(z, at, mirror, count, leftRe + bin, leftIm + bin, rightRe + bin, rightIm + bin); });
}

void joinStereo(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int size,
                int from, int to, float* z)
{
    // Separate ranges touch separate points of z, so ranges that together cover bins 0 to size
    // fill all n points.
    naturalRuns(size, from, to,
                [&](int bin, int at, int mirror, int count)
                { joinMirrored(leftRe + bin, leftIm + bin, rightRe + bin, rightIm + bin, count, z, at, mirror); });
}
} // namespace tarvex
