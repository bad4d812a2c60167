#include "whisper/HalfKernels.h"
#include "whisper/WeightFile.h"

#include <bit>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace tolvane::whisper;

namespace {

// Runs body once with the vector kernels (where the CPU has them) and once with the scalar ones.
template<typename Body>
void forEachForm(Body&& body)
{
    const bool cpu = half::vectorised();
    for (bool vector : { true, false }) {
        if (vector && !cpu)
            continue;
        SCOPED_TRACE(vector ? "vector" : "scalar");
        half::setVectorised(vector);
        body();
    }
    half::setVectorised(cpu);
}

std::vector<uint16_t> randomHalves(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-2.0f, 2.0f);
    std::vector<uint16_t> v(n);
    for (auto& h : v)
        h = floatToHalf(u(rng));
    return v;
}

std::vector<float> randomFloats(size_t n, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = u(rng);
    return v;
}

} // namespace

// Every half value converts as the scalar decoder does, and fp32 values round to nearest even,
// across subnormals, infinities and NaN, in lengths that leave a tail after the 8-wide blocks.
TEST(HalfKernelsTest, ConversionsMatchTheScalarCodec)
{
    std::vector<uint16_t> all(65536);
    for (uint32_t i = 0; i < all.size(); ++i)
        all[i] = uint16_t(i);
    std::vector<float> values = { 0.0f, -0.0f, 1.0f, 65504.0f, 65520.0f, 1e-8f, 5.96e-8f, 2.98e-8f, 6.1e-5f, 1.0f + 0x1p-11f,
                                  1.0f + 0x1p-11f + 0x1p-23f, INFINITY, -INFINITY, NAN, 3.14159f };
    forEachForm([&] {
        std::vector<float> out(all.size() - 3);
        half::toFloat(all.data(), out.data(), out.size());
        for (size_t i = 0; i < out.size(); ++i) {
            const float expected = halfToFloat(all[i]);
            if (std::isnan(expected))
                ASSERT_TRUE(std::isnan(out[i])) << i;
            else
                ASSERT_EQ(std::bit_cast<uint32_t>(out[i]), std::bit_cast<uint32_t>(expected)) << i;
        }
        std::vector<uint16_t> back(values.size());
        half::fromFloat(values.data(), back.data(), back.size());
        for (size_t i = 0; i < values.size(); ++i) {
            if (std::isnan(values[i]))
                EXPECT_EQ(back[i] & 0x7C00, 0x7C00) << i;
            else
                EXPECT_EQ(back[i], floatToHalf(values[i])) << values[i];
        }
    });
}

// The products against a double-precision sum, for shapes with and without tails after the
// blocks of 64, 32 and 8 columns, a single row or column, and a row stride wider than the row.
TEST(HalfKernelsTest, ProductsMatchADoubleSum)
{
    struct Shape {
        int rows, cols, stride;
    } shapes[] = { { 1, 1, 1 },    { 3, 7, 7 },       { 4, 8, 8 },      { 5, 9, 16 },   { 9, 64, 768 },
                   { 7, 65, 70 },  { 13, 200, 200 },  { 1, 47, 47 },    { 37, 1, 1 },   { 8, 16, 16 },
                   { 6, 31, 33 },  { 11, 47, 50 },    { 4, 24, 24 },    { 2, 768, 768 }, { 5, 64, 64 },
                   { 3, 111, 120 } };
    forEachForm([&] {
        for (const Shape& s : shapes) {
            SCOPED_TRACE(std::to_string(s.rows) + "x" + std::to_string(s.cols));
            const auto w = randomHalves(size_t(s.rows) * s.stride, 1);
            const auto x = randomFloats(size_t(std::max(s.rows, s.cols)), 2);

            // y += W x, onto a non-zero y
            std::vector<float> y(size_t(s.rows), 0.5f);
            half::matVec(w.data(), size_t(s.stride), s.rows, s.cols, x.data(), y.data());
            for (int r = 0; r < s.rows; ++r) {
                double sum = 0.5;
                for (int k = 0; k < s.cols; ++k)
                    sum += double(halfToFloat(w[size_t(r) * s.stride + k])) * x[size_t(k)];
                EXPECT_NEAR(y[size_t(r)], sum, 1e-5 * (1 + s.cols)) << r;
            }

            // y += Σ_r p[r] · W[r]
            std::vector<float> z(size_t(s.cols), -0.25f);
            half::addRows(w.data(), size_t(s.stride), s.rows, s.cols, x.data(), z.data());
            for (int c = 0; c < s.cols; ++c) {
                double sum = -0.25;
                for (int r = 0; r < s.rows; ++r)
                    sum += double(x[size_t(r)]) * halfToFloat(w[size_t(r) * s.stride + c]);
                EXPECT_NEAR(z[size_t(c)], sum, 1e-5 * (1 + s.rows)) << c;
            }
        }
    });
}
