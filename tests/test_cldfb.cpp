// CLDFB bank: reconstruction at every band count, band response, sample-count and open/close
// rules, agreement with the double-precision definitions, and the committed tables against their
// design program.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cldfb.h"
#include "cldfb_internal.h"

namespace
{

// Each entry times 800 gives a rate that cldfbOpen accepts, from 10 bands at 8000 Hz to 60 bands
// at 48000 Hz.
const int BAND_COUNTS[] = {10, 16, 20, 30, 32, 40, 60};

// Rate that selects band count M.
int rateOf(int M)
{
    // M bands share the range from 0 Hz to half the rate, so a factor of 800 makes each band 400
    // Hz wide: M = 60 gives 48000.
    return M * 800;
}

// One bank per direction, plus the row storage of one frame.
struct Spectrum {
    // The row pointers point into re and im, which must therefore never be resized. A copied
    // Spectrum would still have rows into the original's storage, so hand it on by reference.
    int M;
    std::vector<float> re, im;  // [16][M]
    std::vector<float *> reRows, imRows;
    explicit Spectrum(int bands, float fill = 0.0f)
        : M(bands), re(16 * bands, fill), im(16 * bands, fill), reRows(16), imRows(16)
    {
        // Slot t starts at t * M in the flat arrays. The bank calls take the row pointers, while
        // the tests read and fill the flat arrays, and both see the same floats.
        for (int t = 0; t < 16; t++) {
            reRows[t] = &re[t * M];
            imRows[t] = &im[t * M];
        }
    }
    // Widened to double, so that comparing with a reference adds no float rounding of its own.
    std::complex<double> at(int t, int k) const { return {re[t * M + k], im[t * M + k]}; }
};

// The caller owns the bank and must close it. The checks are EXPECT because gtest's ASSERT macros
// return without a value and so do not compile in a function that returns one.
CldfbBank *openBank(int kind, int M)
{
    CldfbBank *bank = nullptr;
    EXPECT_EQ(cldfbOpen(&bank, kind, rateOf(M)), 0);
    EXPECT_NE(bank, nullptr);
    return bank;
}

// Analysis then synthesis of consecutive full frames of x (a multiple of 16 M samples).
std::vector<float> roundTrip(int M, const std::vector<float> &x)
{
    // Both banks carry history from one frame to the next, so they are opened once before the loop
    // and the frames must go through in order.
    CldfbBank *ana = openBank(CLDFB_ANALYSIS, M), *syn = openBank(CLDFB_SYNTHESIS, M);
    Spectrum s(M);
    std::vector<float> y(x.size());
    for (size_t f = 0; f < x.size(); f += 16 * M) {
        cldfbAnalyzeFrame(&x[f], s.reRows.data(), s.imRows.data(), 16 * M, ana);
        cldfbSynthesizeFrame(s.reRows.data(), s.imRows.data(), &y[f], 16 * M, syn);
    }
    cldfbClose(&ana);
    cldfbClose(&syn);
    return y;
}

// Window h with the block sign of the stored table removed.
std::vector<double> windowOf(const CldfbTableSet *set)
{
    // Moving n by 2M turns the modulation phase pi (k + 1/2) n / M by an odd multiple of pi, which
    // is a sign flip in every band. The stored table contains that sign; the definitions below
    // apply the full phase themselves and need the window without it. For M = 10, coefficients 0
    // to 19 stay as they are, 20 to 39 are negated, 40 to 59 stay, and so on.
    const int M = set->bandCount;
    std::vector<double> h(10 * M);
    for (int n = 0; n < 10 * M; n++)
        h[n] = (n / (2 * M)) % 2 ? -set->prototype[n] : set->prototype[n];
    return h;
}

TEST(Cldfb, ImpulseAtEveryPhaseReturnsMSamplesLater)
{
    // Every phase within a slot is tried because each one meets a different set of window
    // coefficients: h[p], h[p + M], h[p + 2M] and so on.
    for (int M : BAND_COUNTS) {
        for (int phase = 0; phase < M; phase++) {
            SCOPED_TRACE(testing::Message() << "M " << M << " phase " << phase);
            const int at = 20 * M + phase;  // second frame, slot 4: all nine paths land in frame 3
            // Counted in blocks of M samples, the impulse lies in block 20. Analysis slots 20 to
            // 29 see it, and each of them spreads over ten output blocks, the last being block 38.
            // So 48 blocks hold the whole response, and the check of all other samples misses none
            // of it.
            std::vector<float> x(48 * M, 0.0f);
            x[at] = 1.0f;
            const std::vector<float> y = roundTrip(M, x);
            EXPECT_GE(y[at + M], 0.99990f);
            EXPECT_LE(y[at + M], 1.00030f);
            float other = 0.0f;
            for (int n = 0; n < 48 * M; n++)
                if (n != at + M)
                    other = std::max(other, std::fabs(y[n]));
            EXPECT_LT(other, 1e-5f);
        }
    }
}

TEST(Cldfb, WhiteNoiseComesBackDelayed)
{
    const unsigned seed = 20261221;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> x(3 * 960);
    for (float &v : x)
        v = uniform(rng);
    const std::vector<float> y = roundTrip(60, x);
    float worst = 0.0f;
    // The chain delays by M = 60 samples, so nothing of the input may show in the first 60
    // outputs. By the same delay the last 60 inputs never come out and are not compared.
    for (int n = 0; n < 60; n++)
        worst = std::max(worst, std::fabs(y[n]));
    for (int n = 60; n < 3 * 960; n++)
        worst = std::max(worst, std::fabs(y[n] - x[n - 60]));
    EXPECT_LT(worst, 3e-4f);
}

TEST(Cldfb, BandCentreCosineResponse)
{
    // Middle bands only: near 0 Hz and near Nyquist the image of the cosine lies a band or two
    // away. Checked in every slot of the second frame, once the history is full.
    for (int M : BAND_COUNTS) {
        // M = 10 gives edge 3 and tests bands 3 to 6; from M = 16 up the edge is 5, so M = 60
        // tests bands 5 to 54. The second term keeps some middle bands for the smallest bank.
        const int edge = std::min(5, M / 2 - 2);
        for (int k0 = edge; k0 < M - edge; k0++) {
            SCOPED_TRACE(testing::Message() << "M " << M << " band " << k0);
            CldfbBank *bank = openBank(CLDFB_ANALYSIS, M);
            Spectrum s(M);
            std::vector<float> x(16 * M);
            // The phase runs on across the frame border, since a jump there would spread energy
            // over other bands. One frame of 16 M samples is enough to fill the 9 M samples of
            // history that a slot looks back on.
            for (int frame = 0; frame < 2; frame++) {
                for (int n = 0; n < 16 * M; n++)
                    x[n] = (float)std::cos(M_PI * (k0 + 0.5) / M * (frame * 16 * M + n));
                cldfbAnalyzeFrame(x.data(), s.reRows.data(), s.imRows.data(), 16 * M, bank);
            }
            for (int t = 0; t < 16; t++)
                for (int k = 0; k < M; k++) {
                    // Only the magnitude is constant, as the phase turns from slot to slot. The
                    // expected peak follows from the window: a cosine puts half its amplitude on
                    // the positive frequency, so the output is 80 / M times half the window's sum,
                    // and with sum / M = 1.4165 (checked in CldfbTables) that is 40 x 1.4165 =
                    // 56.66.
                    const double mag = std::abs(s.at(t, k));
                    if (k == k0)
                        EXPECT_NEAR(mag, 56.65, 0.15) << "slot " << t;
                    else if (std::abs(k - k0) == 1)
                        EXPECT_NEAR(mag, 9.55, 0.06) << "slot " << t << " band " << k;
                    else
                        EXPECT_LT(mag, 1.0) << "slot " << t << " band " << k;
                }
            cldfbClose(&bank);
        }
    }
}

TEST(Cldfb, AnalysisSampleCounts)
{
    // Lies far outside the range of the input and marks rows that the call must leave alone.
    const float untouched = 12345.0f;
    const unsigned seed = 7;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> first(960), second(960);
    for (float &v : first)
        v = uniform(rng);
    for (float &v : second)
        v = uniform(rng);
    // count, rows written, how many of `first` the bank sees (the rest as zeros)
    struct Case {
        // Rows are the count divided by 60, rounded up: 100 samples fill one slot and 40 samples
        // of a second, whose other 20 count as zeros. A negative count, whatever its size, stands
        // for a full frame.
        int count, rows, seen;
    } cases[] = {{0, 0, 0}, {100, 2, 100}, {960, 16, 960}, {-1, 16, 960}, {-960, 16, 960}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "count " << c.count);
        // Fresh banks for each case, so no history leaks from one count into the next.
        CldfbBank *bank = openBank(CLDFB_ANALYSIS, 60), *ref = openBank(CLDFB_ANALYSIS, 60);
        Spectrum s(60, untouched), r(60);
        std::vector<float> seen(960, 0.0f);
        std::copy(first.begin(), first.begin() + c.seen, seen.begin());
        cldfbAnalyzeFrame(first.data(), s.reRows.data(), s.imRows.data(), c.count, bank);
        // The reference gets a full frame padded with zeros and writes all 16 rows; those beyond
        // c.rows serve no comparison, as there the tested rows must still hold the marker.
        cldfbAnalyzeFrame(seen.data(), r.reRows.data(), r.imRows.data(), 960, ref);
        for (int t = 0; t < 16; t++)
            for (int k = 0; k < 60; k++) {
                const float wantRe = t < c.rows ? r.re[t * 60 + k] : untouched;
                const float wantIm = t < c.rows ? r.im[t * 60 + k] : untouched;
                ASSERT_EQ(s.re[t * 60 + k], wantRe) << "slot " << t << " band " << k;
                ASSERT_EQ(s.im[t * 60 + k], wantIm) << "slot " << t << " band " << k;
            }
        // The next frame sees the history the partial call left: its samples, then zeros.
        cldfbAnalyzeFrame(second.data(), s.reRows.data(), s.imRows.data(), 960, bank);
        cldfbAnalyzeFrame(second.data(), r.reRows.data(), r.imRows.data(), 960, ref);
        // Exact equality here means that a short analysis call moves the history on by a whole
        // frame, not just by the rows it wrote. After count 100 the bank must remember 100 samples
        // followed by 860 zeros.
        EXPECT_EQ(s.re, r.re);
        EXPECT_EQ(s.im, r.im);
        cldfbClose(&bank);
        cldfbClose(&ref);
    }
}

