// Parametric rendering in the CLDFB domain: prototypes from the transport and their level
// compensation, per slot and band the panning gains (with spread and surround coherence),
// energy-weighted smoothing of the gains and ratios, frequency smoothing, and the direct and
// diffuse signals of every rendered channel.
#include <cmath>
#include <cstring>

#include "norm_power.h"
#include "renderer.h"
#include "slot_rows.h"
#include "transport_description.h"
#include "transport_patterns.h"

// The lane transpose of the SSE2 baseline (4 floats) for the direct gains' layout.
#define VELM_LANE_WIDTH 4
#include "lane_vec.h"

// One-pole smoothing factors per parameter band, applied once per 1.25 ms slot: gains about
// 120, 67 and 40 ms, ratios about 40, 30 and 20 ms.
static const float GAIN_SMOOTHING[VELM_PARAM_BANDS] = {
    0.9896f, 0.9814f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f,
    0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f,
    0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f, 0.9692f,
};
static const float RATIO_SMOOTHING[VELM_PARAM_BANDS] = {
    0.9692f, 0.9592f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f,
    0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f,
    0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f, 0.9394f,
};
// Norm exponents of the binaural gain vectors per parameter band (2 for loudspeakers).
static const float P_BINAURAL[VELM_PARAM_BANDS] = {
    1.0515907f, 1.345452f,  1.6832566f, 1.8825482f, 1.9234936f, 1.8714998f, 1.7895987f, 1.7116612f,
    1.6492933f, 1.6033093f, 1.5708306f, 1.5484276f, 1.53318f,   1.5228795f, 1.5159459f, 1.511281f,
    1.5081339f, 1.505997f,  1.5045288f, 1.5035018f, 1.5017908f, 1.500418f,  1.5f,       1.5f,
};

// One-pole smoothing of the energies behind the compensation, per 1.25 ms slot (about 1.8 ms).
// Measured against the mono chain in 10 ms blocks, a source jumping between 150 and -30 degrees:
// with the gains' smoothing (40-120 ms) the level errs by up to 5.1 dB (ambisonic pair) and 6.9 dB
// (Eigenmike pair) after each jump, with 0.5 by 1.9 and 1.3 dB, with none by 0.4 and 0.9 dB; in
// steady mixtures (a source with diffuse sound, two sources) no smoothing leaves the level
// 0.1-0.3 dB high (the mean of energy ratios is not the ratio of mean energies), 0.5 within
// 0.01 dB of the smoothed form, with the same spread (0.03-0.1 dB ambisonic, 0.6 dB Eigenmike).
static const float COMPENSATION_SMOOTHING = 0.5f;

static const float SQRT3 = 1.7320508f;
static const float SQRT2 = 1.4142135f;
static const float SPREAD_OFFSET = 30.0f;  // degrees either side of the direction
static const float REGULARISATION = 1e-12f;

void buildPrototypes(RendererState *state)
{
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
            const float re0 = state->transportRe[0][slot][k];
            const float im0 = state->transportIm[0][slot][k];
            const float re1 = state->transportRe[1][slot][k];
            const float im1 = state->transportIm[1][slot][k];
            state->protoRe[0][slot][k] = re0;
            state->protoIm[0][slot][k] = im0;
            state->protoRe[1][slot][k] = re1;
            state->protoIm[1][slot][k] = im1;
            state->protoRe[2][slot][k] = (re0 + re1) / SQRT2;
            state->protoIm[2][slot][k] = (im0 + im1) / SQRT2;
        }
    }
}

// Most rows normalizeGainRows takes at once: the direction gains of a subframe.
constexpr int MAX_GAIN_ROWS = VELM_PARAM_BANDS * VELM_MAX_DIRECTIONS;
typedef float GainRow[RENDERER_MAX_CHANNELS];

