#pragma once

namespace tarvex
{
/** FFTW's interleaved complex values (re, im, re, im, ...) into separate real and imaginary
    arrays, n values, and back. Also how two real channels become one complex signal (left in the
    real parts, right in the imaginary parts) and are parted again. */
void splitComplex(const float* interleaved, float* re, float* im, int n);
void joinComplex(const float* re, const float* im, float* interleaved, int n);

/** The spectra of two real signals from the spectrum z of n = 2 · size complex points that
    carried the left signal in their real parts and the right in their imaginary parts: with
    Z* the conjugate of bin n − k, left = Z[k] + Z*, right = −i · (Z[k] − Z*), both twice the
    signal's own spectrum, for bins from to to − 1 of 0 .. size (each array indexed by bin). */
void splitStereo(const float* z, int size, int from, int to, float* leftRe, float* leftIm, float* rightRe,
                 float* rightIm);

/** The way back: the n = 2 · size bins whose inverse transform carries the left signal of the
    spectrum l (bins 0 to size) in its real parts and the right of r in its imaginary parts,
    Z[k] = L[k] + i · R[k] and, by the symmetry of real signals, Z[n − k] = L*[k] + i · R*[k]; for
    bins from to to − 1 of 0 .. size and their mirrors. */
void joinStereo(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int size,
                int from, int to, float* z);

/** The same for a run of count points of a spectrum in any order: point at + t meets its mirror
    mirror − t, and the results go to index t. A point that is its own mirror (at == mirror,
    count 1) is written once by the join. */
void splitMirrored(const float* z, int at, int mirror, int count, float* leftRe, float* leftIm, float* rightRe,
                   float* rightIm);
void joinMirrored(const float* leftRe, const float* leftIm, const float* rightRe, const float* rightIm, int count,
                  float* z, int at, int mirror);
} // namespace tarvex
