// Measures the decorrelation filters of deco.bin for what they are for: diffuse sound of different
// channels incoherent with each other and with the undelayed direct sound, without colouring it
// and with little smearing, on white input.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <vector>

#include "data_file.h"
#include "lib_decorrelator_measure.h"

namespace
{

constexpr int FILTERS = DATA_DECORRELATORS;
constexpr int TAPS = DATA_DECORRELATOR_TAPS;
constexpr int BINS = DECO_MEASURE_FFT / 2 + 1;

// The file's filters, read once for the whole suite (empty when unreadable).
const std::vector<float> &filters()
{
    static std::vector<float> taps;
    static bool loaded = false;
    if (!loaded) {
        loaded = true;
        const std::string path = std::string(VELM_DATA_DIR) + "/" + DATA_FILE_DECORRELATORS;
        FILE *f = fopen(path.c_str(), "rb");
        if (f) {
            std::vector<float> values((size_t)FILTERS * TAPS + 1);
            const size_t got = dataFileReadFloats(f, values.data(), values.size());
            fclose(f);
            if (got == (size_t)FILTERS * TAPS) {
                values.resize(got);
                taps = values;
            }
        }
    }
    return taps;
}

const std::vector<std::complex<double>> &spectra()
{
    static std::vector<std::complex<double>> s;
    if (s.empty() && !filters().empty())
        s = decoSpectra(filters().data(), FILTERS, TAPS, DECO_MEASURE_FFT);
    return s;
}

#define REQUIRE_FILTERS()                                                 \
    do {                                                                  \
        if (filters().empty())                                            \
            FAIL() << "deco.bin missing or not exactly 16 x 3584 floats"; \
    } while (0)

TEST(DecorrelatorData, HoldsSixteenFiniteUnitEnergyFilters)
{
    REQUIRE_FILTERS();
    for (int f = 0; f < FILTERS; f++) {
        double e = 0.0;
        for (int n = 0; n < TAPS; n++) {
            const float x = filters()[(size_t)f * TAPS + n];
            ASSERT_TRUE(std::isfinite(x)) << "filter " << f << " tap " << n;
            e += (double)x * x;
        }
        // unit power gain for white input keeps the diffuse energy the renderer computed
        EXPECT_NEAR(e, 1.0, 1e-4) << "filter " << f;
    }
}

// Third-octave coherence per frequency range: mean over the 120 pairs, the worst pair, and the
// worst filter against the undelayed input (a unit impulse at t = 0).
struct CoherenceCase {
    double lowHz, highHz;  // band centres in this range
    double maxMeanPair, maxWorstPair, maxWorstInput;
};

TEST(DecorrelatorData, ThirdOctaveCoherenceIsLow)
{
    REQUIRE_FILTERS();
    const CoherenceCase cases[] = {
        {95.0, 480.0, 0.65, 1.0, 0.7},  // below 500 Hz: only 2..8 degrees of freedom per band
        {480.0, 1100.0, 0.3, 0.5, 0.2},
        {1100.0, 17000.0, 0.2, 0.5, 0.15},
    };
    for (const CoherenceCase &c : cases) {
        for (int b = 0; b < DECO_THIRD_OCTAVES; b++) {
            const DecoBand band = decoThirdOctaveBand(b, DECO_MEASURE_FFT);
            if (band.centre < c.lowHz || band.centre >= c.highHz)
                continue;
            const DecoCoherence r = decoBandCoherence(spectra(), FILTERS, DECO_MEASURE_FFT, band);
            EXPECT_LE(r.meanPair, c.maxMeanPair) << band.centre << " Hz";
            EXPECT_LE(r.worstPair, c.maxWorstPair)
                << band.centre << " Hz, filters " << r.worstI << " and " << r.worstJ;
            EXPECT_LE(r.worstInput, c.maxWorstInput) << band.centre << " Hz";
        }
    }
}

// The renderer's own 400 Hz bands (CLDFB power response): reported band by band, and held to a
// mean below 0.3 in every band.
TEST(DecorrelatorData, RendererBandCoherenceIsReported)
{
    REQUIRE_FILTERS();
    double sum = 0.0;
    for (int k = 0; k < 60; k++) {
        const DecoCoherence r = decoBandCoherence(spectra(), FILTERS, DECO_MEASURE_FFT,
                                                  decoCldfbBand(k, DECO_MEASURE_FFT));
        printf("400 Hz band %2d (%5.0f Hz): mean pair %.3f, worst pair %.3f, worst input %.3f\n", k,
               (k + 0.5) * 400.0, r.meanPair, r.worstPair, r.worstInput);
        sum += r.meanPair;
        EXPECT_LE(r.meanPair, 0.3) << "band " << k;
        EXPECT_LE(r.worstInput, 0.3) << "band " << k;
    }
    printf("400 Hz bands: mean pair coherence %.3f over all 60\n", sum / 60.0);
}

TEST(DecorrelatorData, MagnitudeIsFlatFrom100Hz)
{
    REQUIRE_FILTERS();
    for (int b = 0; b < DECO_THIRD_OCTAVES; b++) {
        const DecoBand band = decoThirdOctaveBand(b, DECO_MEASURE_FFT);
        for (int f = 0; f < FILTERS; f++) {
            const double level = decoBandLevelDb(&spectra()[(size_t)f * BINS], band);
            EXPECT_NEAR(level, 0.0, 1.5) << "filter " << f << ", " << band.centre << " Hz";
        }
    }
}

// Smearing: 90 % of the energy within 25 ms, nothing ahead of 1 ms, a faded end, and a decay
// that lasts longer at low frequencies.
TEST(DecorrelatorData, DecayIsShortWithoutPreEcho)
{
    REQUIRE_FILTERS();
    for (int f = 0; f < FILTERS; f++) {
        const float *h = &filters()[(size_t)f * TAPS];
        EXPECT_LE(decoBroadbandTimes(h, TAPS).t90, 0.025) << "filter " << f;
        double early = 0.0, late = 0.0;
        for (int n = 0; n < 48; n++)
            early += (double)h[n] * h[n];
        for (int n = TAPS - 96; n < TAPS; n++)
            late += (double)h[n] * h[n];
        EXPECT_LE(early, 1e-4) << "filter " << f << ": energy before 1 ms";
        EXPECT_LE(late, 1e-4) << "filter " << f << ": energy in the last 2 ms";
        const double t250 = decoOctaveTimes(h, TAPS, 250.0).t90,
                     t4k = decoOctaveTimes(h, TAPS, 4000.0).t90;
        EXPECT_GT(t250, 1.5 * t4k) << "filter " << f;
    }
}

}  // namespace