// sums[r] = the sum of row r's first n values (their squares where squares), added in order;
// rows start stride floats apart. Four rows at a time side by side in the lanes (a transpose of
// four values of each), so each lane adds its row's values in the row's order.
static void rowSums(const float *rows, int stride, int count, int n, bool squares, float *sums)
{
    int r = 0;
    for (; r + LANES <= count; r += LANES) {
        LaneVec sum = laneZero();
        for (int i0 = 0; i0 < n; i0 += LANES) {
            LaneVec block[LANES];
            for (int l = 0; l < LANES; l++) {
                block[l] = laneLoad(rows + (size_t)(r + l) * (size_t)stride + i0);
            }
            laneTranspose(block);
            for (int j = 0; j < LANES && i0 + j < n; j++) {
                sum = sum + (squares ? block[j] * block[j] : block[j]);
            }
        }
        laneStore(sums + r, sum);
    }
    for (; r < count; r++) {
        const float *row = rows + (size_t)r * (size_t)stride;
        float sum = 0.0f;
        for (int i = 0; i < n; i++) {
            sum += squares ? row[i] * row[i] : row[i];
        }
        sums[r] = sum;
    }
}

// out[i] = row[i] * factor for i < n (out may be row), in whole lane blocks: the gain rows are
// GainRows whose values past n are zero (and stay so), which their transposes read as well.
static void scaleRow(float *out, const float *row, int n, float factor)
{
    for (int i = 0; i < n; i += LANES) {
        laneStore(out + i, laneLoad(row + i) * laneSplat(factor));
    }
}

// normalizeGains of count rows (count <= MAX_GAIN_ROWS), row r with exponent p[r], either all 2
// or none: every row's sum and root as on its own, the powers, sums and roots of all rows side by
// side in vector lanes.
void normalizeGainRows(GainRow *rows, int count, int n, const float *p, bool sparse)
{
    if (count <= 0 || n <= 0) {
        return;
    }
    float sums[MAX_GAIN_ROWS];
    if (p[0] == 2.0f) {
        // x * x instead of the library's powf(x, 2): the same value except in about 4 of 10000
        // floats (those whose square lies exactly halfway between two floats, where powf may
        // round the other way by one unit in the last place), at a fraction of the cost.
        rowSums(rows[0], RENDERER_MAX_CHANNELS, count, n, true, sums);
        for (int r = 0; r < count; r++) {
            if (sums[r] >= REGULARISATION) {
                scaleRow(rows[r], rows[r], n, 1.0f / powf(sums[r], 0.5f));
            }
        }
        return;
    }
    // |v| rather than v: a negative gain raised to a non-integer exponent would be NaN. The powers
    // come from normPowers: the same on every CPU, within one unit in the last place of the
    // library's powf. Of sparse rows (a direction's gains: a few loudspeakers' and zeros
    // elsewhere) only the values that are not zero go to it, packed side by side: the power of a
    // zero is +0, which powers holds for it, and the sums add each row's powers in its order.
    // Room for the packing's last writes past the values (a block of LANES at a row's end).
    float values[MAX_GAIN_ROWS * RENDERER_MAX_CHANNELS + LANES];
    float exponents[MAX_GAIN_ROWS * RENDERER_MAX_CHANNELS + LANES];
    // The rows' powers side by side (n apart; room for a last read of LANES).
    float powers[MAX_GAIN_ROWS * RENDERER_MAX_CHANNELS + LANES];
    if (sparse) {
        int where[MAX_GAIN_ROWS * RENDERER_MAX_CHANNELS + LANES];
        memset(powers, 0, (size_t)(count * n) * sizeof(float));
        int packed = 0;
        for (int r = 0; r < count; r++) {
            const float exponent = p[r];
            for (int i0 = 0; i0 < n; i0 += LANES) {
                // The lanes of four values that are not zero (of either sign; NaN is not zero)
                // and lie within the row; every lane is written, the count moves past those.
                const int within = n - i0 < LANES ? (1 << (n - i0)) - 1 : (1 << LANES) - 1;
                const int mask =
                    _mm_movemask_ps(_mm_cmpneq_ps(laneLoad(rows[r] + i0), laneZero())) & within;
                if (mask == 0) {
                    continue;
                }
                for (int l = 0; l < LANES; l++) {
                    values[packed] = rows[r][i0 + l];
                    exponents[packed] = exponent;
                    where[packed] = r * n + i0 + l;
                    packed += (mask >> l) & 1;
                }
            }
        }
        normPowers(values, exponents, packed, values);
        for (int j = 0; j < packed; j++) {
            powers[where[j]] = values[j];
        }
    } else {
        // Rows of every channel already lie side by side as the powers do.
        const bool whole = n == RENDERER_MAX_CHANNELS;
        for (int r = 0; r < count; r++) {
            for (int i = 0; i < n; i++) {
                if (!whole) {
                    values[r * n + i] = rows[r][i];
                }
                exponents[r * n + i] = p[r];
            }
        }
        normPowers(whole ? rows[0] : values, exponents, count * n, powers);
    }
    memset(powers + count * n, 0, LANES * sizeof(float));
    rowSums(powers, n, count, n, false, sums);
    float roots[MAX_GAIN_ROWS];
    float rootExponents[MAX_GAIN_ROWS];
    for (int r = 0; r < count; r++) {
        rootExponents[r] = 1.0f / p[r];
    }
    normPowers(sums, rootExponents, count, roots);
    for (int r = 0; r < count; r++) {
        if (sums[r] >= REGULARISATION) {
            scaleRow(rows[r], rows[r], n, 1.0f / roots[r]);
        }
    }
}

