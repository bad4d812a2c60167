#include "whisper/FloatKernels.h"
#include "support/whisper/KernelLevels.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <vector>

using namespace tolvane::whisper;

namespace {

// The softmax of the float inputs in double.
std::vector<double> reference(const std::vector<float>& row)
{
    const double m = *std::max_element(row.begin(), row.end());
    std::vector<double> out(row.size());
    double sum = 0;
    for (size_t j = 0; j < row.size(); ++j)
        sum += out[j] = std::exp(double(row[j]) - m);
    for (double& v : out)
        v /= sum;
    return out;
}

// Rows of attention scores: spread narrow (nearly even weights), wide (most weights underflow
// below the largest) and in between, at an offset so the maximum is not near zero.
std::vector<std::vector<float>> rowsOfLength(int n, std::mt19937& rng)
{
    std::vector<std::vector<float>> rows;
    for (float spread : { 0.05f, 3.0f, 60.0f }) {
        std::normal_distribution<float> score(7.0f, spread);
        std::vector<float> row(static_cast<size_t>(n));
        for (float& s : row)
            s = score(rng);
        rows.push_back(row);
    }
    rows.push_back(std::vector<float>(size_t(n), -3.5f)); // all equal
    std::vector<float> oneAbove(size_t(n), 0.0f);
    oneAbove[size_t(n) - 1] = 200.0f; // the last lane holds the maximum, every other weight is 0
    rows.push_back(oneAbove);
    return rows;
}

// Lengths that leave every tail after the 8- and 16-wide blocks, and the rows of a decoder's
// text and an encoder's window.
std::vector<int> lengthsWithEveryTail()
{
    std::vector<int> lengths;
    for (int n = 1; n <= 48; ++n)
        lengths.push_back(n);
    for (int n : { 447, 448, 1499, 1500, 1501 })
        lengths.push_back(n);
    return lengths;
}

} // namespace

// Every form (scalar, AVX2, AVX-512 where the CPU has them) matches the double-precision softmax
// within what rounding the scores' differences to float explains, over lengths that leave every
// tail after the 8- and 16-wide blocks, and attention rows of the decoder and the encoder.
TEST(FloatKernelsTest, EverySoftmaxFormMatchesADoublePrecisionReference)
{
    tolvane::test::forEachKernelLevel([] {
        std::mt19937 rng(11);
        for (int n : lengthsWithEveryTail()) {
            for (const std::vector<float>& scores : rowsOfLength(n, rng)) {
                const std::vector<double> expected = reference(scores);
                const float m = *std::max_element(scores.begin(), scores.end());
                // Guard lanes on both sides: a masked tail must not write past the row.
                std::vector<float> buffer(scores.size() + 32, 12345.0f);
                std::copy(scores.begin(), scores.end(), buffer.begin() + 16);
                softmax(buffer.data() + 16, n);
                double total = 0;
                for (int j = 0; j < n; ++j) {
                    const double got = buffer[size_t(16 + j)];
                    // A few ulp of exp and the scaling, plus the float rounding of score − max.
                    const double tolerance = expected[size_t(j)] * (5e-7 + std::abs(double(scores[size_t(j)]) - m) * 1.2e-7) + 1e-37;
                    ASSERT_NEAR(got, expected[size_t(j)], tolerance) << "length " << n << ", lane " << j;
                    total += got;
                }
                EXPECT_NEAR(total, 1.0, 1e-6) << "length " << n;
                for (int g = 0; g < 16; ++g) {
                    ASSERT_EQ(buffer[size_t(g)], 12345.0f) << "length " << n;
                    ASSERT_EQ(buffer[size_t(16 + n + g)], 12345.0f) << "length " << n;
                }
            }
        }
    });
}

// The GELU of every form stays within 2e-7 of the exact one (scaled by the input past 1), over
// the range activations take, the far tails and zero, with the same tails as above.
TEST(FloatKernelsTest, EveryGeluFormMatchesADoublePrecisionReference)
{
    tolvane::test::forEachKernelLevel([] {
        std::mt19937 rng(5);
        std::normal_distribution<float> activation(0.0f, 2.5f);
        for (int n : lengthsWithEveryTail()) {
            std::vector<float> x(static_cast<size_t>(n));
            for (float& v : x)
                v = activation(rng);
            const float edges[] = { 0.0f, -0.0f, 1e-30f, -1e-8f, 0.5f, -0.5f, 3.0f, -3.0f, 9.0f, -9.0f, 40.0f, -40.0f };
            for (size_t i = 0; i < std::size(edges) && i < x.size(); ++i)
                x[x.size() - 1 - i] = edges[i];
            std::vector<float> buffer(x.size() + 32, 12345.0f);
            std::copy(x.begin(), x.end(), buffer.begin() + 16);
            gelu(buffer.data() + 16, x.size());
            for (size_t j = 0; j < x.size(); ++j) {
                const double exact = 0.5 * double(x[j]) * (1.0 + std::erf(double(x[j]) / std::sqrt(2.0)));
                ASSERT_NEAR(buffer[16 + j], exact, 2e-7 * std::max(1.0, std::abs(double(x[j])))) << "x " << x[j] << ", length " << n;
            }
            for (size_t g = 0; g < 16; ++g) {
                ASSERT_EQ(buffer[g], 12345.0f) << "length " << n;
                ASSERT_EQ(buffer[16 + x.size() + g], 12345.0f) << "length " << n;
            }
        }
    });
}
