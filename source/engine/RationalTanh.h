#pragma once

namespace tarvex
{
/** tanh as a rational function (odd degree-13 numerator over degree-6 denominator in x², the
    minimax fit Eigen uses), with the input held within ±7.9053, beyond which tanh rounds to ±1 in
    float. Within 4·10^−7 of tanh everywhere (−128 dB; the tests sweep it against std::tanh), and
    branch-free, so the same code runs on a float or on a vector of floats (GCC vector types).
    A NaN stays a NaN. */
template <typename T>
inline T rationalTanh(T x) noexcept
{
    constexpr float kLimit = 7.90531110763549805f;
    x = x > kLimit ? kLimit : x;
    x = x < -kLimit ? -kLimit : x;
    const T x2 = x * x;
    T p = x2 * -2.76076847742355e-16f + 2.00018790482477e-13f;
    p = p * x2 + -8.60467152213735e-11f;
    p = p * x2 + 5.12229709037114e-08f;
    p = p * x2 + 1.48572235717979e-05f;
    p = p * x2 + 6.37261928875436e-04f;
    p = p * x2 + 4.89352455891786e-03f;
    T q = x2 * 1.19825839466702e-06f + 1.18534705686654e-04f;
    q = q * x2 + 2.26843463243900e-03f;
    q = q * x2 + 4.89352518554385e-03f;
    return x * p / q;
}
} // namespace tarvex