void normalizeGains(float *v, int n, float p)
{
    GainRow row = {};
    memcpy(row, v, (size_t)n * sizeof(float));
    normalizeGainRows(&row, 1, n, &p, false);
    memcpy(v, row, (size_t)n * sizeof(float));
}

// Gain vector of one direction before its normalisation: the point at its direction, and with
// spread coherence zeta the two points 30 degrees either side (zeta 0.5: three equal coherent
// sources; 1: only the two).
static void directionGains(RendererState *state, float *g, int d, int sf, int b)
{
    const int n = state->numRenderChannels;
    const float azimuth = state->metaAzimuth[d][sf][b];
    const float elevation = state->metaElevation[d][sf][b];
    const float zeta = state->metaSpreadCoherence[d][sf][b];
    const float *centre = panGainsEntry(state->panTable, state->outputMode, azimuth, elevation);
    if (zeta == 0.0f) {
        // The weights 1 and 0: (minus + plus) * 0 + centre * 1 is centre (the tables hold finite
        // values), but for a -0 in centre, which the sum may turn into +0: equal as reals, and
        // nothing after this tells the sign of a gain's zero (squares, powers of magnitudes,
        // products and sums only).
        for (int k = 0; k < n; k++) {
            g[k] = centre[k];
        }
        return;
    }
    const float *plus =
        panGainsEntry(state->panTable, state->outputMode, azimuth + SPREAD_OFFSET, elevation);
    const float *minus =
        panGainsEntry(state->panTable, state->outputMode, azimuth - SPREAD_OFFSET, elevation);
    float weightCentre;
    float weightSides;
    if (zeta < 0.5f) {
        weightCentre = 1.0f - 2.0f * zeta + 2.0f * zeta / SQRT3;
        weightSides = 2.0f * zeta / SQRT3;
    } else {
        weightCentre = 2.0f - 2.0f * zeta;
        weightSides = 1.0f;
    }
    for (int k = 0; k < n; k++) {
        g[k] = (minus[k] + plus[k]) * weightSides + centre[k] * weightCentre;
    }
}

// How the reference that carries the whole sound is formed from the transport, by what the
// metadata says the transport is.
enum TransportReference {
    REFERENCE_NONE,          // the prototypes are taken as they are
    REFERENCE_CARDIOID_SUM,  // the two channels are (W + Y)/2 and (W - Y)/2: their sum is W
    REFERENCE_EM32,          // equalised capsules on the rigid sphere: their energy over the
                             // share of the whole sound the physics says they carry
};

static bool described(const VelmDescriptiveMeta *d, const TransportDescription &t)
{
    return d->transportDefinition == t.transportDefinition && d->channelAngle == t.channelAngle &&
           d->channelDistance == t.channelDistance;
}

static int transportReference(const RendererState *state)
{
    const VelmDescriptiveMeta *d = &state->meta.descriptive;
    if (state->transportMode == 1) {
        return described(d, TRANSPORT_CARDIOID_PAIR) ? REFERENCE_CARDIOID_SUM
               : described(d, TRANSPORT_EM32_PAIR)   ? REFERENCE_EM32
                                                     : REFERENCE_NONE;
    }
    return described(d, TRANSPORT_EM32_CAPSULE) ? REFERENCE_EM32 : REFERENCE_NONE;
}