TEST(Cldfb, SynthesisSampleCountsKeepTheOutputContinuous)
{
    const unsigned seed = 11;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    // Three frames of slots, fed once as full frames and once in uneven calls.
    Spectrum frames[3] = {Spectrum(60), Spectrum(60), Spectrum(60)};
    for (Spectrum &f : frames)
        for (int i = 0; i < 960; i++) {
            f.re[i] = uniform(rng);
            f.im[i] = uniform(rng);
        }
    CldfbBank *full = openBank(CLDFB_SYNTHESIS, 60), *split = openBank(CLDFB_SYNTHESIS, 60);
    // The extra 960 samples leave room for the marker check after the last call, which reads
    // got[48 * 60], just past the real output.
    std::vector<float> want(3 * 960), got(3 * 960 + 960, 12345.0f);
    for (int f = 0; f < 3; f++)
        cldfbSynthesizeFrame(frames[f].reRows.data(), frames[f].imRows.data(), &want[f * 960], -1,
                             full);
    // count, slots consumed: 0 does nothing, 100 takes 2 slots, 1 takes 1 slot
    const int slotCalls[][2] = {{100, 2}, {0, 0}, {960, 16}, {1, 1}, {-1, 16}, {779, 13}};
    // One flat list of 48 row pointers lets a call start at any slot and run across the border
    // between two frames, as the full call at slot 2 does.
    std::vector<const float *> reRows, imRows;
    for (int f = 0; f < 3; f++)
        for (int t = 0; t < 16; t++) {
            reRows.push_back(frames[f].reRows[t]);
            imRows.push_back(frames[f].imRows[t]);
        }
    int slot = 0;
    // Unlike analysis, a short synthesis call uses up only its own slots, and the next call goes
    // on from there. It still writes whole slots: count 100 yields 120 samples, and 779 yields 13
    // x 60 = 780.
    for (const auto &call : slotCalls) {
        SCOPED_TRACE(testing::Message() << "count " << call[0] << " at slot " << slot);
        cldfbSynthesizeFrame(&reRows[slot], &imRows[slot], &got[slot * 60], call[0], split);
        slot += call[1];
        EXPECT_EQ(got[slot * 60], 12345.0f);  // nothing written beyond S x M samples
    }
    // The calls must use up all 48 slots, 2 + 0 + 16 + 1 + 16 + 13, or the comparison below would
    // run into samples that were never written.
    ASSERT_EQ(slot, 48);
    for (int n = 0; n < 3 * 960; n++)
        ASSERT_EQ(got[n], want[n]) << "sample " << n;
    cldfbClose(&full);
    cldfbClose(&split);
}

