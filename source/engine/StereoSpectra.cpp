#include "engine/StereoSpectra.h"

#include "engine/VectorTypes.h"

#include <cstring>

namespace tarvex
{
void splitComplex(const float* interleaved, float* re, float* im, int n)
{
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        Float4 a, b;
        std::memcpy(&a, interleaved + 2 * k, sizeof a);
        std::memcpy(&b, interleaved + 2 * k + 4, sizeof b);
        const Float4 r = __builtin_shufflevector(a, b, 0, 2, 4, 6);
        const Float4 i = __builtin_shufflevector(a, b, 1, 3, 5, 7);
        std::memcpy(re + k, &r, sizeof r);
        std::memcpy(im + k, &i, sizeof i);
    }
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
void splitStereo(const float* z, int size, float* leftRe, float* leftIm, float* rightRe, float* rightIm)
{
    const int n = 2 * size;
    const auto bin = [&](int k)
    {
        const int m = (n - k) % n;
        const float a = z[2 * k], b = z[2 * k + 1], c = z[2 * m], d = z[2 * m + 1];
        leftRe[k] = a + c;
        leftIm[k] = b - d;
        rightRe[k] = b + d;
        rightIm[k] = c - a;
    };
    bin(0);
    int k = 1;
    for (; k + 4 <= size; k += 4) // bins k .. k + 3 and their mirrors n − k .. n − k − 3
    {
        Float4 u0, u1, v0, v1;
        std::memcpy(&u0, z + 2 * k, sizeof u0);
        std::memcpy(&u1, z + 2 * k + 4, sizeof u1);
        std::memcpy(&v0, z + 2 * (n - k - 3), sizeof v0);
        std::memcpy(&v1, z + 2 * (n - k - 1), sizeof v1);
        const Float4 a = __builtin_shufflevector(u0, u1, 0, 2, 4, 6), b = __builtin_shufflevector(u0, u1, 1, 3, 5, 7);
        const Float4 c = __builtin_shufflevector(v0, v1, 6, 4, 2, 0), d = __builtin_shufflevector(v0, v1, 7, 5, 3, 1);
        const Float4 lr = a + c, li = b - d, rr = b + d, ri = c - a;
        std::memcpy(leftRe + k, &lr, sizeof lr);
        std::memcpy(leftIm + k, &li, sizeof li);
        std::memcpy(rightRe + k, &rr, sizeof rr);
        std::memcpy(rightIm + k, &ri, sizeof ri);
    }
    for (; k <= size; ++k)
        bin(k);
}

void joinStereo(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int size,
                float* z)
{
    const int n = 2 * size;
    const auto bin = [&](int k)
    {
        const float p = leftRe[k], q = leftIm[k], r = rightRe[k], s = rightIm[k];
        z[2 * k] = p - s;
        z[2 * k + 1] = q + r;
        if (k == 0 || k == size)
            return; // its own mirror; both spectra are real there
        z[2 * (n - k)] = p + s;
        z[2 * (n - k) + 1] = r - q;
    };
    bin(0);
    int k = 1;
    for (; k + 4 <= size; k += 4)
    {
        Float4 p, q, r, s;
        std::memcpy(&p, leftRe + k, sizeof p);
        std::memcpy(&q, leftIm + k, sizeof q);
        std::memcpy(&r, rightRe + k, sizeof r);
        std::memcpy(&s, rightIm + k, sizeof s);
        const Float4 re = p - s, im = q + r, mirrorRe = p + s, mirrorIm = r - q;
        const Float4 u0 = __builtin_shufflevector(re, im, 0, 4, 1, 5), u1 = __builtin_shufflevector(re, im, 2, 6, 3, 7);
        const Float4 v0 = __builtin_shufflevector(mirrorRe, mirrorIm, 3, 7, 2, 6);
        const Float4 v1 = __builtin_shufflevector(mirrorRe, mirrorIm, 1, 5, 0, 4);
        std::memcpy(z + 2 * k, &u0, sizeof u0);
        std::memcpy(z + 2 * k + 4, &u1, sizeof u1);
        std::memcpy(z + 2 * (n - k - 3), &v0, sizeof v0);
        std::memcpy(z + 2 * (n - k - 1), &v1, sizeof v1);
    }
    for (; k <= size; ++k)
        bin(k);
}
} // namespace tarvex