// What the metadata of one subframe says per parameter band, the same for its four slots: the
// normalised panning vector and the shares of sound that are and are not decorrelated; for
// Eigenmike transports also the share of the whole sound's energy each transport channel carries.
struct SubframeTargets {
    float pan[VELM_PARAM_BANDS][RENDERER_MAX_CHANNELS];  // [b][k] normalised panning vector
    float directShare[VELM_PARAM_BANDS];   // [b] directions + coherent diffuse + remainder
    float diffuseShare[VELM_PARAM_BANDS];  // [b] incoherent diffuse
    float carried[VELM_PARAM_BANDS][RENDERER_MAX_TRANSPORT];  // [b][c] energy share
};

// Energy an Eigenmike transport capsule passes in band b of a plane wave whose direction has
// the cosine t with the capsule's (the table's linear interpolation in sqrt((1 + t) / 2)).
static float capsuleEnergy(int b, float t)
{
    const float s = fminf(sqrtf(fmaxf((1.0f + t) * 0.5f, 0.0f)), 1.0f);
    const float at = s * (float)(EM32_PATTERN_POINTS - 1);
    const int i = (int)fminf(at, (float)(EM32_PATTERN_POINTS - 2));
    const float w = at - (float)i;
    return (1.0f - w) * em32CapsulePattern[b][i] + w * em32CapsulePattern[b][i + 1];
}

// Bands whose own metadata direction sets the capsules' pattern. The em32 gives first-order
// directions within about 2 degrees up to 6.4 kHz (band 15); above it they degrade, and from about
// 9.5 kHz they are unreliable (aliasing), while a shadowed capsule's pattern is steep: the bands
// above take the directions and ratios of band 15. Measured over 24 azimuths on three rings, the
// Eigenmike mono chain's 5.1 level ranges 0.1-0.4 dB with this, 0.9-1.7 dB from band 20, 3.3-4.8 dB
// with every band's own direction.
static const int EM32_RELIABLE_BANDS = 16;

// Share of the whole sound's energy that each Eigenmike transport channel carries in every band
// of subframe sf, by the metadata: each direction's ratio times the capsule's pattern towards it,
// and the rest of the energy as diffuse sound.
static void em32Carried(const RendererState *state, int sf, SubframeTargets *targets)
{
    const int directions = 1 + state->meta.descriptive.directionMode;
    const float degrees = 3.14159265f / 180.0f;
    float u[VELM_MAX_DIRECTIONS][3];
    float ratio[VELM_MAX_DIRECTIONS];
    float rest = 1.0f;
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        // The bands above the reliable ones keep the last reliable band's directions and ratios.
        if (b < EM32_RELIABLE_BANDS) {
            rest = 1.0f;
            for (int d = 0; d < directions; d++) {
                const float azimuth = state->metaAzimuth[d][sf][b] * degrees;
                const float elevation = state->metaElevation[d][sf][b] * degrees;
                u[d][0] = cosf(azimuth) * cosf(elevation);
                u[d][1] = sinf(azimuth) * cosf(elevation);
                u[d][2] = sinf(elevation);
                ratio[d] = state->metaDirectToTotal[d][sf][b];
                rest -= ratio[d];
            }
        }
        for (int c = 0; c < state->numTransportChannels; c++) {
            const float *capsule = em32TransportCapsules[state->transportMode == 1 ? 1 + c : 0];
            float share = fmaxf(rest, 0.0f) * em32CapsuleDiffuse[b];
            for (int d = 0; d < directions; d++) {
                const float t = u[d][0] * capsule[0] + u[d][1] * capsule[1] + u[d][2] * capsule[2];
                share += ratio[d] * capsuleEnergy(b, t);
            }
            targets->carried[b][c] = share;
        }
    }
}

static float normExponent(const RendererState *state, int b)
{
    return state->outputMode == OUTPUT_BINAURAL ? P_BINAURAL[b] : 2.0f;
}