// A reset bank works on as a freshly opened one: the same bits, for analysis and synthesis,
// after frames of loud noise have filled its memory.
TEST(Cldfb, ResetBankIsAFreshBank)
{
    const int M = 60;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> loud(16 * M), x(16 * M);
    // The two signals take turns drawing from one generator, so x is not a scaled copy of loud and
    // remains of loud cannot pass for x.
    for (size_t n = 0; n < x.size(); n++) {
        loud[n] = noise(rng);
        x[n] = 0.25f * noise(rng);
    }
    CldfbBank *usedAna = openBank(CLDFB_ANALYSIS, M), *freshAna = openBank(CLDFB_ANALYSIS, M);
    CldfbBank *usedSyn = openBank(CLDFB_SYNTHESIS, M), *freshSyn = openBank(CLDFB_SYNTHESIS, M);
    Spectrum s(M), used(M), fresh(M);
    std::vector<float> y(16 * M), usedOut(16 * M), freshOut(16 * M);
    // Three frames are 48 slots, more than the ten that a window spans, so the memory of both used
    // banks is full of noise before the reset.
    for (int f = 0; f < 3; f++) {
        cldfbAnalyzeFrame(loud.data(), s.reRows.data(), s.imRows.data(), 16 * M, usedAna);
        cldfbSynthesizeFrame(s.reRows.data(), s.imRows.data(), y.data(), 16 * M, usedSyn);
    }
    cldfbReset(usedAna);
    cldfbReset(usedSyn);
    for (int f = 0; f < 3; f++) {
        cldfbAnalyzeFrame(x.data(), used.reRows.data(), used.imRows.data(), 16 * M, usedAna);
        cldfbAnalyzeFrame(x.data(), fresh.reRows.data(), fresh.imRows.data(), 16 * M, freshAna);
        // memcmp compares bits, so it also tells -0 from +0, which == on floats would not.
        EXPECT_EQ(memcmp(used.re.data(), fresh.re.data(), used.re.size() * sizeof(float)), 0);
        EXPECT_EQ(memcmp(used.im.data(), fresh.im.data(), used.im.size() * sizeof(float)), 0);
        // Both synthesis banks get the same spectrum, the one from the fresh analysis bank, so a
        // difference in analysis cannot show up as one in synthesis.
        cldfbSynthesizeFrame(fresh.reRows.data(), fresh.imRows.data(), usedOut.data(), 16 * M,
                             usedSyn);
        cldfbSynthesizeFrame(fresh.reRows.data(), fresh.imRows.data(), freshOut.data(), 16 * M,
                             freshSyn);
        EXPECT_EQ(memcmp(usedOut.data(), freshOut.data(), usedOut.size() * sizeof(float)), 0);
    }
    // cldfbClose clears only the loop's copy of each pointer. The four named pointers keep their
    // old values and must not be used after this loop.
    for (CldfbBank *bank : {usedAna, freshAna, usedSyn, freshSyn}) {
        cldfbClose(&bank);
    }
}

