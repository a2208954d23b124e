// The committed FFT tables: their values, and that the generator still writes them byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "fft_internal.h"

namespace
{

std::string readFile(const std::string &path)
{
    // Binary mode keeps line endings as stored, which the byte comparison below needs. A file that
    // cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

TEST(FftTables, SineTableIsRoundedSine)
{
    const double pi = 3.14159265358979323846;
    for (int i = 0; i < FFT_SINE_TABLE_SIZE; i++) {
        SCOPED_TRACE(i);
        // In double, sin(pi) comes out near 1.2e-16 rather than 0, so entry 512 is pinned to exact
        // zero.
        const float want =
            (i == 0 || i == 512) ? 0.0f : static_cast<float>(std::sin(2.0 * pi * i / 1024.0));
        EXPECT_EQ(fftSineTable[i], want);
    }
    // EXPECT_EQ takes -0.0f as equal to 0.0f, so the sign needs its own check.
    EXPECT_FALSE(std::signbit(fftSineTable[512]));
    EXPECT_EQ(fftSineTable[0 + FFT_COSINE_OFFSET], 1.0f);
}

TEST(FftTables, BitReverseTableReversesEightBits)
{
    for (int i = 0; i < FFT_BIT_REVERSE_TABLE_SIZE; i++) {
        int r = 0;
        for (int bit = 0; bit < 8; bit++) {
            // Bit b moves to bit 7 - b: i = 6 (00000110) gives 96 (01100000).
            r |= ((i >> bit) & 1) << (7 - bit);
        }
        EXPECT_EQ(fftBitReverseTable[i], r) << "entry " << i;
    }
}

TEST(FftTables, GeneratorReproducesCommittedFile)
{
    const std::string regenerated = std::string(VELM_BINARY_DIR) + "/fft_tables_regenerated.cpp";
    // A leftover from an earlier run could otherwise pass for fresh output.
    std::remove(regenerated.c_str());
    const std::string command =
        std::string("\"") + VELM_EXE_GEN_FFT_TABLES + "\" \"" + regenerated + "\"";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string committed = readFile(std::string(VELM_SOURCE_DIR) + "/common/fft_tables.cpp");
    // Two unreadable files would compare equal as empty strings.
    ASSERT_FALSE(committed.empty());
    EXPECT_TRUE(readFile(regenerated) == committed)
        << "common/fft_tables.cpp differs from the generator's output; run the regen_tables target";
}