// Every band's and direction's gain vector first, then each normalisation of a subframe in one
// call, so that the powers of all bands share the vector lanes.
static void subframeTargets(RendererState *state, int sf, SubframeTargets *targets)
{
    const int n = state->numRenderChannels;
    const int directions = 1 + state->meta.descriptive.directionMode;
    GainRow g[VELM_MAX_DIRECTIONS][VELM_PARAM_BANDS];
    float exponents[VELM_MAX_DIRECTIONS][VELM_PARAM_BANDS];
    for (int d = 0; d < directions; d++) {
        for (int b = 0; b < VELM_PARAM_BANDS; b++) {
            directionGains(state, g[d][b], d, sf, b);
            // The normalisation reads whole lane blocks: zeros past the channels.
            for (int k = n; k % LANES != 0; k++) {
                g[d][b][k] = 0.0f;
            }
            exponents[d][b] = normExponent(state, b);
        }
    }
    normalizeGainRows(g[0], directions * VELM_PARAM_BANDS, n, exponents[0], true);
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        const float psi = state->metaDiffuseToTotal[sf][b];
        const float gamma = state->metaSurroundCoherence[sf][b];
        const float rho = state->metaRemainderToTotal[sf][b];
        const float coherentDiffuse = psi * gamma;
        float total = coherentDiffuse;
        for (int d = 0; d < directions; d++) {
            total += state->metaDirectToTotal[d][sf][b];
        }
        const float f = total + REGULARISATION;

        // The coherent part of the diffuse sound enters as one equal amplitude in every channel.
        float *pan = targets->pan[b];
        const float coherentAmplitude = sqrtf(coherentDiffuse / f / (float)n);
        float amplitudes[VELM_MAX_DIRECTIONS];
        for (int d = 0; d < directions; d++) {
            amplitudes[d] = sqrtf(state->metaDirectToTotal[d][sf][b] / f);
        }
        for (int k = 0; k < n; k++) {
            float sum = 0.0f;
            for (int d = 0; d < directions; d++) {
                sum += amplitudes[d] * g[d][b][k];
            }
            pan[k] = sum + coherentAmplitude;
        }
        targets->directShare[b] = total + rho;
        targets->diffuseShare[b] = psi * (1.0f - gamma);
    }
    // Sparse as well where no coherent diffuse sound fills every channel (often).
    normalizeGainRows(targets->pan, VELM_PARAM_BANDS, n, exponents[0], true);
}