TEST(Cldfb, OpenAndClose)
{
    struct Case {
        // The rate need not be an exact multiple: 47900 / 800 = 59.875 still selects 60 bands.
        // 44100 / 800 = 55.125 is near no available count and is refused. The last entry is the
        // largest int, to which no rounding term can be added without overflow; it must be refused
        // as well.
        int rate, result, bands;
    } cases[] = {{48000, 0, 60}, {47900, 0, 60}, {8000, 0, 10},  {12800, 0, 16},
                 {16000, 0, 20}, {24000, 0, 30}, {25600, 0, 32}, {32000, 0, 40},
                 {44100, 1, 0},  {0, 1, 0},      {-48000, 1, 0}, {2147483647, 1, 0}};
    for (const Case &c : cases) {
        for (int kind : {CLDFB_ANALYSIS, CLDFB_SYNTHESIS}) {
            SCOPED_TRACE(testing::Message() << "rate " << c.rate << " kind " << kind);
            // Its address shows whether a failed open leaves the caller's pointer alone. It lives
            // on the stack, so it must never reach cldfbClose; the ASSERT and the continue below
            // see to that.
            CldfbBank sentinel;
            CldfbBank *bank = &sentinel;
            ASSERT_EQ(cldfbOpen(&bank, kind, c.rate), c.result);
            if (c.result != 0) {
                EXPECT_EQ(bank, &sentinel);
                continue;
            }
            const CldfbTableSet *set = cldfbFindTables(c.bands);
            ASSERT_NE(set, nullptr);
            EXPECT_EQ(bank->bandCount, c.bands);
            EXPECT_EQ(bank->slotCount, 16);
            EXPECT_EQ(bank->prototypeLength, 10 * c.bands);
            EXPECT_EQ(bank->kind, kind);
            // The bank points at the shared table set rather than holding a copy, hence the
            // comparison of addresses.
            EXPECT_EQ(bank->prototype, set->prototype);
            EXPECT_EQ(bank->synthesisRotIm, set->synthesisRotIm);
            const int stateLength = (kind == CLDFB_SYNTHESIS ? 26 : 25) * c.bands;
            EXPECT_EQ(cldfbStateLength(bank), (size_t)stateLength);
            for (int i = 0; i < stateLength; i++)  // the whole length is reserved and zero
                ASSERT_EQ(bank->state[i], 0.0f);
            cldfbClose(&bank);
            EXPECT_EQ(bank, nullptr);
        }
    }
    // Closing a null bank and passing a null address must both do nothing.
    CldfbBank *none = nullptr;
    cldfbClose(&none);
    cldfbClose(nullptr);
    EXPECT_EQ(none, nullptr);
}