// Level compensation of the prototypes. The panning gains are normalised as if every prototype
// carried the whole sound, but each channel of a stereo transport carries only part of it: the
// cardioids (W + Y)/2 and (W - Y)/2 pass (1 + sin az cos el)/2 and (1 - sin az cos el)/2 of a
// plane wave, a quarter of its energy from behind. Uncompensated, the level follows the source's
// direction by up to 6 dB, and in a wide gap the image collapses onto the loudspeaker whose
// prototype is the stronger. So each prototype is scaled per band by the square root of the
// reference's energy over its own, both smoothed over a few slots: the compensated prototype then
// has the reference's energy, and the direct and diffuse shares of every channel are what they
// would be with the reference as prototype. The Eigenmike's capsules have no such sum: the
// reference is their energy over the share of the whole sound that the rigid-sphere physics says
// they pass (em32Carried; capsule 1 alone passes +4.5 dB of a plane wave from the front and
// -6.8 dB from behind). A prototype that barely carries the band's sound carries mostly other
// sources and noise: its scale stops at RENDERER_COMPENSATION_LIMIT. Silence (both energies zero)
// gives the scale 1. bandOf[k] is the parameter band of CLDFB band k.
static void slotCompensation(RendererState *state, int slot, int reference,
                             const SubframeTargets *targets, const int *bandOf)
{
    // Each CLDFB band's energy of the three prototypes and the cardioids' sum side by side in the
    // lanes (lane a prototype a, lane 3 the sum), then each parameter band's sums over its CLDFB
    // bands in their order: each lane adds what its own scalar sum adds, in the same order.
    static_assert(RENDERER_PROTOTYPES + 1 == LANES, "the prototypes and the sum fill the lanes");
    static const float zeros[VELM_CLDFB_BANDS] = {};
    float sumRe[VELM_CLDFB_BANDS];
    float sumIm[VELM_CLDFB_BANDS];
    const bool cardioids = reference == REFERENCE_CARDIOID_SUM;
    if (cardioids) {
        for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
            sumRe[k] = state->transportRe[0][slot][k] + state->transportRe[1][slot][k];
            sumIm[k] = state->transportIm[0][slot][k] + state->transportIm[1][slot][k];
        }
    }
    const float *sourceRe[LANES] = {state->protoRe[0][slot], state->protoRe[1][slot],
                                    state->protoRe[2][slot], cardioids ? sumRe : zeros};
    const float *sourceIm[LANES] = {state->protoIm[0][slot], state->protoIm[1][slot],
                                    state->protoIm[2][slot], cardioids ? sumIm : zeros};
    LaneVec bandEnergy[VELM_CLDFB_BANDS];  // [k] the four energies of CLDFB band k
    static_assert(VELM_CLDFB_BANDS % LANES == 0, "whole blocks of CLDFB bands");
    for (int k0 = 0; k0 < VELM_CLDFB_BANDS; k0 += LANES) {
        LaneVec block[LANES];
        for (int l = 0; l < LANES; l++) {
            const LaneVec re = laneLoad(sourceRe[l] + k0);
            const LaneVec im = laneLoad(sourceIm[l] + k0);
            block[l] = re * re + im * im;
        }
        laneTranspose(block);
        for (int j = 0; j < LANES; j++) {
            bandEnergy[k0 + j] = block[j];
        }
    }
    float bandSums[VELM_PARAM_BANDS][LANES];  // [b][lane]
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        LaneVec sum = laneZero();
        for (int k = velmBandEdges[b]; k < velmBandEdges[b + 1]; k++) {
            sum = sum + bandEnergy[k];
        }
        laneStore(bandSums[b], sum);
    }
    float scales[RENDERER_PROTOTYPES][VELM_PARAM_BANDS];
    float energies[RENDERER_PROTOTYPES][VELM_PARAM_BANDS];
    float referenceEnergies[VELM_PARAM_BANDS];
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        for (int l = 0; l < RENDERER_PROTOTYPES; l++) {
            energies[l][b] = bandSums[b][l];
        }
        referenceEnergies[b] = bandSums[b][RENDERER_PROTOTYPES];
        if (reference == REFERENCE_EM32) {
            // The whole sound's energy as the transport channels' energy over the share of it
            // they carry: for a pair their power sum, which depends less on the direction (and
            // so on a wrong direction estimate) than either capsule alone.
            const float transportEnergy =
                state->numTransportChannels == 2 ? energies[0][b] + energies[1][b] : energies[0][b];
            const float share = state->numTransportChannels == 2
                                    ? targets->carried[b][0] + targets->carried[b][1]
                                    : targets->carried[b][0];
            referenceEnergies[b] = transportEnergy / fmaxf(share, REGULARISATION);
        }
    }
    // The smoothing and the scales of all bands side by side in the lanes, each band's operations
    // in the order of its own scalar form. The energies are never NaN, so the lanes' maximum is
    // fmaxf's.
    const LaneVec alpha = laneSplat(COMPENSATION_SMOOTHING);
    const LaneVec keep = laneSplat(1.0f - COMPENSATION_SMOOTHING);
    const LaneVec regularisation = laneSplat(REGULARISATION);
    const LaneVec limit = laneSplat(RENDERER_COMPENSATION_LIMIT);
    for (int b = 0; b < VELM_PARAM_BANDS; b += LANES) {
        const LaneVec reference =
            keep * laneLoad(referenceEnergies + b) + alpha * laneLoad(state->referenceSmooth + b);
        laneStore(state->referenceSmooth + b, reference);
        const LaneVec floor = reference / limit;
        for (int a = 0; a < RENDERER_PROTOTYPES; a++) {
            const LaneVec energy = keep * laneLoad(energies[a] + b) +
                                   alpha * laneLoad(state->protoEnergySmooth[a] + b);
            laneStore(state->protoEnergySmooth[a] + b, energy);
            laneStore(scales[a] + b, _mm_sqrt_ps((reference + regularisation) /
                                                 (_mm_max_ps(energy, floor) + regularisation)));
        }
    }
    for (int a = 0; a < RENDERER_PROTOTYPES; a++) {
        for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
            state->protoGains[a][k] = scales[a][bandOf[k]];
        }
    }
}

// Per-band gains of one slot into directGains and diffuseGains: the subframe's targets weighted
// by the slot's transport energy into the smoothing state. bandOf[k] is the parameter band of
// CLDFB band k.
static void slotGains(RendererState *state, int slot, const SubframeTargets *targets,
                      const int *bandOf)
{
    const int n = state->numRenderChannels;
    float energies[VELM_PARAM_BANDS];
    GainRow pans[VELM_PARAM_BANDS];  // whole lane blocks written below
    float exponents[VELM_PARAM_BANDS];
    // Each CLDFB band's energy per transport channel in lanes across the bands first; the sums
    // then add them in the order of the plain double loop (bands, within them the channels).
    const int channels = state->numTransportChannels;
    float bandEnergy[VELM_CLDFB_BANDS][RENDERER_MAX_TRANSPORT];  // [k][c]
    for (int c = 0; c < channels; c++) {
        for (int k0 = 0; k0 < VELM_CLDFB_BANDS; k0 += LANES) {
            const LaneVec re = laneLoad(state->transportRe[c][slot] + k0);
            const LaneVec im = laneLoad(state->transportIm[c][slot] + k0);
            const LaneVec e = re * re + im * im;
            for (int j = 0; j < LANES; j++) {
                bandEnergy[k0 + j][c] = e[j];
            }
        }
    }
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        float energy = 0.0f;
        static_assert(RENDERER_MAX_TRANSPORT == 2, "a mono or a stereo transport");
        if (channels == 2) {
            for (int k = velmBandEdges[b]; k < velmBandEdges[b + 1]; k++) {
                energy += bandEnergy[k][0];
                energy += bandEnergy[k][1];
            }
        } else {
            for (int k = velmBandEdges[b]; k < velmBandEdges[b + 1]; k++) {
                energy += bandEnergy[k][0];
            }
        }
        energies[b] = energy;

        // Whole lane blocks: past the channels the pan rows are zero, and so the smoothed rows
        // stay as set-up left them, zero.
        const float alpha = GAIN_SMOOTHING[b];
        const float *pan = targets->pan[b];
        float *smoothed = state->gainEnergy[b];
        for (int k = 0; k < n; k += LANES) {
            const LaneVec g = laneSplat(1.0f - alpha) * laneLoad(pan + k) * laneSplat(energy) +
                              laneSplat(alpha) * laneLoad(smoothed + k);
            laneStore(smoothed + k, g);
            laneStore(pans[b] + k, g);
        }
        exponents[b] = normExponent(state, b);
    }
    normalizeGainRows(pans, VELM_PARAM_BANDS, n, exponents, false);

    // The ratios' smoothing of all bands side by side in the lanes, each band's operations in the
    // order of its own scalar form (division and square root are exact in every lane).
    static_assert(VELM_PARAM_BANDS % LANES == 0, "whole lane groups of bands");
    float directScales[VELM_PARAM_BANDS];
    float diffuseGains[VELM_PARAM_BANDS];
    const LaneVec one = laneSplat(1.0f);
    const LaneVec regularisation = laneSplat(REGULARISATION);
    const LaneVec perChannel = laneSplat(sqrtf(1.0f / (float)n));
    for (int b = 0; b < VELM_PARAM_BANDS; b += LANES) {
        const LaneVec energy = laneLoad(energies + b);
        const LaneVec beta = laneLoad(RATIO_SMOOTHING + b);
        const LaneVec energyOld = laneLoad(state->energySmooth + b);
        const LaneVec directOld = laneLoad(state->directRatioSmooth + b);
        const LaneVec diffuseOld = laneLoad(state->diffuseRatioSmooth + b);
        const LaneVec energyNew = beta * energyOld + (one - beta) * energy;
        const LaneVec directRatio = (laneLoad(targets->directShare + b) * (one - beta) * energy +
                                     beta * energyOld * directOld) /
                                    (energyNew + regularisation);
        const LaneVec diffuseRatio = (laneLoad(targets->diffuseShare + b) * (one - beta) * energy +
                                      beta * energyOld * diffuseOld) /
                                     (energyNew + regularisation);
        laneStore(state->energySmooth + b, energyNew);
        laneStore(state->directRatioSmooth + b, directRatio);
        laneStore(state->diffuseRatioSmooth + b, diffuseRatio);
        laneStore(directScales + b, _mm_sqrt_ps(directRatio));
        laneStore(diffuseGains + b, perChannel * _mm_sqrt_ps(diffuseRatio));
    }
    GainRow direct[VELM_PARAM_BANDS];  // [b][ch] the direct gains of band b, whole lane blocks
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        scaleRow(direct[b], pans[b], n, directScales[b]);
    }
    for (int k = 0; k < VELM_CLDFB_BANDS; k++) {
        state->diffuseGains[k] = diffuseGains[bandOf[k]];
    }
    // directGains[ch][k] = direct[bandOf[k]][ch]: four bands by four channels through a lane
    // transpose, in place of a store per band and channel 60 floats apart (the rows of channels
    // not rendered stay as they are).
    static_assert(VELM_CLDFB_BANDS % LANES == 0 && RENDERER_MAX_CHANNELS % LANES == 0, "blocks");
    for (int c0 = 0; c0 < n; c0 += LANES) {
        for (int k0 = 0; k0 < VELM_CLDFB_BANDS; k0 += LANES) {
            LaneVec block[LANES];
            for (int i = 0; i < LANES; i++) {
                block[i] = laneLoad(&direct[bandOf[k0 + i]][c0]);
            }
            laneTranspose(block);
            for (int j = 0; j < LANES && c0 + j < n; j++) {
                laneStore(&state->directGains[c0 + j][k0], block[j]);
            }
        }
    }
}