TEST(Cldfb, AnalysisEqualsDefinition)
{
    for (int M : BAND_COUNTS) {
        const unsigned seed = 100 + M;
        SCOPED_TRACE(testing::Message() << "M " << M << " seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        std::vector<float> x(32 * M);
        for (float &v : x)
            v = uniform(rng);
        const std::vector<double> h = windowOf(cldfbFindTables(M));
        CldfbBank *bank = openBank(CLDFB_ANALYSIS, M);
        Spectrum s(M);
        double worst = 0.0, largest = 0.0;
        for (int frame = 0; frame < 2; frame++) {
            // A count of -1 asks for the full frame, so the definition is checked through that
            // path too.
            cldfbAnalyzeFrame(&x[frame * 16 * M], s.reRows.data(), s.imRows.data(), -1, bank);
            for (int t = 0; t < 16; t++)
                for (int k = 0; k < M; k++) {
                    std::complex<double> want = 0.0;
                    for (int n = 0; n < 10 * M; n++) {
                        // Slot t covers the 10 M samples that end with its own block. For M = 10,
                        // slot 0 of the first frame reaches from -90 to 9; positions below 0 lie
                        // before the stream, where a new bank's history is zero, so they are
                        // skipped.
                        const int pos = frame * 16 * M + t * M - 9 * M + n;
                        if (pos < 0)
                            continue;
                        want += h[n] * x[pos] *
                                std::polar(1.0, -M_PI * (k + 0.5) * (n - (M - 1) / 2.0) / M);
                    }
                    want *= 80.0 / M;
                    // The error is judged against the largest expected value of both frames, not
                    // bin by bin, as float rounding scales with the large terms of the sum even
                    // where the result is small.
                    worst = std::max(worst, std::abs(s.at(t, k) - want));
                    largest = std::max(largest, std::abs(want));
                }
        }
        EXPECT_LT(worst, 2e-6 * largest);
        cldfbClose(&bank);
    }
}

TEST(Cldfb, SynthesisEqualsDefinition)
{
    for (int M : BAND_COUNTS) {
        const unsigned seed = 200 + M;
        SCOPED_TRACE(testing::Message() << "M " << M << " seed " << seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
        // Two random frames, then a silent one: the tail must end exactly after nine slots.
        Spectrum frames[3] = {Spectrum(M), Spectrum(M), Spectrum(M)};
        for (int f = 0; f < 2; f++)
            for (int i = 0; i < 16 * M; i++) {
                frames[f].re[i] = uniform(rng);
                frames[f].im[i] = uniform(rng);
            }
        const std::vector<double> h = windowOf(cldfbFindTables(M));
        // Each slot adds a pulse of 10 M samples from its own start, so the last one ends at 57 M.
        // The extra 10 M keep these writes inside the vector; only the first 48 M are compared.
        std::vector<double> want(48 * M + 10 * M, 0.0);
        for (int f = 0; f < 3; f++)
            for (int t = 0; t < 16; t++)
                for (int i = 0; i < 10 * M; i++) {
                    double sum = 0.0;
                    for (int k = 0; k < M; k++) {
                        // The window index runs backwards, 10 M - 1 - i, and the phase uses the
                        // same reversed index. The sum below is the real part of each bin times
                        // exp(-i phi).
                        const double phi =
                            M_PI * (k + 0.5) * (10 * M - 1 - i - (3 * M - 1) / 2.0) / M;
                        sum += frames[f].re[t * M + k] * std::cos(phi) +
                               frames[f].im[t * M + k] * std::sin(phi);
                    }
                    // Pulses of neighbouring slots overlap, so they are added up. The factor 1 /
                    // 80 undoes the 80 in the analysis scale of 80 / M, leaving 1 / M for the sum
                    // over M bands.
                    want[(16 * f + t) * M + i] += h[10 * M - 1 - i] * sum / 80.0;
                }
        CldfbBank *bank = openBank(CLDFB_SYNTHESIS, M);
        std::vector<float> y(48 * M);
        for (int f = 0; f < 3; f++)
            cldfbSynthesizeFrame(frames[f].reRows.data(), frames[f].imRows.data(), &y[f * 16 * M],
                                 16 * M, bank);
        double worst = 0.0, largest = 0.0;
        for (int n = 0; n < 48 * M; n++) {
            worst = std::max(worst, std::fabs(y[n] - want[n]));
            largest = std::max(largest, std::fabs(want[n]));
        }
        EXPECT_LT(worst, 2e-6 * largest);
        // The last slot with input is 31 and its pulse ends at 41 M. From there on the output must
        // be exactly zero, not merely small: for M = 60 that is samples 2460 to 2879.
        for (int n = 32 * M + 9 * M; n < 48 * M; n++)
            ASSERT_EQ(y[n], 0.0f) << "sample " << n;
        cldfbClose(&bank);
    }
}

// The committed windows: perfect reconstruction in double, the shape, and all of them samples of
// one window: the 20-band window is every third coefficient of the 60-band one, the others lie
// within 3.5e-4 of its linear interpolation at 60 (n + 1/2) / M - 1/2.
TEST(CldfbTables, WindowsMeetReconstructionAndShape)
{
    for (int M : BAND_COUNTS) {
        SCOPED_TRACE(testing::Message() << "M " << M);
        const CldfbTableSet *set = cldfbFindTables(M);
        ASSERT_NE(set, nullptr);
        const std::vector<double> h = windowOf(set);
        double gainError = 0.0, other = 0.0;
        // Correlates the window's phase p with the mirrored phase M - 1 - p, where lag is the sum
        // of the two block numbers. Only lag 17 may give 1, the other odd lags must give 0. At lag
        // 17 just two products remain, blocks 8 with 9 and 9 with 8.
        for (int p = 0; p < M; p++)
            for (int lag = 1; lag <= 17; lag += 2) {
                double c = 0.0;
                for (int u = 0; u <= 9; u++)
                    if (lag - u >= 0 && lag - u <= 9)
                        c += h[p + u * M] * h[(M - 1 - p) + (lag - u) * M];
                if (lag == 17)
                    gainError = std::max(gainError, std::fabs(c - 1.0));
                else
                    other = std::max(other, std::fabs(c));
            }
        EXPECT_LT(gainError, 3e-7);
        EXPECT_LT(other, 1e-7);
        double sum = 0.0, squares = 0.0, top = 0.0;
        int topAt = 0;
        // Dividing the sums by M and the peak's place by 10 M makes the figures independent of the
        // band count, so one set of bounds fits all seven windows.
        for (int n = 0; n < 10 * M; n++) {
            sum += h[n];
            squares += h[n] * h[n];
            if (h[n] > top) {
                top = h[n];
                topAt = n;
            }
        }
        EXPECT_NEAR(top, 1.0407, 2e-3);
        EXPECT_NEAR(topAt / (10.0 * M), 0.877, 0.01);
        EXPECT_NEAR(sum / M, 1.4165, 5e-4);
        EXPECT_NEAR(squares / M, 1.2184, 1e-3);
        for (int n = 0; n < 5 * M; n++)  // tiny over the first half
            EXPECT_LT(std::fabs(h[n]), 4e-3) << "n " << n;
        const std::vector<double> h60 = windowOf(cldfbFindTables(60));
        double offInterpolation = 0.0;
        for (int n = 0; n < 10 * M; n++) {
            // Lines up the centres of the coefficients, not their left edges. For M = 20, n = 0
            // this gives 60 x 0.5 / 20 - 0.5 = 1, the same coefficient that the exact check at the
            // end of this test expects.
            const double x = 60.0 * (n + 0.5) / M - 0.5;
            // The limit of 598 keeps i + 1 inside the 600 coefficients. It matters for M = 60, n =
            // 599, where t becomes 1 and picks h60[599] exactly.
            const int i = std::min((int)x, 598);
            const double t = x - i;
            offInterpolation =
                std::max(offInterpolation, std::fabs(h[n] - ((1.0 - t) * h60[i] + t * h60[i + 1])));
        }
        EXPECT_LT(offInterpolation, 3.5e-4);
        // The amplitudes are square roots of the scales in the definitions: sqrt(80 / M) squared
        // is the analysis factor 80 / M, and 1 / sqrt(80) squared is the synthesis factor 1 / 80.
        // The tables must equal the double values rounded once to float.
        for (int k = 0; k < M / 2; k++) {
            const double phi = -M_PI * (k + 0.125) / M;
            EXPECT_EQ(set->analysisRotRe[k], (float)(std::sqrt(80.0 / M) * std::cos(phi)));
            EXPECT_EQ(set->analysisRotIm[k], (float)(std::sqrt(80.0 / M) * std::sin(phi)));
            EXPECT_EQ(set->synthesisRotRe[k], (float)(std::cos(phi) / std::sqrt(80.0)));
            EXPECT_EQ(set->synthesisRotIm[k], (float)(std::sin(phi) / std::sqrt(80.0)));
        }
    }
    const std::vector<double> h60 = windowOf(cldfbFindTables(60));
    const std::vector<double> h20 = windowOf(cldfbFindTables(20));  // exactly, not approximately
    for (int n = 0; n < 200; n++)
        ASSERT_EQ(h20[n], h60[3 * n + 1]) << "n " << n;
}

// Opened in binary so the texts compare byte for byte. A file that cannot be opened gives an empty
// string, which callers have to check for.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Every float literal of a generated table file, in order.
std::vector<float> floatLiterals(const std::string &text)
{
    std::vector<float> values;
    // Starting at the first brace skips digits in the header comment. Without a brace the loop
    // does not run and the result is empty.
    size_t open = text.find('{');
    for (size_t i = open; i != std::string::npos && i < text.size(); i++) {
        const char ch = text[i];
        // A number counts only after a space and with an f right behind it: " -1.5e-3f" is taken,
        // while an integer such as " 600," is not. After a hit, i moves to that f, so the digits
        // of one literal are not read twice.
        if ((ch == '-' || (ch >= '0' && ch <= '9')) && (text[i - 1] == ' ')) {
            char *end = nullptr;
            const float v = std::strtof(text.c_str() + i, &end);
            if (*end == 'f') {
                values.push_back(v);
                i = end - text.c_str();
            }
        }
    }
    return values;
}

TEST(CldfbTables, CommittedTablesMatchTheDesignProgram)
{
    const std::string fresh = std::string(VELM_BINARY_DIR) + "/cldfb_tables_regenerated.cpp";
    const std::string command =
        std::string("\"") + VELM_EXE_GEN_CLDFB_TABLES + "\" \"" + fresh + "\" 2>/dev/null";
    // Removes the output of an earlier run, so a program that writes nothing cannot pass on a
    // stale file.
    std::remove(fresh.c_str());
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string want = readFile(std::string(VELM_SOURCE_DIR) + "/common/cldfb_tables.cpp");
    const std::string got = readFile(fresh);
    ASSERT_FALSE(got.empty());
    if (got == want)
        return;
    // Not bit-identical (another compiler or vectorisation): the values must still agree to a few
    // float steps; the reconstruction of the committed tables is checked above.
    std::printf("note: regenerated tables are not byte-identical, comparing values\n");
    // The first line must match even when the values differ in their last digits.
    EXPECT_EQ(got.substr(0, got.find('\n')), want.substr(0, want.find('\n')));
    const std::vector<float> a = floatLiterals(got), b = floatLiterals(want);
    // Equal counts come first, since the loop indexes both lists with the same i.
    ASSERT_EQ(a.size(), b.size());
    // The tolerance is relative, with a small absolute part for coefficients near zero, where a
    // relative bound alone would shrink to nothing. At 1.0 it allows 1e-6, about eight float
    // steps.
    for (size_t i = 0; i < a.size(); i++)
        ASSERT_NEAR(a[i], b[i], 1e-6f * std::fabs(b[i]) + 1e-10f)
            << "value " << i << "; run the regen_tables target";
}

}  // namespace