void renderParametric(RendererState *state)
{
    const int n = state->numRenderChannels;
    const int reference = transportReference(state);
    SubframeTargets targets = {};  // the pan rows' values past the channels stay zero
    int bandOf[VELM_CLDFB_BANDS];
    for (int b = 0; b < VELM_PARAM_BANDS; b++) {
        for (int k = velmBandEdges[b]; k < velmBandEdges[b + 1]; k++) {
            bandOf[k] = b;
        }
    }
    for (int slot = 0; slot < VELM_SLOTS; slot++) {
        if (slot % VELM_SLOTS_PER_SUBFRAME == 0) {
            subframeTargets(state, slot / VELM_SLOTS_PER_SUBFRAME, &targets);
            if (reference == REFERENCE_EM32) {
                em32Carried(state, slot / VELM_SLOTS_PER_SUBFRAME, &targets);
            }
        }
        slotGains(state, slot, &targets, bandOf);
        // The compensated prototypes once each, then every channel's direct and diffuse rows from
        // its prototype's.
        static_assert(VELM_CLDFB_BANDS % LANES == 0, "whole lane blocks of CLDFB bands");
        float compensatedRe[RENDERER_PROTOTYPES][VELM_CLDFB_BANDS];
        float compensatedIm[RENDERER_PROTOTYPES][VELM_CLDFB_BANDS];
        const float *sourceRe[RENDERER_PROTOTYPES];
        const float *sourceIm[RENDERER_PROTOTYPES];
        if (reference != REFERENCE_NONE) {
            slotCompensation(state, slot, reference, &targets, bandOf);
        }
        for (int a = 0; a < RENDERER_PROTOTYPES; a++) {
            sourceRe[a] = state->protoRe[a][slot];
            sourceIm[a] = state->protoIm[a][slot];
            if (reference == REFERENCE_NONE) {
                continue;
            }
            float smoothProto[VELM_CLDFB_BANDS];
            slotRowSmooth(smoothProto, state->protoGains[a]);
            for (int k = 0; k < VELM_CLDFB_BANDS; k += LANES) {
                const LaneVec scale = laneLoad(smoothProto + k);
                laneStore(compensatedRe[a] + k, scale * laneLoad(sourceRe[a] + k));
                laneStore(compensatedIm[a] + k, scale * laneLoad(sourceIm[a] + k));
            }
            sourceRe[a] = compensatedRe[a];
            sourceIm[a] = compensatedIm[a];
        }
        SlotChannelRows rows;
        rows.channels = n;
        rows.diffuseGains = state->diffuseGains;
        for (int ch = 0; ch < n; ch++) {
            const int a = renderPrototypeOf(state, ch);
            rows.directGains[ch] = state->directGains[ch];
            rows.protoRe[ch] = sourceRe[a];
            rows.protoIm[ch] = sourceIm[a];
            rows.directRe[ch] = state->directRe[ch][slot];
            rows.directIm[ch] = state->directIm[ch][slot];
            rows.diffuseRe[ch] = state->diffuseRe[ch][slot];
            rows.diffuseIm[ch] = state->diffuseIm[ch][slot];
        }
        slotChannelProducts(&rows);
    }
}

void resetFrameBuffers(RendererState *state)
{
    // Only what the next frame reads before writing: the binaural stages add into binauralOut.
    // The rest is overwritten whole first: the analysis writes every row of the transport
    // channels, buildPrototypes the three prototypes, renderParametric every rendered channel's
    // direct and diffuse rows, the synthesis and the decorrelators the time signals, and the
    // output conversion every word. What no frame writes stays as set-up left it, zero: the
    // second channel of a mono transport, diffuseTime in binaural mode, the rows of channels the
    // mode does not render.
    memset(state->binauralOut, 0, sizeof state->binauralOut);
}
